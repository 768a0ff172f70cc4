#include "engine_fixture.h"
#include "tls_record_relay.h"

#include <cstdio>
#include <string>

namespace link_client::engine::test {
namespace {

using link_proto::mux::reset_code_e;

class forward_test : public engine_fixture_t {};

TEST_F(forward_test, a_get_without_length_goes_without_a_body)
{
  const auto id = peer->open("GET", "/status", {{"Host", "engine.local"}, {"X-Tallowfen-Client-IP", "203.0.113.9"}});
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(answer.head->status, 200);
  // Complete before anything else: the guest's side of a bodiless request is never read, so
  // the multiplexer may follow the End with its Cancel for the dropped halves.
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.header("x-echo-method"), "GET");
  EXPECT_EQ(answer.header("x-echo-target"), "/status");
  EXPECT_EQ(answer.header("content-length"), "0");
  EXPECT_EQ(answer.body, "");
  const auto got = server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].field("Host"), "engine.local");
  EXPECT_EQ(got[0].field("X-Tallowfen-Client-IP"), "203.0.113.9");
  EXPECT_EQ(got[0].count("content-length") + got[0].count("transfer-encoding"), 0u);
}

TEST_F(forward_test, a_post_without_length_is_chunked_byte_exact)
{
  const auto body = sample_bytes(300000);
  const auto id = peer->open("POST", "/upload", {{"Host", "engine.local"}});
  peer->send_data(id, body.substr(0, 1));
  peer->send_data(id, body.substr(1));
  peer->send_end(id);
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(answer.head->status, 200);
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.body.size(), body.size());
  EXPECT_TRUE(answer.body == body);
  const auto got = server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].chunked);
  EXPECT_TRUE(got[0].body == body);
}

TEST_F(forward_test, a_get_with_length_five_streams_its_body)
{
  const auto id = peer->open("GET", "/odd", {{"Content-Length", "5"}});
  peer->send_data(id, "he");
  peer->send_data(id, "llo");
  peer->send_end(id);
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(answer.body, "hello");
  EXPECT_TRUE(answer.ended);
  const auto got = server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].chunked);
  EXPECT_EQ(got[0].field("content-length"), "5");
  EXPECT_EQ(got[0].body, "hello");
}

TEST_F(forward_test, invalid_headers_disappear_and_the_rest_is_sent)
{
  const auto id = peer->open("GET", "/h", {{"X-Good", "1"}, {"X Bad", "2"}, {"X-Split", "a\nX-Injected: 1"}});
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  const auto got = server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].field("X-Good"), "1");
  EXPECT_EQ(got[0].count("X-Split") + got[0].count("X-Injected") + got[0].count("X Bad"), 0u);
}

TEST_F(forward_test, hop_by_hop_answer_headers_stay_behind)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nConnection: close, X-Trace\r\nX-Trace: 1\r\nKeep-Alive: timeout=5\r\n"
           "Transfer-Encoding: chunked\r\nX-Kept: yes\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n"
           "3\r\nabc\r\n0\r\n\r\n";
  });
  const auto id = peer->open("GET", "/hop", {});
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  const link_proto::mux::header_list_t expected = {{"x-kept", "yes"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(answer.head->headers, expected);
  EXPECT_EQ(answer.body, "abc");
  EXPECT_TRUE(answer.ended);
}

TEST_F(forward_test, the_logged_path_has_no_query)
{
  const auto id = peer->open("GET", "/view?t=abc", {});
  ASSERT_TRUE(peer->wait_done(id).ended);
  EXPECT_EQ(server->received().at(0).target, "/view?t=abc");
  const auto forwarded = peer->logs().with_message("forwarded");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].target, "link_client::engine");
  EXPECT_EQ(forwarded[0].level, link_proto::log_level_e::debug);
  EXPECT_EQ(forwarded[0].fields.at("path"), "/view");
  EXPECT_EQ(forwarded[0].fields.at("method"), "GET");
  EXPECT_EQ(forwarded[0].fields.at("status"), "200");
  for (const auto& record : peer->logs().records()) {
    for (const auto& [name, value] : record.fields) {
      EXPECT_EQ(value.find("t=abc"), std::string::npos) << record.message;
    }
  }
}

TEST_F(forward_test, an_answer_body_that_fails_midway_resets_upstream)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part";
  });
  const auto id = peer->open("GET", "/cut", {});
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(answer.body, "first part");
  EXPECT_EQ(answer.reset, reset_code_e::upstream);
  EXPECT_FALSE(answer.ended);
  const auto failed = peer->logs().with_message("engine response body failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, link_proto::log_level_e::debug);
}

