// The round trips again against the shared viewer echo, an HTTP stack other than the one the
// forwarding is built on: what it reports receiving is what the guest sent.
#include "tunnel_peer.h"
#include "viewer_echo.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace link_client::engine::test {
namespace {

struct echoed_t {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const
  {
    for (const auto& [key, value] : headers) {
      if (boost::beast::iequals(key, name)) {
        return value;
      }
    }
    return std::nullopt;
  }
};

echoed_t parse_echo(const std::string& json)
{
  const auto values = nlohmann::json::parse(json);
  echoed_t echoed{values.at("method"), values.at("path"), {},
                  ::test::viewer_echo_t::decode_body(values.at("body"))};
  for (const auto& pair : values.at("headers")) {
    echoed.headers.emplace_back(pair.at(0), pair.at(1));
  }
  return echoed;
}

std::string client_frame(const std::string& payload)
{
  const unsigned char mask[4] = {0x0f, 0xa5, 0x3c, 0x96};
  std::string frame{static_cast<char>(0x82), static_cast<char>(0x80 | payload.size())};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return frame;
}

class viewer_echo_forward_test : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(echo.start()) << echo.output();
    target = std::make_unique<engine_target_t>(boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<std::uint16_t>(echo.port()), echo.cert_file());
    peer = std::make_unique<tunnel_peer_t>(*target);
  }
  void TearDown() override
  {
    if (peer) {
      EXPECT_EQ(peer->failures(), std::vector<std::string>{});
    }
    peer.reset();
    echo.stop();
  }

  echoed_t round_trip(const std::string& method, link_proto::mux::header_list_t headers,
                      const std::vector<std::string>& body)
  {
    const auto id = peer->open(method, "/echo?k=v", std::move(headers));
    for (const auto& piece : body) {
      peer->send_data(id, piece);
    }
    peer->send_end(id);
    const auto answer = peer->wait_done(id);
    EXPECT_TRUE(answer.head);
    EXPECT_TRUE(answer.ended);
    if (!answer.head || answer.head->status != 200) {
      ADD_FAILURE() << "no echo";
      return {};
    }
    return parse_echo(answer.body);
  }

  ::test::viewer_echo_t echo;
  std::unique_ptr<engine_target_t> target;
  std::unique_ptr<tunnel_peer_t> peer;
};

TEST_F(viewer_echo_forward_test, a_get_arrives_without_a_body)
{
  const auto echoed = round_trip("GET", {{"Host", "viewer.local"}, {"X-Tallowfen-Client-IP", "198.51.100.7"}}, {});
  EXPECT_EQ(echoed.method, "GET");
  EXPECT_EQ(echoed.path, "/echo?k=v");
  EXPECT_EQ(echoed.header("X-Tallowfen-Client-IP"), "198.51.100.7");
  EXPECT_FALSE(echoed.header("content-length"));
  EXPECT_FALSE(echoed.header("transfer-encoding"));
  EXPECT_EQ(echoed.body, "");
}

TEST_F(viewer_echo_forward_test, a_post_without_length_arrives_chunked_and_whole)
{
  std::string body(200000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 31 + 7) & 0xff);
  }
  const auto echoed = round_trip("POST", {{"Host", "viewer.local"}}, {body.substr(0, 70000), body.substr(70000)});
  EXPECT_EQ(echoed.method, "POST");
  EXPECT_EQ(echoed.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(echoed.header("content-length"));
  EXPECT_EQ(echoed.body.size(), body.size());
  EXPECT_TRUE(echoed.body == body);
}

TEST_F(viewer_echo_forward_test, a_get_with_length_five_arrives_with_its_body)
{
  const auto echoed = round_trip("GET", {{"Host", "viewer.local"}, {"Content-Length", "5"}}, {"12", "345"});
  EXPECT_EQ(echoed.header("content-length"), "5");
  EXPECT_FALSE(echoed.header("transfer-encoding"));
  EXPECT_EQ(echoed.body, "12345");
}

TEST_F(viewer_echo_forward_test, websocket_messages_come_back_through_the_stream)
{
  const auto id = peer->open("GET", "/ws",
                             {{"Host", "viewer.local"},
                              {"Upgrade", "websocket"},
                              {"Connection", "Upgrade"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                              {"Sec-WebSocket-Version", "13"}},
                             true);
  const auto switched = peer->wait_body(id, 0);
  ASSERT_TRUE(switched.head);
  EXPECT_EQ(switched.head->status, 101);
  EXPECT_EQ(switched.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string payload("\x00\x01\xfe\xff binary", 11);
  peer->send_data(id, client_frame(payload));
  const std::string expected = std::string{static_cast<char>(0x82), static_cast<char>(payload.size())} + payload;
  EXPECT_EQ(peer->wait_body(id, expected.size()).body, expected);
  peer->send_end(id);
  const auto done = peer->wait_done(id);
  EXPECT_TRUE(done.ended);
  EXPECT_FALSE(done.reset);
}

} // namespace
} // namespace link_client::engine::test
