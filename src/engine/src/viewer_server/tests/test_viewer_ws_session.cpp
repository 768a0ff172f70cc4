// The WebSocket session against a raw TLS client on loopback: a real HTTPS server whose upgrade
// hook makes the session and starts it with a 101 reply. A client that stops reading stalls the
// session's writes behind one message larger than the kernel's buffers, so that what waits in
// the queue is known; every payload carries its tag, and what arrives is read back in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "net/http_server.h"
#include "net/webrtc_transport.h"
#include "testing/log_capture.h"
#include "testing/tls_identity.h"
#include "testing/ws_tls_client.h"
#include "viewer_record/viewer_ws_session.h"

namespace {

namespace ws = webrtc_transport;
using namespace std::chrono_literals;
using tf::testsupport::eventually;
using webrtc_viewer::ws_session_t;

constexpr auto stalled_line =
    "WebSocket viewer: the browser stopped reading; closing the connection";

// A payload that starts with its tag; padded, it is told apart by the tag alone.
std::string payload(const std::string& tag, std::size_t size = 0) {
  std::string out = tag + "|";
  if (out.size() < size) {
    out.resize(size, '.');
  }
  return out;
}
std::string tag_of(const std::string& payload) {
  return payload.substr(0, payload.find('|'));
}

// Larger than what the server's send buffer and the client's receive buffer hold together,
// so that its write cannot complete while the client reads nothing.
std::size_t stalling_size() {
  std::size_t wmem = 4 << 20;
  std::ifstream in{"/proc/sys/net/ipv4/tcp_wmem"};
  std::size_t low = 0, mid = 0, high = 0;
  if (in >> low >> mid >> high) {
    wmem = std::max(wmem, high);
  }
  return 2 * wmem;
}

using frame_t = test::ws_frame_t;

// A browser's end of the connection with a small receive buffer, upgraded as it connects.
class client_t : public test::ws_tls_client_t {
public:
  explicit client_t(std::uint16_t port) : ws_tls_client_t{port, 32 * 1024} {
    if (!connected()) {
      ADD_FAILURE() << "no TLS connection";
      return;
    }
    head_ = upgrade();
    if (head_.empty()) {
      ADD_FAILURE() << "no upgrade reply";
    }
  }

  const std::string& head() const { return head_; }

  void send_raw(const std::string& bytes) { ASSERT_TRUE(send(bytes)); }
  void send(std::uint8_t opcode, const std::string& data, bool fin = true) {
    send_raw(test::ws_masked_frame(opcode, data, fin));
  }
  using ws_tls_client_t::send;

  std::optional<frame_t> next(std::chrono::milliseconds wait = 10s) {
    auto frame = ws_tls_client_t::next(wait);
    if (frame) {
      EXPECT_FALSE(frame->masked) << "server frames are not masked";
    }
    return frame;
  }
  // Every frame up to the end of the stream.
  std::vector<frame_t> rest() {
    std::vector<frame_t> out;
    while (auto frame = next()) {
      out.push_back(std::move(*frame));
    }
    return out;
  }

private:
  std::string head_;
};

// What is left of the stream is one empty close frame, and the session is closed.
void expect_one_empty_close(client_t& client, const ws_session_t& session) {
  const auto frames = client.rest();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 8);
  EXPECT_EQ(frames[0].payload, "");
  EXPECT_TRUE(client.ended());
  EXPECT_TRUE(session.is_closed());
}

std::vector<std::string> tags(const std::vector<frame_t>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    out.push_back(f.opcode == 2 ? tag_of(f.payload) : "op" + std::to_string(f.opcode));
  }
  return out;
}

