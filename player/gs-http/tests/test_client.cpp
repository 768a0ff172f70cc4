// The client against python3 servers that send exact bytes (plain and TLS), on free loopback
// ports.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "byte_server.h"
#include "bytes_text.h"
#include "certs.h"
#include "child_process.h"
#include "gs_http/client.h"

using namespace std::chrono_literals;
using namespace gs_http;
using test::byte_server_t;

namespace {

std::string ok_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string xml_reply(const std::string& children, const std::string& status = "200") {
  return ok_reply("<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"" + status +
                  "\">" + children + "</root>");
}

using gs_http_test::text;

// A plain client (no pinned certificate) of a server on 127.0.0.1 or ::1.
HttpClient plain_client(const std::string& host, std::uint16_t http_port) {
  auto client = HttpClient::create({"", "", "0123456789ABCDEF"}, {host, http_port, 0}, std::nullopt);
  EXPECT_TRUE(client);
  return std::move(client).value();
}

// TLS peers: the python server's certificate is the pinned one.
struct tls_peer_t {
  test::temp_dir_t dir;
  test::cert_files_t server = test::make_certificate(dir.path(), "host");
  test::cert_files_t player = test::make_certificate(dir.path(), "player");
  byte_server_t::tls_t tls() const { return {server.cert.string(), server.key.string()}; }
  HttpClient client(std::uint16_t http_port, std::uint16_t https_port) const {
    auto client = HttpClient::create(player.identity(), {"127.0.0.1", http_port, https_port},
                                     server.cert_pem());
    EXPECT_TRUE(client) << client.error();
    return std::move(client).value();
  }
};

const std::regex request_line{"^GET /serverinfo\\?uniqueid=0123456789ABCDEF&uuid=([0-9a-f]{32})"
                              "&extra=1 HTTP/1\\.1\r\nHost: (.*)\r\nConnection: close\r\n\r\n$"};

} // namespace

TEST(HttpClient, RequestHeadOverIpv6NamesTheHostInBrackets) {
  byte_server_t server{{byte_server_t::after_request(ok_reply("hello") + "EXTRA"),
                        byte_server_t::after_request(ok_reply("again"))},
                       6};
  ASSERT_NE(server.port(), 0) << server.output();
  auto client = plain_client("::1", server.port());
  auto body = client.request(false, "serverinfo", std::string_view{"extra=1"}, 5000);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "hello");
  body = client.request(false, "serverinfo", std::string_view{"extra=1"}, 0);
  ASSERT_TRUE(body) << body.error();

  std::smatch first;
  const auto head = server.request(0);
  ASSERT_TRUE(std::regex_match(head, first, request_line)) << head;
  EXPECT_EQ(first[2].str(), "[::1]:" + std::to_string(server.port()));
  // A version-4 identifier, new for every request.
  const auto id = first[1].str();
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string{"89ab"}.find(id[16]), std::string::npos) << id;
  std::smatch second;
  const auto head2 = server.request(1);
  ASSERT_TRUE(std::regex_match(head2, second, request_line)) << head2;
  EXPECT_NE(second[1].str(), id);
}

// An id is read from its file whatever its form: in the request it is one query value,
// percent-encoded but for the unreserved characters, and the request line stays whole.
TEST(HttpClient, UniqueIdsOfAnyFormGoPercentEncoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789ABCDEF", "0123456789ABCDEF"},
      {"Den laptop", "Den%20laptop"},
      {"a&b=c#d%e+f?/", "a%26b%3Dc%23d%25e%2Bf%3F%2F"},
      {"-._~", "-._~"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"x\r\nHost: elsewhere", "x%0D%0AHost%3A%20elsewhere"},
  };
  std::vector<byte_server_t::reply_t> replies;
  for (std::size_t i = 0; i < std::size(cases); ++i) replies.push_back(byte_server_t::after_request(ok_reply("ok")));
  byte_server_t server{replies};
  ASSERT_NE(server.port(), 0) << server.output();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto client = HttpClient::create({"", "", cases[i].first}, {"127.0.0.1", server.port(), 0}, std::nullopt);
    ASSERT_TRUE(client);
    auto body = client->request(false, "serverinfo", std::nullopt, 5000);
    ASSERT_TRUE(body) << body.error();
    const auto head = server.request(i);
    EXPECT_TRUE(head.starts_with("GET /serverinfo?uniqueid=" + cases[i].second + "&uuid=")) << head;
    EXPECT_EQ(head.find("\r\n"), head.find(" HTTP/1.1\r\n") + 9) << "one request line: " << head;
  }
}

