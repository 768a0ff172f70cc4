// A player's whole set-up against the real servers on loopback: RTSP over TCP, pings over
// UDP, the control connection over the reliable-UDP transport (Debian's implementation as the
// player's side), then the session's start and clean stop; and the pending launch session.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The sanitizer's allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include "coach/coach.h"
#include "coach_service/coach_service.h"
#include "app_lease/app_lease.h"
#include "config/config.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "platform/common.h"
#include "stream/rtsp.h"
#include "stream/rtsp_server.h"
#include "budget/stream_budget.h"
#include "stream/stream_session.h"
#include "stream/tests/stream_test_support.h"
#include "video/video.h"

namespace {

using namespace std::literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

using namespace stream_test;

constexpr std::uint32_t connect_data = 0x1234ABCD;
constexpr const char* ping_payload = "0123456789ABCDEF";

class StreamSession : public ::testing::Test {
protected:
  // The sessions encode real frames (of the synthetic display when no X server is there).
  static void SetUpTestSuite() {
    mail::man = std::make_shared<safe::mail_raw_t>();
    test::log_capture_t probe_logs;
    // As at the engine's start: the platform records the screen-capture permission, without
    // which no capture starts and every encoder fails its probe.
    platform_ = platf::init();
    // The probe gives each encoder a second for its first packet, which a busy machine
    // running the sanitizer build can miss: it is asked again before the suite goes without.
    for (int attempt = 0; attempt < 3 && !encoder_ready_; ++attempt) {
      encoder_ready_ = video::probe_encoders() == 0;
    }
    if (!encoder_ready_) {
      for (const auto& m : probe_logs.messages()) {
        probe_report_ += m.substr(0, 200) + "\n";
      }
    }
  }

  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    mail::man = std::make_shared<safe::mail_raw_t>();
    task_pool.start(1);
    base_ = free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    config::brindlow.bind_address = "127.0.0.1";
    config::brindlow.address_family = "ipv4";
    config::stream.ping_timeout = 8000ms;
    config::stream.lan_encryption_mode = 0;
    config::webrtc.hosting_enabled = true;