class ws_session_test : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The client's TLS may still try to write on a socket it has shut down or that was reset.
    std::signal(SIGPIPE, SIG_IGN);
    identity_ = std::make_unique<test::tls_identity_t>("ws-session-test");
  }
  static void TearDownTestSuite() { identity_.reset(); }

  void SetUp() override {
    http_server::options_t o;
    o.address = "127.0.0.1";
    o.cert_file = identity_->cert;
    o.key_file = identity_->key;
    o.io_threads = 2;
    auto [made, why] = http_server::server_t::create(std::move(o));
    ASSERT_TRUE(made) << why;
    server_ = std::move(made);
    server_->set_upgrade_hook(
        [this](std::unique_ptr<http_server::upgraded_t>& conn, http_server::request_ptr request) {
          const auto key = request->header("Sec-WebSocket-Key");
          std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                              ws::websocket_accept_key(key ? *key : "") + "\r\n\r\n";
          auto session = std::make_shared<ws_session_t>(
              std::move(conn), [this] { ++keyframes_; },
              [this](std::string_view bytes) {
                std::lock_guard lg{mutex_};
                messages_.emplace_back(bytes);
              });
          {
            std::lock_guard lg{mutex_};
            sessions_.push_back(session);
          }
          if (before_start_) {
            before_start_(*session);
          }
          session->start(std::move(reply));
        });
    ASSERT_EQ(server_->bind(), "");
    port_ = server_->port();
    thread_ = std::thread{[this] { server_->run(); }};
  }

  void TearDown() override {
    // The clients are gone by now; the sessions end with their connections, and the server
    // then has no upgraded connection to wait for.
    {
      std::lock_guard lg{mutex_};
      for (const auto& session : sessions_) {
        session->close();
      }
    }
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lg{mutex_};
      return std::all_of(sessions_.begin(), sessions_.end(),
                         [](const auto& s) { return s->is_closed(); });
    }));
    {
      std::lock_guard lg{mutex_};
      sessions_.clear();
    }
    server_->stop();
    thread_.join();
    server_.reset();
  }

  std::shared_ptr<ws_session_t> session() {
    std::shared_ptr<ws_session_t> out;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lg{mutex_};
      if (!sessions_.empty()) {
        out = sessions_.back();
      }
      return out != nullptr;
    }));
    return out;
  }
  std::vector<std::string> messages() {
    std::lock_guard lg{mutex_};
    return messages_;
  }
  // Waits until the session has admitted everything posted before: non-key video beyond the
  // limit opens a drop episode, which shows on the session.
  static void settle(ws_session_t& session) {
    const auto before = session.drop_episodes();
    for (int i = 0; i < 3; ++i) {
      session.send_video(payload("b" + std::to_string(i)), false);
    }
    ASSERT_TRUE(eventually([&] { return session.drop_episodes() > before; }));
  }

  static inline std::unique_ptr<test::tls_identity_t> identity_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ws_session_t>> sessions_;
  std::vector<std::string> messages_;
  std::atomic<int> keyframes_{0};
  std::function<void(ws_session_t&)> before_start_;
  std::unique_ptr<http_server::server_t> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ws_session_test, video_behind_a_slow_reader_is_dropped_up_to_the_next_keyframe) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  // v0 is written and stalls; v1 waits beside it, so v2 and v3 go in one episode.
  s->send_video(payload("v0", stalling_size()), false);
  s->send_video(payload("v1"), false);
  s->send_video(payload("v2"), false);
  s->send_video(payload("v3"), false);
  // A keyframe passes however deep the queue; the non-key frame after it finds three video
  // frames waiting and starts a second episode, which a configuration message (as key) ends.
  s->send_video(payload("k4"), true);
  s->send_video(payload("v5"), false);
  ASSERT_TRUE(eventually([&] { return s->drop_episodes() == 2; }));
  s->send_video(payload("c6"), true);
  EXPECT_EQ(keyframes_.load(), 2);

  std::vector<std::string> seen;
  while (seen.empty() || seen.back() != "c6") {
    auto frame = client.next();
    ASSERT_TRUE(frame) << "stream ended after " << seen.size() << " frames";
    EXPECT_EQ(frame->opcode, 2);
    EXPECT_TRUE(frame->fin);
    seen.push_back(tag_of(frame->payload));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"v0", "v1", "k4", "c6"}));

  // With the queue empty again, non-key video passes under the limit of two.
  s->send_video(payload("v7"), false);
  s->send_video(payload("v8"), false);
  EXPECT_EQ(tag_of(client.next()->payload), "v7");
  EXPECT_EQ(tag_of(client.next()->payload), "v8");
  EXPECT_EQ(s->drop_episodes(), 2);
  EXPECT_EQ(keyframes_.load(), 2);
  EXPECT_FALSE(s->is_closed());
}