TEST(HttpClient, RepliesAsTheyArrive) {
  struct row_t {
    const char* name;
    byte_server_t::reply_t reply;
    std::string body_or_error;
  };
  const row_t rows[] = {
      {"content length cuts", byte_server_t::after_request(ok_reply("12345") + "678"), "12345"},
      {"chunked with extensions",
       byte_server_t::after_request("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\n\r\n"),
       "abcdefg"},
      {"last chunk cut short",
       byte_server_t::after_request("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "4\r\nabcd\r\n10\r\nshort"),
       "abcd"},
      {"bad length, no chunks: to the end",
       byte_server_t::after_request("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nall of it"),
       "all of it"},
      {"UTF-16 body", byte_server_t::after_request(ok_reply(std::string{"\xFF\xFEo\0k\0", 6})), "ok"},
      {"status 401",
       byte_server_t::after_request("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"),
       "refused: serverinfo request failed with HTTP status 401"},
      {"closed without a reply", byte_server_t::close(), "error: no HTTP response"},
      {"no status", byte_server_t::after_request("HTTP/1.1\r\n\r\n"), "error: bad status line"},
      {"answer before the request", byte_server_t::early(ok_reply("early")), "early"},
  };
  std::vector<byte_server_t::reply_t> replies;
  for (const auto& row : rows) {
    replies.push_back(row.reply);
  }
  byte_server_t server{replies};
  ASSERT_NE(server.port(), 0) << server.output();
  auto client = plain_client("127.0.0.1", server.port());
  for (const auto& row : rows) {
    auto body = client.request(false, "serverinfo", std::nullopt, 5000);
    // "refused": the host answered, so it is not out of reach.
    EXPECT_EQ(body ? *body
                   : (body.error().host_answered() ? "refused: " : "error: ") + body.error().text(),
              row.body_or_error)
        << row.name;
  }
}

TEST(HttpClient, OversizedReplyFails) {
  byte_server_t server{{byte_server_t::after_request(
      "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n" + std::string(5000000, '<'))}};
  ASSERT_NE(server.port(), 0) << server.output();
  auto client = plain_client("127.0.0.1", server.port());
  auto body = client.request(false, "serverinfo", std::nullopt, 5000);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text(), "HTTP reply larger than 4194304 bytes");
}

TEST(HttpClient, UnreachableHostsAreNetworkErrors) {
  byte_server_t closed{{}};
  const auto port = closed.port();
  ASSERT_TRUE(closed.wait_done(10s));
  auto refused = plain_client("127.0.0.1", port).request(false, "serverinfo", std::nullopt, 2000);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().as_network());
  EXPECT_EQ(refused.error().as_network()->os_error, ECONNREFUSED);
}

