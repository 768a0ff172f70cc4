#include "engine_fixture.h"

#include <string>

namespace link_client::engine::test {
namespace {

using link_proto::mux::reset_code_e;

// A masked client text frame, as a browser sends it (payloads under 126 bytes).
std::string client_text_frame(const std::string& payload)
{
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  frame.push_back(static_cast<char>(0x80 | payload.size()));
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return frame;
}

std::string server_text_frame(const std::string& payload)
{
  return std::string{static_cast<char>(0x81), static_cast<char>(payload.size())} + payload;
}

const link_proto::mux::header_list_t websocket_head = {
    {"Host", "engine.local"},
    {"Upgrade", "websocket"},
    {"Connection", "Upgrade"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
    {"Sec-WebSocket-Version", "13"},
    {"Content-Length", "10"},
};

class forward_upgrade_test : public engine_fixture_t {};

TEST_F(forward_upgrade_test, a_websocket_is_echoed_through_the_stream)
{
  const auto id = peer->open("GET", "/ws", websocket_head, true);
  const auto switched = peer->wait_body(id, 0);
  ASSERT_TRUE(switched.head);
  EXPECT_EQ(switched.head->status, 101);
  EXPECT_EQ(switched.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(switched.header("connection").has_value());
  EXPECT_EQ(switched.header("upgrade"), "websocket");
  // The length of an upgrade head is not a body: nothing was held back for it.
  const auto got = server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].count("content-length"), 0u);

  peer->send_data(id, client_text_frame("hello through the tunnel"));
  const auto first = server_text_frame("hello through the tunnel");
  EXPECT_EQ(peer->wait_body(id, first.size()).body, first);
  peer->send_data(id, client_text_frame("and again"));
  const auto second = first + server_text_frame("and again");
  EXPECT_EQ(peer->wait_body(id, second.size()).body, second);

  // The guest ends its side; the engine's end follows, and nothing is reset.
  peer->send_end(id);
  const auto done = peer->wait_done(id);
  EXPECT_TRUE(done.ended);
  EXPECT_FALSE(done.reset);
  EXPECT_EQ(done.body, second);
}

TEST_F(forward_upgrade_test, bytes_behind_the_switch_head_come_first)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\nearly";
  });
  const auto id = peer->open("GET", "/raw", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}}, true);
  EXPECT_EQ(peer->wait_body(id, 5).body, "early");
  peer->send_data(id, "echo me");
  EXPECT_EQ(peer->wait_body(id, 12).body, "earlyecho me");
  peer->send_end(id);
  const auto done = peer->wait_done(id);
  EXPECT_TRUE(done.ended);
  EXPECT_FALSE(done.reset);
}

TEST_F(forward_upgrade_test, an_engine_that_does_not_end_its_side_is_cancelled_after_the_grace)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\n";
  });
  server->set_after_upgrade(engine_echo_server_t::after_upgrade_e::hold_at_end);
  const auto id = peer->open("GET", "/raw", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}}, true);
  peer->send_data(id, "ping");
  EXPECT_EQ(peer->wait_body(id, 4).body, "ping");
  peer->send_end(id);

  auto& clock = peer->grace_clock();
  clock.wait_sleepers(1);
  clock.advance(std::chrono::seconds(29));
  // Still inside the grace: the splice sleeps again, and nothing was reset.
  clock.wait_sleepers(1);
  EXPECT_FALSE(peer->current(id).reset);
  clock.advance(std::chrono::seconds(1));
  const auto done = peer->wait_done(id);
  EXPECT_EQ(done.reset, reset_code_e::cancel);
  EXPECT_FALSE(done.ended);
}

// Both directions at once, many times the stream windows: one thread writes the engine
// connection while another waits on it and reads, and neither holds the other up.
TEST_F(forward_upgrade_test, megabytes_echo_both_ways_at_once_byte_for_byte)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\n";
  });
  const auto id = peer->open("GET", "/raw", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}}, true);
  const std::string bytes = sample_bytes((8 << 20) + 13);
  peer->send_data(id, bytes);
  peer->send_end(id);
  const auto done = peer->wait_done(id);
  EXPECT_TRUE(done.ended);
  EXPECT_FALSE(done.reset);
  EXPECT_EQ(done.body.size(), bytes.size());
  EXPECT_TRUE(done.body == bytes);
}

TEST_F(forward_upgrade_test, a_guest_reset_cancels_the_splice)
{
  server->set_answer([](const received_t&) -> std::optional<std::string> {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\n";
  });
  const auto id = peer->open("GET", "/raw", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}}, true);
  EXPECT_TRUE(peer->wait_body(id, 0).head);
  EXPECT_EQ(server->open_connections(), 1u);
  peer->send_reset(id, reset_code_e::cancel);
  // The splice gives up both directions at once and closes the engine connection.
  EXPECT_TRUE(server->wait_no_open_connections());
}

} // namespace
} // namespace link_client::engine::test