    // The desktop app's lease, kept fresh for the whole test.
    lease_id_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_id_);
    heartbeat_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        app_lease::lease().heartbeat(*lease_id_, app_lease::clock::now());
        std::this_thread::sleep_for(200ms);
      }
    });

    rtsp_thread_ = std::thread([] { rtsp_stream::start(); });
    ASSERT_TRUE(wait_for([] { return rtsp_stream::server.local_port() != 0; }));
  }

  void TearDown() override {
    if (!mail::man) {
      return;
    }
    rtsp_stream::terminate_all_sessions();
    mail::man->event<bool>(mail::shutdown)->raise(true);
    if (rtsp_thread_.joinable()) {
      rtsp_thread_.join();
    }
    heartbeat_.request_stop();
    if (heartbeat_.joinable()) {
      heartbeat_.join();
    }
    if (lease_id_) {
      app_lease::lease().end(*lease_id_, app_lease::end_reason_e::released);
    }
    task_pool.stop();
    task_pool.join();
    config::webrtc.hosting_enabled = false;
  }

  std::shared_ptr<rtsp_stream::launch_session_t> make_launch(std::uint32_t id,
                                                             std::string cert = "CERT-A") {
    auto launch = std::make_shared<rtsp_stream::launch_session_t>();
    launch->id = id;
    launch->unique_id = "player-" + std::to_string(id);
    launch->client_name = "Test Player";
    launch->client_cert = std::move(cert);
    launch->stream_key.assign(16, 0x42);
    launch->stream_iv.assign(16, 0x01);
    launch->ping_payload = ping_payload;
    launch->connect_data = connect_data;
    launch->permissions = 0x1;
    return launch;
  }

  std::uint16_t rtsp_port() const { return static_cast<std::uint16_t>(base_ + 21); }

  // OPTIONS to PLAY as a player runs them; returns the ANNOUNCE reply.
  std::string handshake() {
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(rtsp_port());
    EXPECT_EQ(rtsp_request(rtsp_port(), request("OPTIONS", url, 1)),
              "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    const auto describe = rtsp_request(rtsp_port(), request("DESCRIBE", url, 2));
    EXPECT_NE(describe.find("a=x-bl-general.encryptionSupported:5\n"), std::string::npos);
    const auto video = rtsp_request(rtsp_port(), request("SETUP", url + "/streamid=video/0/0", 3));
    EXPECT_NE(video.find("Transport: server_port=" + std::to_string(base_ + 9)), std::string::npos);
    EXPECT_NE(video.find("X-BL-Ping-Payload: " + std::string(ping_payload)), std::string::npos);
    EXPECT_NE(video.find("Session: ABDBCADAACDF;timeout = 90"), std::string::npos);
    const auto control =
        rtsp_request(rtsp_port(), request("SETUP", url + "/streamid=control/13/0", 4));
    EXPECT_NE(control.find("X-BL-Connect-Data: " + std::to_string(connect_data)),
              std::string::npos);
    EXPECT_EQ(rtsp_request(rtsp_port(), request("SETUP", url + "/streamid=vid", 5)),
              "RTSP/1.0 404 NOT FOUND\r\n\r\n"); // no headers, as for any unknown target
    const auto announce = rtsp_request(rtsp_port(), request("ANNOUNCE", url, 6, announce_body));
    EXPECT_EQ(rtsp_request(rtsp_port(), request("PLAY", url, 7)),
              "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");
    return announce;
  }

  // Pings the video and the audio port from the given sockets until both media threads
  // capture, as players do: a first ping can reach the host before the session listens for it.
  bool ping_until_capturing(udp::socket& video, udp::socket& audio) {
    const std::string datagram = std::string(ping_payload) + "\x01\x02\x03\x04";
    const auto host = asio::ip::make_address("127.0.0.1");
    auto next_ping = std::chrono::steady_clock::now();
    // A busy machine may take longer than the usual wait.
    return wait_for(
        [&] {
          if (std::chrono::steady_clock::now() >= next_ping) {
            video.send_to(asio::buffer(datagram), udp::endpoint(host, base_ + 9));
            audio.send_to(asio::buffer(datagram), udp::endpoint(host, base_ + 11));
            next_ping += 200ms;
          }
          return logs_.contains("Start capturing Video") && logs_.contains("Start capturing Audio");
        },
        60s);
  }

  // Connects the control channel and waits for the host's answer.
  std::unique_ptr<enet_reference::host_t> connect_control() {
    auto client = enet_reference::host_t::create(false, 1, 0);
    EXPECT_TRUE(client);
    if (!client) {
      return client;
    }
    const int peer = client->connect(static_cast<std::uint16_t>(base_ + 10), 1, connect_data);
    EXPECT_GE(peer, 0);
    enet_reference::event_t event;
    const bool connected = wait_for([&] {
      return client->service(event, 10) > 0 && event.kind == enet_reference::event_kind_e::connect;
    });
    EXPECT_TRUE(connected);
    // The acknowledgement that completes the connection on the host's side.
    client->flush();
    return client;
  }

  // The log so far, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& m : logs_.messages()) {
      out += m.substr(0, 200) + "\n";
    }
    return out;
  }

  static void TearDownTestSuite() { platform_.reset(); }

  static inline std::unique_ptr<platf::deinit_t> platform_;
  static inline bool encoder_ready_ = false;
  static inline std::string probe_report_;
  test::log_capture_t logs_;
  std::uint16_t base_ = 0;
  std::optional<std::uint64_t> lease_id_;
  std::jthread heartbeat_;
  std::thread rtsp_thread_;
};