TEST(HttpClient, TallowfenHeadsAsTheServerSeesThem) {
  tls_peer_t peer;
  byte_server_t server{{byte_server_t::after_request("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}"),
                        byte_server_t::after_request(ok_reply("")),
                        byte_server_t::after_request(ok_reply("{\"id\":1}"))},
                       4, peer.tls()};
  ASSERT_NE(server.port(), 0) << server.output();
  auto client = peer.client(1, server.port());
  const std::string clip = "/tallowfen/clips/0123456789abcdef0123456789abcdef";

  auto got = client.tallowfen("GET", clip + ".mp4", std::nullopt, 120000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 404); // a reply, not an error
  EXPECT_EQ(text(got->body), "{}");
  got = client.tallowfen("DELETE", clip, std::nullopt, 120000);
  ASSERT_TRUE(got) << got.error();
  got = client.tallowfen("POST", clip + "/trim", std::string_view{"{\"start_ms\":0,\"end_ms\":5}"}, 120000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text(got->body), "{\"id\":1}");

  const std::regex head{"^(\\w+) (\\S+)\\?uniqueid=0123456789ABCDEF&uuid=[0-9a-f]{32} HTTP/1\\.1\r\n"
                        "Host: 127\\.0\\.0\\.1:" + std::to_string(server.port()) +
                        "\r\nConnection: close\r\n([^]*)$"};
  std::smatch m;
  const auto get = server.request(0);
  ASSERT_TRUE(std::regex_match(get, m, head)) << get;
  EXPECT_EQ(m[1].str(), "GET");
  EXPECT_EQ(m[2].str(), clip + ".mp4");
  EXPECT_EQ(m[3].str(), "\r\n");
  const auto del = server.request(1);
  ASSERT_TRUE(std::regex_match(del, m, head)) << del;
  EXPECT_EQ(m[1].str(), "DELETE");
  EXPECT_EQ(m[3].str(), "Content-Length: 0\r\n\r\n");
  const auto post = server.request(2);
  ASSERT_TRUE(std::regex_match(post, m, head)) << post;
  EXPECT_EQ(m[2].str(), clip + "/trim");
  EXPECT_EQ(m[3].str(), "Content-Type: application/json\r\nContent-Length: 25\r\n\r\n"
                        "{\"start_ms\":0,\"end_ms\":5}");
}

TEST(HttpClient, TallowfenRefusesLineBreakingMethodsAndPaths) {
  tls_peer_t peer;
  byte_server_t server{{byte_server_t::after_request(ok_reply(""))}, 4, peer.tls()};
  ASSERT_NE(server.port(), 0) << server.output();
  auto client = peer.client(1, server.port());
  const std::pair<std::string, std::string> bad[] = {
      {"GET", "/tallowfen/clips/x\r\nX-Injected: 1"},
      {"GET", "/tallowfen/clips/x\n"},
      {"GET", "/a b"},
      {"GET", std::string{"/a\0b", 4}},
      {"GET", "/a\tb"},
      {"GET", "/a\x7f"},
      {"DELETE\r\nX: 1", "/x"},
      {"GE T", "/x"},
      {"", "/x"},
  };
  for (const auto& [method, path] : bad) {
    auto got = client.tallowfen(method, path, std::nullopt, 5000);
    ASSERT_FALSE(got) << testing::PrintToString(method + path);
    ASSERT_TRUE(got.error().as_message());
    EXPECT_TRUE(got.error().text().starts_with("Invalid request")) << got.error();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.connections(), 0); // nothing was sent, not even a connection made
}

TEST(HttpClient, ServerInfoRetriesOnceOverHttpWhenRefused) {
  tls_peer_t peer;
  byte_server_t https{{byte_server_t::after_request(
                          xml_reply("", "401\" status_message=\"The client is not authorized."))},
                      4, peer.tls()};
  byte_server_t http{{byte_server_t::after_request(
      xml_reply("<hostname>den</hostname><PairStatus>1</PairStatus><HttpsPort>1</HttpsPort>"
                "<TallowfenCaps>651</TallowfenCaps><TallowfenDisplayWidth>1920</TallowfenDisplayWidth>"
                "<TallowfenDisplayHeight>1080</TallowfenDisplayHeight><TallowfenGoal>quality</TallowfenGoal>"))}};
  ASSERT_NE(https.port(), 0) << https.output();
  ASSERT_NE(http.port(), 0) << http.output();
  auto client = peer.client(http.port(), https.port());
  auto info = client.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->host_name, "den");
  // A plain reply is not authenticated: it can tell the player only that it is not paired.
  EXPECT_FALSE(info->paired);
  EXPECT_FALSE(info->tallowfen_caps);
  EXPECT_EQ(info->tallowfen_display_width, 0);
  EXPECT_FALSE(info->tallowfen_goal);
  EXPECT_EQ(info->external_port, http.port());
  EXPECT_EQ(https.connections(), 1);
  EXPECT_EQ(http.connections(), 1);
  // The port learnt nothing from the retry.
  EXPECT_EQ(client.address().https_port, https.port());
}