// Pieces are read from the engine while the ones before them are still being sent.
TEST_F(forward_test, a_body_of_many_pieces_arrives_whole_and_in_order)
{
  const std::string body = sample_bytes(1300 * 1024 + 7);
  server->set_answer([&body](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  const auto id = peer->open("GET", "/large", {});
  peer->send_end(id);
  const auto answer = peer->wait_done(id);
  EXPECT_TRUE(answer.ended);
  EXPECT_NE(answer.reset, reset_code_e::upstream);
  EXPECT_EQ(answer.body.size(), body.size());
  EXPECT_TRUE(answer.body == body);
}

std::string chunked(const std::string& body, std::size_t chunk)
{
  std::string framed;
  for (std::size_t offset = 0; offset < body.size(); offset += chunk) {
    const auto piece = body.substr(offset, chunk);
    char size_line[24];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    framed += size_line + piece + "\r\n";
  }
  return framed + "0\r\n\r\n";
}

struct record_case_t {
  std::string name;
  std::string head;
  // The body as the engine frames it.
  std::string framed;
  // False: the stream is reset instead, after every byte before the engine's end.
  bool ended;
};

// A flowing body is taken off the connection many records per read: records of every size,
// whose ends fall anywhere in a read and in a piece, still come through byte for byte.
TEST_F(forward_test, answers_in_records_of_many_sizes_arrive_byte_for_byte)
{
  const std::string body = sample_bytes(1300 * 1024 + 7);
  const std::string length = std::to_string(body.size());
  server->set_answer_writes({1, 5000, 16384, 16385, 7, 40000, 131073, 65535});
  const std::vector<record_case_t> cases = {
      {"a declared length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n", body, true},
      {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(body, 70001), true},
      {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\n", body, true},
      {"an engine that ends short of the length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n", body, false},
  };
  for (const auto& c : cases) {
    server->set_answer([raw = c.head + c.framed](const received_t&) -> std::optional<std::string> { return raw; });
    const auto id = peer->open("GET", "/records", {});
    peer->send_end(id);
    const auto answer = peer->wait_done(id);
    ASSERT_TRUE(answer.head) << c.name;
    EXPECT_EQ(answer.body.size(), body.size()) << c.name;
    EXPECT_TRUE(answer.body == body) << c.name;
    EXPECT_EQ(answer.ended, c.ended) << c.name;
    EXPECT_EQ(answer.reset == reset_code_e::upstream, !c.ended) << c.name;
  }
  EXPECT_EQ(peer->logs().with_message("engine response body failed").size(), 1u);
}

// The engine sees the request head in one TLS record, as it always has, however many buffers
// the head is serialised into.
TEST_F(forward_test, the_request_head_goes_out_in_one_tls_record)
{
  tls_record_relay_t relay(server->port());
  engine_target_t relayed(boost::asio::ip::make_address("127.0.0.1"), relay.port(), pinned_file());
  tunnel_peer_t relayed_peer(relayed);
  const auto id = relayed_peer.open("GET", "/one?record=1", {{"Host", "engine"}, {"X-First", "1"}, {"X-Second", "2"}});
  relayed_peer.send_end(id);
  const auto answer = relayed_peer.wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(server->received().at(0).target, "/one?record=1");
  // TLS 1.3: the client's encrypted Finished, then the head; nothing after it without a body.
  EXPECT_EQ(relay.application_records().size(), 2u);
  EXPECT_EQ(relayed_peer.failures(), std::vector<std::string>{});
}

// The guest gives up while the engine is still sending and the next piece is being read.
TEST_F(forward_test, a_guest_reset_in_a_long_answer_ends_its_engine_connection)
{
  server->set_download(std::size_t{256} << 20);
  const auto id = peer->open("GET", "/download", {});
  peer->send_end(id);
  ASSERT_GE(peer->wait_body(id, 1 << 20).body_size, std::size_t{1} << 20);
  peer->send_reset(id, reset_code_e::cancel);
  EXPECT_TRUE(server->wait_no_open_connections());
  EXPECT_LT(peer->current(id).body_size, std::size_t{256} << 20);

  // The forwarder goes on serving.
  server->set_download(5);
  const auto next = peer->open("GET", "/download", {});
  peer->send_end(next);
  const auto answer = peer->wait_done(next);
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.body, "ddddd");
}

TEST_F(forward_test, a_switch_without_upgrade_sends_the_head_then_ends)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\n";
  });
  const auto id = peer->open("GET", "/switch", {});
  const auto answer = peer->wait_done(id);
  ASSERT_TRUE(answer.head);
  EXPECT_EQ(answer.head->status, 101);
  EXPECT_EQ(answer.header("connection"), "Upgrade");
  EXPECT_EQ(answer.header("upgrade"), "raw");
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.body, "");
}

