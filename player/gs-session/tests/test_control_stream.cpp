// The control stream against a fake host on Debian's libenet: the host's requests reaching
// the listener, its termination notice, what is logged and dropped, and the disconnect
// intercept; and the video feedback's connection status and invalidation queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_fakes.h"
#include "control_host.h"
#include "eventually.h"
#include "gs_session/control.h"
#include "gs_session/control_envelope.h"
#include "../src/control_internal.h" // the host's socket, to aim the forged datagram at

using namespace gs_session;
using namespace gs_session::control;
using namespace std::chrono_literals;

namespace {

const crypto::Key key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Records the host's requests as text, in delivery order.
class request_listener_t : public test::stage_listener_t {
public:
  void rumble(std::uint16_t c, std::uint16_t low, std::uint16_t high) override {
    add("rumble " + std::to_string(c) + " " + std::to_string(low) + " " + std::to_string(high));
  }
  void rumble_triggers(std::uint16_t c, std::uint16_t l, std::uint16_t r) override {
    add("triggers " + std::to_string(c) + " " + std::to_string(l) + " " + std::to_string(r));
  }
  void set_motion_event_state(std::uint16_t c, std::uint8_t type, std::uint16_t hz) override {
    add("motion " + std::to_string(c) + " " + std::to_string(type) + " " + std::to_string(hz));
  }
  void set_controller_led(std::uint16_t c, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b) override {
    add("led " + std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(g) + " " +
        std::to_string(b));
  }
  void set_adaptive_triggers(std::uint16_t c, std::uint8_t flags, std::uint8_t, std::uint8_t,
                             const std::array<std::uint8_t, 10>& left,
                             const std::array<std::uint8_t, 10>&) override {
    add("adaptive " + std::to_string(c) + " " + std::to_string(flags) + " " +
        std::to_string(left[0]));
  }
  void set_hdr_mode(bool on) override { add(std::string{"hdr "} + (on ? "on" : "off")); }
  void connection_status_update(listener::ConnectionStatus s) override {
    add("status " + std::to_string(static_cast<int>(s)));
  }
  void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> p) override {
    add("message " + std::to_string(type) + " " + std::to_string(p.size()));
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock{m_};
    return requests_;
  }

private:
  void add(std::string s) {
    std::lock_guard lock{m_};
    requests_.push_back(std::move(s));
  }
  mutable std::mutex m_;
  std::vector<std::string> requests_;
};

using tf::testsupport::eventually;

struct stream_t {
  std::shared_ptr<request_listener_t> listener = std::make_shared<request_listener_t>();
  std::shared_ptr<listener::Callbacks> callbacks = std::make_shared<listener::Callbacks>(
      listener, std::make_shared<std::atomic<bool>>(false));
  std::shared_ptr<tallowfen::TallowfenSession> session;
  std::optional<ControlStream> stream;

  stream_t(std::uint16_t port, const char* version = "7.1.431.-1", bool invalidation = false) {
    tallowfen::TallowfenConfig config;
    config.mode = 2;
    config.host_capabilities = 0x651;
    config.client_capabilities = 0x7D9;
    session = std::make_shared<tallowfen::TallowfenSession>(config);
    ControlSettings s;
    s.version = config::extract_version_quad_from_string(version);
    s.remote = platform::SocketAddr{*platform::IpAddr::parse("127.0.0.1"), port};
    s.control_port = port;
    s.connect_data = 77;
    s.key = key;
    s.encryption_features = 1;
    s.reference_frame_invalidation = invalidation;
    stream.emplace(ControlStream::initialize(s, callbacks, session));
  }
  std::string log() const { return listener->log(); }
  std::vector<std::string> terminations() const {
    std::vector<std::string> out;
    for (const auto& c : listener->calls()) {
      if (c.starts_with("terminated")) {
        out.push_back(c);
      }
    }
    return out;
  }
};

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) {
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

} // namespace

