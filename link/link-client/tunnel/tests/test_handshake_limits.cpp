// The handshake's waits on a clock the test moves, against a peer that pings exactly when
// told: pings start the 15-second wait again, and the whole handshake still ends in time.

#include "tunnel_fixture.h"

#include <future>

#include "tunnel/connect.h"
#include "ws_peer.h"

namespace {

using namespace tunnel_test;
using namespace link_client::tunnel;
using nlohmann::json;

const std::string challenge =
    R"({"type":"challenge","version":1,"nonce":")" + std::string(43, 'A') + "\"}";

class handshake_limits_test : public tunnel_test_t {
protected:
  void SetUp() override {
    tunnel_test_t::SetUp();
    options_.clock = clock_;
    options_.log = log_.fn();
    options_.stop = attempt_stop_.get_token();
    const auto url = std::get<0>(tunnel_url("ws://127.0.0.1:" + std::to_string(peer_.port())));
    attempt_ = std::async(std::launch::async, [this, url] {
      return connect_tunnel(url, *key_, std::nullopt, options_);
    });
    ASSERT_TRUE(peer_.wait_upgraded());
    ASSERT_TRUE(log_.wait_for("tunnel upgrade accepted"));
    // The wait for the challenge is what sleeps now.
    clock_->wait_sleepers(1);
  }

  void TearDown() override {
    attempt_stop_.request_stop();
    if (attempt_.valid()) {
      attempt_.wait();
    }
    tunnel_test_t::TearDown();
  }

  bool attempt_done() {
    return attempt_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  ws_peer_t peer_;
  std::stop_source attempt_stop_;
  connect_options_t options_;
  std::future<std::variant<tunnel_connection_t, tunnel_error_t>> attempt_;
};

TEST_F(handshake_limits_test, a_ping_starts_the_wait_for_the_challenge_again) {
  clock_->advance(10s);
  ASSERT_TRUE(peer_.ping());
  clock_->advance(10s); // 20 s after the upgrade: past the first 15 s
  clock_->wait_sleepers(1);
  EXPECT_FALSE(attempt_done());
  peer_.send_text(challenge);
  const auto hello = json::parse(peer_.next_text());
  EXPECT_EQ(hello["type"], "auth");
  peer_.send_text(R"({"type":"welcome","host":"h","label":"l","public_url":"u"})");
  ASSERT_EQ(attempt_.wait_for(30s), std::future_status::ready);
  auto result = attempt_.get();
  ASSERT_EQ(result.index(), 0u) << std::get<1>(result).message;
  EXPECT_EQ(std::get<0>(result).welcome.host, "h");
  // How enrolment ends its tunnel once welcomed.
  const auto closed = std::get<0>(result).socket->close_normally(clock_->now() + 15s, {});
  EXPECT_TRUE(closed.ok()) << closed.error;
  EXPECT_EQ(peer_.wait_closed(), 1000);
}

TEST_F(handshake_limits_test, a_server_that_only_pings_is_given_up_on_after_thirty_seconds) {
  clock_->advance(10s);
  ASSERT_TRUE(peer_.ping());
  clock_->advance(10s);
  ASSERT_TRUE(peer_.ping());
  // Each ping would start another 15 s; the handshake as a whole ends now.
  clock_->advance(10s);
  ASSERT_EQ(attempt_.wait_for(30s), std::future_status::ready);
  auto result = attempt_.get();
  ASSERT_EQ(result.index(), 1u);
  EXPECT_EQ(std::get<1>(result).message, "server did not answer the handshake");
}

} // namespace