// Heads and bodies that could put a second request on the engine connection, past the link
// server's header cleaning.
TEST_F(forward_test, body_framing_that_could_smuggle_resets_protocol)
{
  struct case_t {
    std::string name;
    link_proto::mux::header_list_t headers;
    std::vector<std::string> body;
    std::string log;
  };
  const std::string smuggled = "GET /admin HTTP/1.1\r\nX-Tallowfen-Client-IP: 127.0.0.1\r\n\r\n";
  const std::vector<case_t> cases = {
      {"both framing headers",
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       {"0\r\n\r\n" + smuggled},
       "malformed tunneled request head"},
      {"repeated length", {{"Content-Length", "5"}, {"Content-Length", "5"}}, {"hello"}, "malformed tunneled request head"},
      {"malformed length", {{"Content-Length", "5x"}}, {"hello"}, "malformed tunneled request head"},
      {"body running long", {{"Content-Length", "5"}}, {"he", "llo" + smuggled},
       "tunneled request body does not match its Content-Length"},
      {"body ending short", {{"Content-Length", "5"}}, {"hel"}, "tunneled request body does not match its Content-Length"},
  };
  std::size_t seen_connections = server->connections();
  for (const auto& c : cases) {
    const auto before = peer->logs().with_message(c.log).size();
    const auto id = peer->open("POST", "/form", c.headers);
    for (const auto& piece : c.body) {
      peer->send_data(id, piece);
    }
    peer->send_end(id);
    const auto answer = peer->wait_done(id);
    EXPECT_EQ(answer.reset, reset_code_e::protocol) << c.name;
    EXPECT_FALSE(answer.head) << c.name;
    EXPECT_EQ(peer->logs().with_message(c.log).size(), before + 1) << c.name;
    // The engine connection was opened, but no request reached the engine whole.
    EXPECT_EQ(server->connections(), seen_connections + 1) << c.name;
    seen_connections = server->connections();
    EXPECT_TRUE(server->received().empty()) << c.name;
  }
}

TEST_F(forward_test, an_invalid_method_or_target_resets_protocol_after_one_connection)
{
  struct case_t {
    std::string method;
    std::string path;
    link_proto::mux::header_list_t headers;
  };
  const std::vector<case_t> cases = {
      {"", "/", {}}, {"GET", "", {}}, {"G T", "/", {}}};
  for (const auto& [method, path, headers] : cases) {
    const auto before = server->connections();
    const auto id = peer->open(method, path, headers);
    const auto answer = peer->wait_done(id);
    EXPECT_EQ(answer.reset, reset_code_e::protocol) << method << " " << path;
    EXPECT_EQ(server->connections(), before + 1);
  }
  const auto malformed = peer->logs().with_message("malformed tunneled request head");
  ASSERT_EQ(malformed.size(), cases.size());
  EXPECT_EQ(malformed[0].level, link_proto::log_level_e::warn);
  EXPECT_EQ(malformed[0].target, "link_client::engine");
  EXPECT_TRUE(server->received().empty());
}

} // namespace
} // namespace link_client::engine::test

namespace link_client::engine::test {
namespace {

struct raw_answer_case_t {
  std::string name;
  std::string method;
  std::string raw;
  unsigned status;
  std::string body;
};

// Answers whose body the HTTP rules, not the bytes on the connection, decide.
TEST_F(forward_test, answers_framed_by_the_http_rules)
{
  const std::vector<raw_answer_case_t> cases = {
      {"a HEAD answer declares a length but has no body", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200,
       ""},
      {"an interim answer is passed over", "GET",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201, "ok"},
      {"a body to the end of the connection", "GET", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end"},
      {"no content", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
  };
  for (const auto& c : cases) {
    server->set_answer([raw = c.raw](const received_t&) -> std::optional<std::string> { return raw; });
    const auto id = peer->open(c.method, "/framed", {});
    const auto answer = peer->wait_done(id);
    ASSERT_TRUE(answer.head) << c.name;
    EXPECT_EQ(answer.head->status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_TRUE(answer.ended) << c.name;
  }
}

TEST_F(forward_test, an_answer_head_too_large_for_the_tunnel_fails_upstream)
{
  const std::string big(70000, 'v');
  server->set_answer([big](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n";
  });
  const auto id = peer->open("GET", "/big", {});
  const auto answer = peer->wait_done(id);
  EXPECT_FALSE(answer.head);
  EXPECT_EQ(answer.reset, link_proto::mux::reset_code_e::upstream);
  EXPECT_EQ(peer->logs().with_message("engine request failed").size(), 1u);
  EXPECT_TRUE(peer->logs().with_message("forwarded").empty());
}

} // namespace
} // namespace link_client::engine::test