TEST_F(StreamSession, PlayerSetsUpStreamsAndTheHostEndsIt) {
  ASSERT_TRUE(rtsp_stream::launch_session_raise(make_launch(1)));
  EXPECT_FALSE(rtsp_stream::launch_session_raise(make_launch(2))); // one at a time

  EXPECT_EQ(handshake(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
  EXPECT_EQ(rtsp_stream::session_count(), 1);
  EXPECT_TRUE(logs_.contains("New streaming session started [active sessions: 1]"));

  auto client = connect_control();
  ASSERT_TRUE(wait_for([&] { return logs_.contains("CLIENT CONNECTED"); })) << dump();
  EXPECT_TRUE(logs_.contains("Initialized new control stream session by connect data match [v2]"));
  // The control connection claimed the pending launch session: no more RTSP is served.
  EXPECT_EQ(rtsp_request(rtsp_port(), request("OPTIONS", "rtsp://x", 9)), "");

  // A message from the player reaches the dispatch; this type has no handler.
  const std::uint8_t message[] = {0x99, 0x56, 0xAA};
  client->send(0, 0, message, sizeof(message), enet_reference::flag_reliable);
  client->flush();
  ASSERT_TRUE(wait_for([&] { return logs_.contains("type [Unknown] { 5699 }"); }));

  const auto info = rtsp_stream::stream_info_by_cert("CERT-A");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1280);
  EXPECT_EQ(info->fps, 60);
  EXPECT_FALSE(rtsp_stream::stream_info_by_cert("CERT-OTHER"));

  asio::io_context io;
  udp::socket video(io, udp::endpoint(udp::v4(), 0));
  udp::socket audio(io, udp::endpoint(udp::v4(), 0));
  ASSERT_TRUE(ping_until_capturing(video, audio)) << dump();

  // Ending it from another thread; without a working encoder the session may already have
  // ended by itself when its capture returned.
  int ended = -1;
  std::thread ender([&] { ended = rtsp_stream::terminate_sessions_by_cert("CERT-A"); });
  ender.join();
  if (encoder_ready_) {
    EXPECT_EQ(ended, 1);
  }
  EXPECT_TRUE(wait_for([] { return rtsp_stream::session_count() == 0; }));
  EXPECT_TRUE(wait_for([&] { return logs_.contains("Session ended"); }));

  enet_reference::event_t event;
  EXPECT_TRUE(wait_for([&] {
    return client->service(event, 10) > 0 && event.kind == enet_reference::event_kind_e::disconnect;
  }));
  EXPECT_TRUE(wait_for([&] { return logs_.contains("All broadcasting threads ended"); }));
}

// The bytes the engine holds on its heap. The address sanitizer keeps freed blocks in a
// quarantine of its own, up to a quarter of a gigabyte, which a stream's frames fill within
// seconds: resident memory would count that against the flood.
long long heap_in_use_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

// Anyone can send to the media ports. A flood of empty datagrams during a stream is counted
// and reported once in a while: the log and memory stay flat and the stream goes on.
TEST_F(StreamSession, EmptyDatagramFloodIsCountedNotLogged) {
  if (!encoder_ready_) {
    // Without an encoder the session's video ends it at once: there is no stream to flood.
    GTEST_SKIP() << "no working encoder:\n" << probe_report_;
  }
  const auto log_file =
      std::filesystem::temp_directory_path() / ("tf-flood-" + std::to_string(::getpid()) + ".log");
  auto log_guard = logging::init(2, log_file.string());
  ASSERT_TRUE(rtsp_stream::launch_session_raise(make_launch(1)));
  EXPECT_EQ(handshake(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
  auto client = connect_control();
  ASSERT_TRUE(wait_for([&] { return logs_.contains("CLIENT CONNECTED"); })) << dump();

  // The player's media sockets: pinged from, and where the media then goes.
  asio::io_context io;
  udp::socket video(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  udp::socket audio(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ASSERT_TRUE(ping_until_capturing(video, audio)) << dump();
  const std::string datagram = std::string(ping_payload) + "\x01\x02\x03\x04";
  const auto host = asio::ip::make_address("127.0.0.1");
  logging::log_flush();
  const auto size_before = std::filesystem::file_size(log_file);
  const auto memory_before = heap_in_use_bytes();
  const auto runts_before = stream::runt_datagram_count();

  udp::socket flooder(io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  std::uint64_t sent = 0;
  const auto flood_end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < flood_end) {
    for (int i = 0; i < 200; ++i, ++sent) {
      boost::system::error_code ignored;
      flooder.send_to(asio::buffer(datagram.data(), 0),
                      udp::endpoint(host, base_ + (i % 2 == 0 ? 9 : 11)), 0, ignored);
    }
  }
  ASSERT_TRUE(wait_for([&] { return stream::runt_datagram_count() - runts_before > 1000; }))
      << stream::runt_datagram_count() - runts_before << " of " << sent;
  logging::log_flush();

  EXPECT_LE(logs_.count("empty or short datagram(s) on the media ports"), 2);
  EXPECT_EQ(logs_.count("Couldn't receive data from udp socket"), 0);
  EXPECT_LT(std::filesystem::file_size(log_file) - size_before, 256u * 1024);
  EXPECT_LT(heap_in_use_bytes() - memory_before, 256LL * 1024 * 1024);
  // The stream goes on: with a working encoder (without one, its video ends the session by
  // itself), the session is still there and its video still comes.
  if (encoder_ready_) {
    EXPECT_EQ(rtsp_stream::session_count(), 1);
    std::array<char, 2048> buf;
    video.non_blocking(true);
    bool video_after_flood = wait_for([&] {
      boost::system::error_code ec;
      while (video.receive(asio::buffer(buf), 0, ec) > 0 || !ec) {
        if (!ec) {
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(video_after_flood);
  }
  rtsp_stream::terminate_sessions_by_cert("CERT-A");
  EXPECT_TRUE(wait_for([] { return rtsp_stream::session_count() == 0; }));
  log_guard.reset();
  std::filesystem::remove(log_file);
}

TEST_F(StreamSession, SessionWaitingForPingsEndsAtOnce) {
  // Longer than the teardown watchdog: a teardown that waited for the ping time-out would
  // end the process.
  config::stream.ping_timeout = 30000ms;
  ASSERT_TRUE(rtsp_stream::launch_session_raise(make_launch(8)));
  EXPECT_EQ(handshake(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
  auto client = connect_control();
  ASSERT_TRUE(wait_for([&] { return logs_.contains("CLIENT CONNECTED"); })) << dump();
  rtsp_stream::terminate_sessions();
  EXPECT_EQ(rtsp_stream::session_count(), 0);
  EXPECT_TRUE(logs_.contains("Session ended"));
  EXPECT_EQ(logs_.count("Initial Ping Timeout"), 0);
}

// Teardowns run outside the registry's lock: while one waits for its session's control
// retirement (held back here by holding the control thread's session lock), the count and
// the stream facts still answer.
TEST_F(StreamSession, RegistryAnswersWhileATeardownWaits) {
  constexpr const char* waiting = "Waiting for control to end...";
  const auto ended = [&] { return logs_.count_exact(::debug.severity, "Session ended"); };
  struct case_t {
    const char* name;
    bool stopped_by_itself; // else ended from the host service
  };
  const case_t cases[] = {{"terminated", false}, {"stopped by itself", true}};
  std::uint32_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_for([&] { return rtsp_stream::launch_session_raise(make_launch(++id)); }));
    EXPECT_EQ(handshake(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
    ASSERT_EQ(rtsp_stream::session_count(), 1);
    // A session still starting joins the control stream under the lock held below, and stopping
    // it waits for it to have started.
    ASSERT_TRUE(wait_for([] {
      bool running = false;
      rtsp_stream::server.for_each_by_cert("CERT-A", [&](stream::session_t& session) {
        running = stream::session::state(session) == stream::session_state_e::running;
      });
      return running;
    }));
    const auto broadcast = stream::broadcast_ref();
    ASSERT_TRUE(broadcast);
    const int waits_before = logs_.count(waiting);
    const int ended_before = ended();

    std::jthread ender; // declared first: joined after the lock below is let go
    std::unique_lock hold{broadcast->control_server.sessions_mutex};
    if (c.stopped_by_itself) {
      rtsp_stream::server.for_each_by_cert(
          "CERT-A", [](stream::session_t& session) { stream::session::stop(session); });
      // The next count takes the stopping session out and tears it down on its thread.
      ender = std::jthread{[] { rtsp_stream::session_count(); }};
    } else {
      ender = std::jthread{[] { rtsp_stream::terminate_sessions(); }};
    }
    ASSERT_TRUE(wait_for([&] { return logs_.count(waiting) > waits_before; })) << dump();
    EXPECT_EQ(rtsp_stream::session_count(), 0);
    EXPECT_FALSE(rtsp_stream::stream_info_by_cert("CERT-A"));
    EXPECT_EQ(ended(), ended_before);

    hold.unlock();
    ender.join();
    EXPECT_TRUE(wait_for([&] { return ended() == ended_before + 1; }));
    // The launch session stays pending until its time-out; the next case raises its own.
    rtsp_stream::launch_session_clear(id);
  }
}

TEST_F(StreamSession, PlayerThatNeverPingsTimesOut) {
  config::stream.ping_timeout = 1500ms;
  ASSERT_TRUE(rtsp_stream::launch_session_raise(make_launch(3)));
  EXPECT_EQ(handshake(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
  // Each media thread waits for its own first ping; whichever times out first ends the
  // session, and the other may then leave quietly before its own time runs out.
  ASSERT_TRUE(wait_for([&] { return logs_.count("Initial Ping Timeout") >= 1; }));
  // The session stopped by itself; the count no longer holds it.
  EXPECT_TRUE(wait_for([] { return rtsp_stream::session_count() == 0; }));
  EXPECT_TRUE(logs_.contains("Event timeout: player-3"));
}

TEST_F(StreamSession, PendingLaunchSession) {
  auto launch = make_launch(4, "CERT-B");
  ASSERT_TRUE(rtsp_stream::launch_session_raise(launch));
  rtsp_stream::launch_session_clear(99);
  EXPECT_TRUE(logs_.contains("Attempted to clear unexpected session: 99 vs 4"));
  rtsp_stream::update_permissions_by_cert("CERT-B", 0x18);
  EXPECT_TRUE(wait_for([&] { return launch->permissions == 0x18u; }));
  rtsp_stream::terminate_sessions(); // leaves the pending launch session
  EXPECT_FALSE(rtsp_stream::launch_session_raise(make_launch(5)));
  EXPECT_EQ(rtsp_stream::terminate_sessions_by_cert("CERT-B"), 0);
  // Dropped on the I/O thread: a new one can be raised.
  EXPECT_TRUE(wait_for([&] { return rtsp_stream::launch_session_raise(make_launch(6)); }));

  // Without the lease the launch session is refused and ANNOUNCE answers 503.
  rtsp_stream::launch_session_clear(6);
  app_lease::lease().end(*lease_id_, app_lease::end_reason_e::released);
  heartbeat_.request_stop();
  heartbeat_.join();
  lease_id_.reset();
  EXPECT_FALSE(rtsp_stream::launch_session_raise(make_launch(7)));
  EXPECT_TRUE(logs_.contains("Discarding launch session: Kestrove isn't open on the host PC."));
}

} // namespace

namespace {

TEST(StreamInfo, ReportsTheStoredBudgetPlan) {
  stream::session_t session;
  auto& v = session.config.video;
  v.width = 1920;
  v.height = 1080;
  v.framerate = 60;
  v.video_format = 1;
  v.bitrate = 20000;

  auto info = stream::session::stream_info(session);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.fps, 60);
  EXPECT_EQ(info.video_format, 1);
  EXPECT_EQ(info.bitrate_kbps, 20000);
  EXPECT_EQ(info.goal, "");
  EXPECT_EQ(info.limit, "");
  EXPECT_EQ(info.target.height, 0);
  EXPECT_EQ(info.target.fps, 0);
  EXPECT_EQ(info.target.kbps, 0);
  EXPECT_FALSE(info.loss_percent);
  EXPECT_FALSE(info.encode_time);
  EXPECT_FALSE(info.sent_kbps);

  struct case_t {
    stream_budget::limit_e limit;
    const char* name;
  };
  const case_t cases[] = {{stream_budget::limit_e::pc_upload, "pc_upload"},
                          {stream_budget::limit_e::host, "host"},
                          {stream_budget::limit_e::auto_internet, "auto_internet"},
                          {stream_budget::limit_e::none, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.limit));
    {
      std::lock_guard lg{session.budget.mutex};
      stream_budget::plan_t plan;
      plan.encoder_cap_kbps = 6500;
      plan.target = {720, 30, 6000};
      plan.rung = {540, 30, 3000};
      plan.limit = c.limit;
      session.budget.plan = plan;
      session.budget.goal_name = "balanced";
    }
    info = stream::session::stream_info(session);
    EXPECT_EQ(info.goal, "balanced");
    EXPECT_EQ(info.target.height, 720);
    EXPECT_EQ(info.target.fps, 30);
    EXPECT_EQ(info.target.kbps, 6000);
    EXPECT_EQ(info.limit, c.name);
  }

  session.media_counters.loss_permille = 25;
  session.media_counters.encode_time_us = 4500;
  session.media_counters.sent_kbps = 5800;
  info = stream::session::stream_info(session);
  EXPECT_EQ(info.loss_percent, 2.5);
  EXPECT_EQ(info.encode_time, 4.5);
  EXPECT_EQ(info.sent_kbps, 5800);
}

// A session joins the coach only with the coach capability, as a capable participant that
// may mark once it holds both marking permissions, and leaves when its member ends.
TEST(StreamCoach, MemberJoinsWithTheCoachCapability) {
  coach::install_service();
  stream::session_t session;
  session.mail = std::make_shared<safe::mail_raw_t>();
  session.input_identity = "sofa-1";
  session.permissions = 0x300;
  stream::session::join_coach(session);
  EXPECT_FALSE(session.coach_joined); // without the coach capability
  EXPECT_FALSE(session.coach_member.identity());

  session.agreed_caps = 0x200;
  stream::session::join_coach(session);
  ASSERT_TRUE(session.coach_joined);
  const auto identity = session.coach_member.identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->key, "player:sofa-1");
  EXPECT_TRUE(identity->allowed);
  EXPECT_TRUE(identity->capable);
  EXPECT_TRUE(coach::person("player:sofa-1"));

  session.coach_member.end();
  EXPECT_FALSE(session.coach_member.identity());
  EXPECT_FALSE(coach::person("player:sofa-1"));
}

TEST(StreamControl, IntervalAndAnchor) {
  EXPECT_EQ(stream::control_interval(false, false), 150);
  EXPECT_EQ(stream::control_interval(true, false), 4);
  EXPECT_EQ(stream::control_interval(false, true), 4);
  struct case_t {
    bool lease;
    int app;
    bool hosting;
    bool anchored;
  };
  const case_t cases[] = {
      {true, 1234, false, true},  {true, 0, true, true},    {true, 0, false, false},
      {false, 1234, true, false}, {true, -1, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream::streams_anchored(c.lease, c.app, c.hosting), c.anchored)
        << c.lease << " " << c.app << " " << c.hosting;
  }
}

} // namespace