TEST(HttpClient, ServerInfoLearnsTheHttpsPortThenAsksOverHttps) {
  tls_peer_t peer;
  byte_server_t https{{byte_server_t::after_request(
                          xml_reply("<hostname>den</hostname><PairStatus>1</PairStatus>"))},
                      4, peer.tls()};
  ASSERT_NE(https.port(), 0) << https.output();
  byte_server_t http{{byte_server_t::after_request(xml_reply(
      "<PairStatus>0</PairStatus><HttpsPort>" + std::to_string(https.port()) + "</HttpsPort>"))}};
  ASSERT_NE(http.port(), 0) << http.output();
  auto client = peer.client(http.port(), 0);
  auto info = client.server_info(true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->paired);
  EXPECT_EQ(client.address().https_port, https.port());
  EXPECT_EQ(http.connections(), 1);
  EXPECT_EQ(https.connections(), 1);

  // Without a pinned certificate the plain reply is the answer, and its port is kept.
  byte_server_t only{{byte_server_t::after_request(xml_reply("<HttpsPort>0</HttpsPort>"))}};
  auto plain = plain_client("127.0.0.1", only.port());
  info = plain.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(plain.address().https_port, 47984);
  // And HTTPS without a pinned certificate is refused outright.
  auto apps = plain.app_list();
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error().text(), "HTTPS needs a pinned host certificate");
}

TEST(HttpClient, RefusalWrittenBeforeTheRequestIsReadAsNotPaired) {
  tls_peer_t peer;
  byte_server_t https{{byte_server_t::early(xml_reply(
                           "", "401\" status_message=\"The client is not authorized."))},
                      4, peer.tls()};
  ASSERT_NE(https.port(), 0) << https.output();
  auto apps = peer.client(1, https.port()).app_list();
  ASSERT_FALSE(apps);
  EXPECT_TRUE(apps.error().is_status(401)) << apps.error();
  EXPECT_EQ(apps.error().text(), "The client is not authorized. (401)");
}

TEST(HttpClient, LaunchResumeAndCancel) {
  tls_peer_t peer;
  byte_server_t https{
      {byte_server_t::after_request(xml_reply("<sessionUrl0>rtspenc://127.0.0.1:48010</sessionUrl0>")),
       byte_server_t::after_request(xml_reply("<gamesession>1</gamesession>")),
       byte_server_t::after_request(xml_reply("<cancel>1</cancel>")),
       byte_server_t::after_request(xml_reply("<state>BRINDLOW_SERVER_BUSY</state><currentgame>5</currentgame>")),
       byte_server_t::after_request(xml_reply("<cancel>1</cancel>")),
       byte_server_t::after_request(xml_reply("<state>BRINDLOW_SERVER_FREE</state><currentgame>5</currentgame>")),
       byte_server_t::after_request(xml_reply("", "503\" status_message=\"Busy"))},
      4, peer.tls()};
  ASSERT_NE(https.port(), 0) << https.output();
  auto client = peer.client(1, https.port());
  LaunchParams params;
  params.app_id = 5;
  params.width = 1280;
  params.height = 720;
  params.fps = 60;
  params.extension_query = "&corever=1";

  auto url = client.resume(params);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "rtspenc://127.0.0.1:48010");
  EXPECT_TRUE(https.request(0).starts_with("GET /resume?uniqueid=0123456789ABCDEF&uuid="));
  EXPECT_NE(https.request(0).find("&appid=5&mode=1280x720x60&additionalStates=1&"), std::string::npos);
  EXPECT_NE(https.request(0).find("&corever=1 HTTP/1.1\r\n"), std::string::npos);

  url = client.launch(params);
  ASSERT_TRUE(url) << url.error();
  EXPECT_FALSE(url->has_value()); // no session URL: the caller decides
  EXPECT_TRUE(https.request(1).starts_with("GET /launch?"));

  auto cancelled = client.cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_status(599));
  EXPECT_EQ(cancelled.error().text(), " (599)");
  EXPECT_TRUE(https.request(2).starts_with("GET /cancel?"));
  EXPECT_TRUE(https.request(3).starts_with("GET /serverinfo?"));

  EXPECT_TRUE(client.cancel());

  auto refused = client.launch(params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Busy (503)");
}