TEST(ControlStreamHost, RequestsReachTheListenerMergedInOrder) {
  test::control_host_t host{key};
  ASSERT_NE(host.port(), 0);
  stream_t s{host.port()};
  ASSERT_EQ(s.stream->start(), 0) << s.log();
  // The host's thread records the connect event; the stream's start may return before it does.
  EXPECT_TRUE(tf::testsupport::eventually([&] { return host.connect_data() != 0; }));
  EXPECT_EQ(host.connect_data(), 77u);
  ASSERT_TRUE(host.wait_for([](const auto& p) { return p.size() >= 2; }));
  EXPECT_EQ(host.packets()[0].type, 0x0302);
  EXPECT_EQ(host.packets()[1].type, 0x0307);

  host.send_message(0x010B, bytes({0, 0, 0, 0, 1, 0, 0x10, 0, 0x20, 0}));
  host.send_message(0x5500, bytes({2, 0, 3, 0, 4, 0}));
  host.send_message(0x5501, bytes({1, 0, 200, 0, 2}));
  host.send_message(0x5502, bytes({1, 0, 255, 128, 1}));
  host.send_message(0x5503, bytes({0, 0, 7, 1, 2, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<std::uint8_t> hdr{1};
  for (int i = 0; i < 26; ++i) {
    hdr.push_back(static_cast<std::uint8_t>(i));
  }
  host.send_message(0x010E, hdr);
  ASSERT_TRUE(eventually([&] { return s.listener->requests().size() >= 6; }))
      << s.log();
  EXPECT_EQ(s.listener->requests(),
            (std::vector<std::string>{"rumble 1 16 32", "triggers 2 3 4", "motion 1 2 200",
                                      "led 1 255 128 1", "adaptive 0 7 9", "hdr on"}));
  ASSERT_TRUE(s.stream->handle().hdr_metadata());
  EXPECT_EQ(s.stream->handle().hdr_metadata()->display_primaries[0].x, 0x0100);

  // Dropped with their lines; the stream goes on.
  host.send(bytes({5}));
  host.send(bytes({0x0B, 0x01, 0, 0}));
  host.send(bytes({1, 0, 0, 0}));
  auto forged = *encrypt_control_message(50, 0x010B, bytes({0, 0, 0, 0, 9, 0, 1, 0, 1, 0}),
                                         crypto::Key{}, 1, Direction::Host);
  host.send(forged);
  ASSERT_TRUE(eventually([&] {
    return s.log().find("Failed to decrypt control packet of size 38\n") != std::string::npos;
  })) << s.log();
  const auto log = s.log();
  EXPECT_NE(log.find("Discarding runt control packet: 1 < 2\n"), std::string::npos);
  EXPECT_NE(log.find("Discarding unencrypted packet on encrypted control stream: 010b\n"),
            std::string::npos);
  EXPECT_NE(log.find("Discarding runt encrypted control packet: 4 < 8\n"), std::string::npos);

  // The engine's budget reaches the session; another extension message the listener.
  std::vector<std::uint8_t> budget{1, 2, 2, 0, 0x10, 0x27, 0, 0, 0xD0, 2, 60, 0};
  budget.resize(20);
  host.send_message(0x5603, budget);
  host.send_message(0x5604, bytes({1, 3}));
  // Frame statistics (the engine sends none yet): kept as the host's timing.
  std::vector<std::uint8_t> stats{1, 0, 0x2C, 0x01, 0x88, 0x13, 0, 0};
  stats.resize(40, 0);
  stats[8] = 100;
  host.send_message(0x5632, stats);
  ASSERT_TRUE(eventually([&] { return s.session->budget().has_value(); }));
  EXPECT_EQ(s.session->budget()->max_kbps, 10000u);
  EXPECT_EQ(s.session->budget()->height, 720);
  ASSERT_TRUE(eventually([&] { return s.listener->requests().size() >= 7; }));
  EXPECT_EQ(s.listener->requests().back(), "message 22020 2");
  ASSERT_TRUE(eventually([&] { return s.session->host_timing().has_value(); }));
  EXPECT_EQ(s.session->host_timing()->frame_count, 300);
  EXPECT_EQ(s.session->host_timing()->period_ms, 5000u);
  EXPECT_EQ(s.session->host_timing()->average_us[0], 100u);

  // The host's termination notice: one report with the code, the peer let go.
  host.send_message(0x0109, bytes({0x80, 0x0E, 0x93, 0x02}));
  ASSERT_TRUE(eventually([&] { return !s.terminations().empty(); })) << s.log();
  EXPECT_NE(s.log().find("Server notified termination reason: 0x800e9302\n"), std::string::npos);
  s.stream->stop();
  EXPECT_EQ(s.terminations(), (std::vector<std::string>{"terminated -103"}));
}

TEST(ControlStreamHost, AFullRequestQueueLosesTheNewest) {
  test::control_host_t host{key};
  stream_t s{host.port()};
  // A listener that holds up the first delivery: the rest queue behind it.
  std::atomic<bool> release{false};
  struct slow_t : request_listener_t {
    std::atomic<bool>* release;
    void set_motion_event_state(std::uint16_t, std::uint8_t, std::uint16_t) override {
      while (!release->load()) {
        std::this_thread::sleep_for(1ms);
      }
    }
  };
  auto slow = std::make_shared<slow_t>();
  slow->release = &release;
  s.listener = slow;
  s.callbacks = std::make_shared<listener::Callbacks>(slow, std::make_shared<std::atomic<bool>>(false));
  ControlSettings settings = s.stream->shared()->settings();
  s.stream.reset();
  s.stream.emplace(ControlStream::initialize(settings, s.callbacks, s.session));
  ASSERT_EQ(s.stream->start(), 0) << s.log();
  // The host drops what it is asked to send before it has seen the player connect.
  ASSERT_TRUE(eventually([&] { return host.connected(); })) << s.log();
  // Motion states are never merged: one held by the listener, 30 queued, the 32nd lost.
  for (int i = 0; i < 32; ++i) {
    host.send_message(0x5501, bytes({i, 0, 10, 0, 1}));
  }
  EXPECT_TRUE(eventually([&] {
    return s.log().find("Failed to queue async callback: 2\n") != std::string::npos;
  })) << s.log();
  release = true;
  s.stream->stop();
}

// The 100 ms the intercept holds the host's DISCONNECT, the 1000 ms given to its repeat and the
// 2000 ms our stop gives the vanished host to answer ours, on a virtual clock: each wait's first
// reading sets its end, each empty service step of at most 100 ms reads it again.
TEST(ControlStreamHost, ALoneDisconnectIsHeldThenTimesOut) {
  struct virtual_clock_t {
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> ms{0};
    std::atomic<int> readings{0};
    std::atomic<bool> released{false}; // real time again, for a stop after a failed step
  } clock;
  test::control_host_t host{key};
  stream_t s{host.port()};
  ControlSettings settings = s.stream->shared()->settings();
  settings.now = [&clock] {
    ++clock.readings;
    return clock.released.load() ? std::chrono::steady_clock::now()
                                 : clock.origin + std::chrono::milliseconds{clock.ms.load()};
  };
  s.stream.reset();
  s.stream.emplace(ControlStream::initialize(settings, s.callbacks, s.session));
  std::future<void> stopped;
  struct release_t {
    virtual_clock_t& clock;
    ~release_t() { clock.released = true; }
  } release{clock};
  const auto read_again = [&] {
    const int seen = clock.readings.load();
    return eventually([&] { return clock.readings.load() >= seen + 2; });
  };
  auto& shared = *s.stream->shared();
  ASSERT_EQ(s.stream->start(), 0) << s.log();
  ASSERT_TRUE(host.wait_for([](const auto& p) { return p.size() >= 2; }));
  host.disconnect_and_vanish();
  ASSERT_TRUE(eventually([&] { return clock.readings.load() > 0; })) << s.log();
  clock.ms = 99;
  ASSERT_TRUE(read_again());
  EXPECT_TRUE(shared.intercept_installed.load()) << "held for 100 ms";
  clock.ms = 100;
  ASSERT_TRUE(eventually([&] { return !shared.intercept_installed.load(); })) << s.log();
  ASSERT_TRUE(read_again());
  clock.ms = 1099;
  ASSERT_TRUE(read_again());
  EXPECT_TRUE(s.terminations().empty()) << "its repeat is waited for 1000 ms";
  clock.ms = 1100;
  ASSERT_TRUE(eventually([&] { return !s.terminations().empty(); }, 5s)) << s.log();
  const auto log = s.log();
  const auto pending = log.find("ENet disconnect event pending\n");
  ASSERT_NE(pending, std::string::npos) << log;
  EXPECT_EQ(log.find("ENet disconnect event pending\n", pending + 1), std::string::npos);
  EXPECT_NE(log.find("Disconnect event timeout expired\n"), std::string::npos) << log;
  EXPECT_EQ(s.terminations(), (std::vector<std::string>{"terminated -1"}));

  const int before_stop = clock.readings.load();
  stopped = std::async(std::launch::async, [&] { s.stream->stop(); });
  ASSERT_TRUE(eventually([&] { return clock.readings.load() >= before_stop + 2; }));
  clock.ms = 3099;
  ASSERT_TRUE(read_again());
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout) << "before 2000 ms";
  clock.ms = 3100;
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

TEST(ControlStreamHost, TheInterruptedFlagEndsTheConnectWait) {
  // A bound port that never answers; the flag ends the wait within one 100 ms step.
  test::control_host_t host{key};
  const auto port = host.port();
  host.disconnect_and_vanish(); // gone before anyone connects
  std::this_thread::sleep_for(50ms);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  stream_t s{port};
  std::thread interrupt{[&] {
    std::this_thread::sleep_for(300ms);
    s.callbacks->set_interrupted();
  }};
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stream->start(), -1);
  interrupt.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "within a step of the flag";
  EXPECT_NE(s.log().find("Failed to establish ENet connection on UDP port " +
                         std::to_string(port) + ": error -1\n"),
            std::string::npos)
      << s.log();
  s.stream->stop();
  ::close(fd);
}

TEST(ControlFeedback, ConnectionStatusByInterval) {
  stream_t s{1};
  auto& shared = *s.stream->shared();
  std::uint64_t now = 1000;
  shared.now_ms = [&] { return now; };
  std::uint32_t frame = 0;
  // Frames advance by `total` within an interval of which `good` completed; a frame seen
  // 3000 ms after the interval's start closes it.
  auto interval = [&](std::uint32_t good, std::uint32_t total) {
    now += 1000;
    shared.saw_frame(frame += total);
    for (std::uint32_t i = 0; i < good; ++i) {
      shared.received_complete_frame(frame, false);
    }
    now += 2000;
    shared.saw_frame(frame);
  };
  shared.saw_frame(++frame); // the first frame
  now += 2999;
  shared.saw_frame(frame += 500); // in the grace period: nothing counted
  now += 1;
  shared.saw_frame(frame); // the first interval starts here, empty
  interval(70, 100);            // loss 30: poor
  interval(95, 100);            // loss 5: okay
  interval(80, 100);            // loss 20 once: still okay
  interval(80, 100);            // twice: poor
  interval(94, 100);            // loss 6: still poor
  interval(0, 0); // nothing counted: nothing changes
  interval(95, 100);
  EXPECT_EQ(s.listener->requests(),
            (std::vector<std::string>{"status 1", "status 0", "status 1", "status 0"}));
}

TEST(ControlFeedback, InvalidationFallsBackToAKeyFrameWhenFull) {
  stream_t s{1, "7.1.431.-1", true};
  auto& shared = *s.stream->shared();
  for (std::uint32_t i = 0; i < 20; ++i) {
    shared.frame_loss(i, i);
  }
  EXPECT_EQ(s.log(), "");
  shared.frame_loss(20, 20);
  EXPECT_EQ(s.log(), "RFI range list reached maximum size limit\n");
  EXPECT_TRUE(shared.ref_frame_queue.flush().empty()) << "the key frame supersedes them";

  // Without invalidation every loss is a key-frame request; FEC reports only for the engine.
  stream_t plain{1, "7.1.431.0"};
  auto& p = *plain.stream->shared();
  p.frame_loss(3, 4);
  EXPECT_TRUE(p.ref_frame_queue.flush().empty());
  p.received_complete_frame(9, true);
  EXPECT_TRUE(p.ref_frame_queue.flush().empty()) << "no LTR acknowledgement";
  p.frame_fec_status({});
  EXPECT_TRUE(p.fec_status_queue.flush().empty());
  EXPECT_EQ(p.host_to_local_us(5000), 0u) << "no clock offset yet";
}

// The sender threads against the fake host: pings and FEC reports on channel 0, invalidations
// queued together merged into one request after the LTR acknowledgement among them, and a
// key-frame request on channel 1.
TEST(ControlStreamHost, SenderThreadsPingReportInvalidateAndAskForKeyFrames) {
  test::control_host_t host{key};
  stream_t s{host.port(), "7.1.431.-1", true};
  auto& shared = *s.stream->shared();
  shared.frame_loss(5, 7);
  shared.frame_loss(8, 9);
  shared.received_complete_frame(4, true);
  shared.frame_loss(10, 12);
  gs_video::wire::FrameFecStatus fec{};
  fec.frame_number = 0x01020304;
  fec.data_packets = 10;
  fec.last_block = 2;
  fec.data_packets_received = 8;
  shared.frame_fec_status(fec);
  ASSERT_EQ(s.stream->start(), 0) << s.log();

  ASSERT_TRUE(host.wait_for([](const auto& packets) {
    return std::count_if(packets.begin(), packets.end(),
                         [](const auto& p) { return p.type == 0x0200; }) >= 3;
  })) << s.log();
  const auto pings = host.of_type(0x0200);
  EXPECT_EQ(pings[0].payload, bytes({4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pings[0].channel, 0);
  const auto reports = host.of_type(0x5502);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].payload.size(), 21u);
  EXPECT_EQ(std::vector<std::uint8_t>(reports[0].payload.begin(), reports[0].payload.begin() + 4),
            bytes({1, 2, 3, 4}))
      << "big-endian";
  EXPECT_EQ(reports[0].payload[11], 10);
  EXPECT_EQ(reports[0].payload[15], 8);
  EXPECT_EQ(reports[0].payload[20], 2);

  ASSERT_TRUE(host.wait_for([](const auto& packets) {
    return std::any_of(packets.begin(), packets.end(), [](const auto& p) { return p.type == 0x0301; });
  })) << s.log();
  const auto acks = host.of_type(0x0350);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].payload, bytes({4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(acks[0].channel, 1);
  const auto invalidations = host.of_type(0x0301);
  ASSERT_EQ(invalidations.size(), 1u) << "one request for the whole range";
  EXPECT_EQ(invalidations[0].channel, 1);
  std::vector<std::uint8_t> range(24, 0);
  range[0] = 5;
  range[8] = 12;
  EXPECT_EQ(invalidations[0].payload, range);
  EXPECT_NE(s.log().find("Invalidate reference frame request sent (5 to 12)\n"),
            std::string::npos);
  const auto packets = host.packets();
  const auto ack_at = std::find_if(packets.begin(), packets.end(),
                                   [](const auto& p) { return p.type == 0x0350; });
  const auto range_at = std::find_if(packets.begin(), packets.end(),
                                     [](const auto& p) { return p.type == 0x0301; });
  EXPECT_LT(ack_at, range_at) << "the acknowledgement first";

  // The key-frame request of the encrypted table is type 0 with its fixed payload.
  const auto before = host.of_type(0x0302).size();
  s.stream->handle().request_idr_frame();
  ASSERT_TRUE(host.wait_for([&](const auto&) { return host.of_type(0x0302).size() > before; }));
  EXPECT_EQ(host.of_type(0x0302).back().payload, bytes({0, 0}));
  EXPECT_EQ(host.of_type(0x0302).back().channel, 1);
  EXPECT_TRUE(eventually(
      [&] { return s.log().find("IDR frame request sent\n") != std::string::npos; }));

  s.stream->stop();
  EXPECT_TRUE(host.wait_for([&](const auto&) { return host.saw_disconnect(); }))
      << "a graceful disconnect";
  EXPECT_TRUE(s.terminations().empty());
}

// A forged 12-byte DISCONNECT from another address is not the host's: it is not held as a
// pending disconnect, normal processing drops it, and the stream goes on.
TEST(ControlStreamHost, AForgedDisconnectFromElsewhereDoesNotEndTheStream) {
  test::control_host_t host{key};
  stream_t s{host.port()};
  ASSERT_EQ(s.stream->start(), 0) << s.log();
  sockaddr_in player{};
  socklen_t length = sizeof player;
  {
    auto& shared = *s.stream->shared();
    std::lock_guard lock{shared.enet_mutex};
    ASSERT_EQ(::getsockname(shared.enet->host->socket_fd(), reinterpret_cast<sockaddr*>(&player),
                            &length),
              0);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in elsewhere{};
  elsewhere.sin_family = AF_INET;
  elsewhere.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
  player.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Peer 0, session 0, with a sent time; a reliable DISCONNECT (command 4) with data 0.
  for (std::uint8_t session = 0; session < 4; ++session) {
    const std::uint8_t forged[12] = {static_cast<std::uint8_t>(0x80 | (session << 4)), 0, 0, 1,
                                     0x84, 0xFF, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(::sendto(fd, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&player),
                       sizeof player),
              12);
  }
  ::close(fd);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.log().find("ENet disconnect event pending"), std::string::npos) << s.log();
  EXPECT_TRUE(s.terminations().empty()) << s.log();
  // Still up: a request after it arrives.
  host.send_message(0x010B, bytes({0, 0, 0, 0, 3, 0, 1, 0, 2, 0}));
  EXPECT_TRUE(eventually([&] { return !s.listener->requests().empty(); })) << s.log();
  s.stream->stop();
}