// How many of one kind may wait, and what the next one does. The first message of each run
// is the one that stalls the writes; it counts as waiting while it is written.
struct limit_case_t {
  const char* name;
  std::function<void(ws_session_t&, std::string)> send;
  int limit;
  bool closes;                            // else the message over the limit is dropped
  std::vector<std::string> settle_frames; // of the settling video that gets through
};

TEST_F(ws_session_test, each_kind_has_its_limit_of_waiting_frames) {
  const std::vector<limit_case_t> cases{
      {"audio",
       [](ws_session_t& s, std::string m) { s.send_audio(std::move(m)); },
       25,
       false,
       {"b0", "b1"}},
      {"bulk",
       [](ws_session_t& s, std::string m) { s.send_bulk(std::move(m)); },
       64,
       false,
       {"b0", "b1"}},
      {"control",
       [](ws_session_t& s, std::string m) { s.send_control(std::move(m)); },
       256,
       true,
       {"b0", "b1"}},
      {"keyframes",
       [](ws_session_t& s, std::string m) { s.send_video(std::move(m), true); },
       8,
       true,
       {}},
  };
  for (const auto& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string{c.name} + (over ? ", one over the limit" : ", at the limit"));
      test::log_capture_t logs;
      client_t client{port_};
      auto s = session();
      ASSERT_TRUE(eventually([&] { return s->is_open(); }));
      std::vector<std::string> expected;
      for (int i = 0; i < c.limit; ++i) {
        const auto tag = "m" + std::to_string(i);
        c.send(*s, payload(tag, i == 0 ? stalling_size() : 0));
        expected.push_back(tag);
      }
      if (over) {
        c.send(*s, payload("over"));
      }
      if (over && c.closes) {
        ASSERT_TRUE(eventually([&] { return s->is_closed(); }));
        s->close(); // after the shutdown it writes nothing
        const auto frames = client.rest();
        EXPECT_TRUE(client.ended());
        EXPECT_TRUE(frames.empty()) << "the stalled message cannot have been completed";
        EXPECT_GT(client.leftover(), 0u);
        EXPECT_EQ(logs.count_exact(warning.severity, stalled_line), 1);
        continue;
      }
      settle(*s);
      expected.insert(expected.end(), c.settle_frames.begin(), c.settle_frames.end());
      std::vector<frame_t> frames;
      while (frames.size() < expected.size()) {
        auto frame = client.next();
        ASSERT_TRUE(frame) << "stream ended after " << frames.size() << " frames";
        frames.push_back(std::move(*frame));
      }
      EXPECT_EQ(tags(frames), expected);
      EXPECT_FALSE(s->is_closed());
      EXPECT_EQ(logs.count_severity(warning.severity), 0);
      // Nothing else was queued behind them.
      s->send_video(payload("end"), true);
      EXPECT_EQ(tag_of(client.next()->payload), "end");
    }
  }
}

TEST_F(ws_session_test, a_ping_gets_one_pong_with_its_payload_while_none_waits) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  s->send_control(payload("big", stalling_size()));
  const std::string first{"p1\0\xff", 4};
  client.send(9, first);
  client.send(9, "p2");
  // Once this reaches the session, both pings have been handled.
  client.send(2, "sync");
  ASSERT_TRUE(eventually([&] { return messages().size() == 1; }));
  auto big = client.next();
  ASSERT_TRUE(big);
  EXPECT_EQ(tag_of(big->payload), "big");
  auto pong = client.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, first);
  // The pong is out: the next ping is answered, and nothing came for the second.
  client.send(9, "");
  pong = client.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, "");
  s->send_control(payload("tail"));
  EXPECT_EQ(tag_of(client.next()->payload), "tail");
}

TEST_F(ws_session_test, only_whole_binary_messages_reach_the_viewer) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  // Ignored frames, then the largest message allowed, split inside its header across two
  // writes, and two messages in one write.
  client.send(1, "text");
  client.send(10, "pong");
  client.send(0, "continuation");
  client.send(2, "unfinished", false);
  const std::string largest(4096, 'z');
  const auto framed = test::ws_masked_frame(2, largest);
  client.send_raw(framed.substr(0, 3));
  client.send_raw(framed.substr(3));
  client.send_raw(test::ws_masked_frame(2, "a") + test::ws_masked_frame(2, "b"));
  ASSERT_TRUE(eventually([&] { return messages().size() == 3; }));
  EXPECT_EQ(messages(), (std::vector<std::string>{largest, "a", "b"}));

  // One byte more breaks the protocol: an empty close frame, then the end.
  client.send(2, std::string(4097, 'y'));
  expect_one_empty_close(client, *s);
  EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ws_session_test, the_browsers_close_is_answered_once_and_nothing_more_is_read) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  client.send_raw(test::ws_masked_frame(8, ws::close_payload(1000, "bye")) +
                  test::ws_masked_frame(2, "late"));
  expect_one_empty_close(client, *s);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ws_session_test, close_waits_for_the_write_in_flight_and_sends_one_close_frame) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  const auto big = payload("big", stalling_size());
  s->send_video(big, true);
  s->send_control(payload("queued"));
  s->close();
  s->close();
  s->send_control(payload("after"));
  const auto frames = client.rest();
  ASSERT_EQ(tags(frames), (std::vector<std::string>{"big", "op8"}));
  EXPECT_EQ(frames[0].payload, big) << "the close frame must not cut into the frame in flight";
  EXPECT_EQ(frames[1].payload, "");
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(client.leftover(), 0u);
}

TEST_F(ws_session_test, close_to_a_browser_that_reads_nothing_still_ends_the_connection) {
  client_t client{port_};
  std::weak_ptr<ws_session_t> weak;
  {
    auto s = session();
    ASSERT_TRUE(eventually([&] { return s->is_open(); }));
    s->send_video(payload("big", stalling_size()), true);
    s->close();
    weak = s;
    std::lock_guard lg{mutex_};
    sessions_.clear();
  }
  // The stalled write held the session and its connection; they go once the close gives up
  // waiting for it.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }, 5s));
  EXPECT_TRUE(client.rest().empty()) << "the frame in flight was cut, and no close frame followed";
  EXPECT_TRUE(client.ended());
}

TEST_F(ws_session_test, messages_sent_before_the_reply_follow_it_under_the_same_limits) {
  before_start_ = [](ws_session_t& s) {
    EXPECT_FALSE(s.is_open());
    s.send_control(payload("c0"));
    s.send_video(payload("v1"), false);
    s.send_video(payload("v2"), false);
    s.send_video(payload("v3"), false); // two wait already: dropped, one keyframe asked for
    s.send_audio(payload("a4"));
    s.send_video(payload("k5"), true);
  };
  client_t client{port_};
  EXPECT_TRUE(client.head().starts_with("HTTP/1.1 101 "));
  std::vector<frame_t> frames;
  for (int i = 0; i < 5; ++i) {
    auto frame = client.next();
    ASSERT_TRUE(frame);
    frames.push_back(std::move(*frame));
  }
  EXPECT_EQ(tags(frames), (std::vector<std::string>{"c0", "v1", "v2", "a4", "k5"}));
  auto s = session();
  EXPECT_TRUE(s->is_open());
  EXPECT_EQ(s->drop_episodes(), 1);
  EXPECT_EQ(keyframes_.load(), 1);
}

TEST_F(ws_session_test, a_close_before_the_reply_has_begun_ends_the_stream_with_nothing_written) {
  // A close frame written now would reach the browser in place of its HTTP answer.
  before_start_ = [](ws_session_t& s) { s.close(); };
  test::ws_tls_client_t client{port_};
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.upgrade({}, 60s), "");
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(client.leftover(), 0u);
  EXPECT_TRUE(session()->is_closed());
  EXPECT_FALSE(session()->is_open());
}

TEST_F(ws_session_test, a_stream_that_ends_without_a_close_frame_gets_none) {
  client_t client{port_};
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  client.half_close();
  ASSERT_TRUE(eventually([&] { return s->is_closed(); }));
  s->close();
  EXPECT_TRUE(client.rest().empty());
  EXPECT_TRUE(client.ended());
}

TEST_F(ws_session_test, a_failed_write_ends_the_session) {
  auto client = std::make_unique<client_t>(port_);
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->is_open(); }));
  s->send_bulk(payload("big", stalling_size()));
  s->send_bulk(payload("next"));
  // Gone with unread bytes: the kernel resets the connection under the stalled write.
  client.reset();
  ASSERT_TRUE(eventually([&] { return s->is_closed(); }));
}

} // namespace
