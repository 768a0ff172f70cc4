// The presence lease: ids, expiry at exactly 3 seconds, heartbeats and ends of old ids,
// and that a newer lease is not present until the end of the old one has finished.
#include <future>

#include <gtest/gtest.h>

#include "app_lease/app_lease.h"
#include "net/webrtc_transport.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_service_state.h"
#include "testing/log_capture.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"

namespace {

using app_lease::clock;
using app_lease::end_reason_e;
using namespace std::chrono_literals;

struct recorded_t {
  std::vector<end_reason_e> reasons;
  void attach(app_lease::lease_t& lease) {
    lease.set_listener([this](end_reason_e r) { reasons.push_back(r); });
  }
};

TEST(app_lease, ids_grow_and_stale_leases_are_taken_over) {
  app_lease::lease_t lease;
  recorded_t ends;
  ends.attach(lease);
  const clock::time_point t0{10s};
  EXPECT_FALSE(lease.held(t0));
  EXPECT_EQ(lease.acquire(t0), 1u);
  EXPECT_EQ(lease.acquire(t0 + 2900ms), std::nullopt);
  EXPECT_TRUE(ends.reasons.empty());
  EXPECT_EQ(lease.acquire(t0 + 3100ms), 2u);
  EXPECT_EQ(ends.reasons, std::vector{end_reason_e::timed_out});
  EXPECT_TRUE(lease.holds(2));
  // Old ids change nothing, even while a newer lease is held.
  EXPECT_FALSE(lease.heartbeat(1, t0 + 3200ms));
  EXPECT_FALSE(lease.end(1, end_reason_e::released));
  EXPECT_EQ(ends.reasons.size(), 1u);
  EXPECT_TRUE(lease.end(2, end_reason_e::released));
  EXPECT_EQ(lease.acquire(t0 + 4s), 3u);
}

TEST(app_lease, expiry_is_after_exactly_three_seconds) {
  app_lease::lease_t lease;
  recorded_t ends;
  ends.attach(lease);
  const clock::time_point t0{1s};
  const auto id = *lease.acquire(t0);
  EXPECT_TRUE(lease.heartbeat(id, t0 + 3s));
  EXPECT_TRUE(lease.held(t0 + 6s));
  EXPECT_FALSE(lease.expire(t0 + 6s));
  EXPECT_FALSE(lease.heartbeat(id, t0 + 6s + 1ns));
  EXPECT_EQ(ends.reasons, std::vector{end_reason_e::timed_out});
  EXPECT_FALSE(lease.holds(id));
  EXPECT_FALSE(lease.end_any(end_reason_e::shutdown));
  EXPECT_EQ(ends.reasons.size(), 1u);

  const auto next = *lease.acquire(t0 + 10s);
  EXPECT_FALSE(lease.expire(t0 + 13s));
  EXPECT_TRUE(lease.expire(t0 + 13s + 1ns));
  EXPECT_FALSE(lease.holds(next));
  EXPECT_TRUE(*lease.acquire(t0 + 14s) > next);
  EXPECT_TRUE(lease.end_any(end_reason_e::shutdown));
  EXPECT_EQ(ends.reasons.back(), end_reason_e::shutdown);
}

TEST(app_lease, a_new_lease_is_not_present_until_the_old_end_is_done) {
  app_lease::lease_t lease;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  lease.set_listener([&](end_reason_e) {
    entered.set_value();
    released.wait();
  });
  const auto now = clock::now();
  lease.acquire(now - 10s);
  // The old lease is stale; taking it over runs its end on this other thread.
  auto taker = std::async(std::launch::async, [&] { return lease.acquire(now); });
  entered.get_future().wait();
  EXPECT_TRUE(lease.holds(2));
  EXPECT_FALSE(lease.held(now)) << "streams of the new lease could start and then be ended";
  release.set_value();
  EXPECT_EQ(taker.get(), 2u);
  EXPECT_TRUE(lease.held(now));
  // A guard taken by whoever finishes the end elsewhere keeps presence off as long.
  {
    auto guard = lease.hold_ending();
    EXPECT_FALSE(lease.held(now));
  }
  EXPECT_TRUE(lease.held(now));
}

TEST(app_lease, process_lease_presence_follows_the_clock) {
  auto& lease = app_lease::lease();
  lease.end_any(end_reason_e::released);
  EXPECT_FALSE(app_lease::present());
  lease.acquire(clock::now() - 2900ms);
  EXPECT_TRUE(app_lease::present());
  lease.end_any(end_reason_e::released);
  lease.acquire(clock::now() - 3100ms);
  EXPECT_FALSE(app_lease::present()) << "stale, though nothing expired it yet";
  lease.end_any(end_reason_e::released);
  EXPECT_EQ(app_lease::to_string(end_reason_e::timed_out), "timed_out");
}

TEST(app_lease, the_end_of_the_lease_ends_the_hosts_own_recording) {
  auto& rewind = rewind_track::service();
  std::uint32_t epoch = 0;
  {
    std::lock_guard lg{rewind.mutex};
    rewind.own_recording = true;
    epoch = rewind.epoch;
  }
  ASSERT_EQ(rewind_track::own_recording_json()["enabled"], true);
  app_lease::end_streaming(end_reason_e::released);
  EXPECT_EQ(rewind_track::own_recording_json()["enabled"], false);
  std::lock_guard lg{rewind.mutex};
  EXPECT_FALSE(rewind.own_recording);
  EXPECT_EQ(rewind.epoch, epoch + 1) << "the recording starts over";
}

TEST(app_lease, the_end_of_the_lease_ends_every_browser_viewer) {
  auto& manager = webrtc_viewer::manager();
  for (const auto* address : {"198.51.100.30", "198.51.100.31"}) {
    auto viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.id = std::string(32, address[12]);
    viewer->guest.address = address;
    std::lock_guard lg{manager.mutex};
    manager.viewers.emplace(viewer->guest.id, viewer);
  }
  test::log_capture_t logs;
  app_lease::end_streaming(end_reason_e::released);
  logs.stop();
  EXPECT_EQ(logs.count_exact(::info.severity, "App lease: 2 browser viewers ended"), 1);
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [198.51.100.31]: disconnected"), 1);
  std::lock_guard lg{manager.mutex};
  EXPECT_TRUE(manager.viewers.empty());
}

TEST(app_lease, upgrade_checks) {
  struct case_t {
    const char* name;
    std::string path = "/api/app/lease", method = "GET", upgrade = "websocket", version = "13",
                key = "dGhlIHNhbXBsZSBub25jZQ==", protocols = "chat, tallowfen-app-lease";
    bool origin = false;
    std::string remote = "127.0.0.1", token = "";
    int expected = 401;
  };
  auto c = [](const char* name, auto edit, int expected) {
    case_t value;
    value.name = name;
    edit(value);
    value.expected = expected;
    return value;
  };
  const std::vector<case_t> cases{
      c(
          "trailing slash", [](case_t& v) { v.path += "/"; }, 404),
      c(
          "longer path", [](case_t& v) { v.path += "2"; }, 404),
      c(
          "post", [](case_t& v) { v.method = "POST"; }, 400),
      c(
          "upgrade list", [](case_t& v) { v.upgrade = "websocket, h2c"; }, 400),
      c(
          "version", [](case_t& v) { v.version = "8"; }, 400),
      c(
          "no key", [](case_t& v) { v.key.clear(); }, 400),
      c(
          "protocol case", [](case_t& v) { v.protocols = "Tallowfen-App-Lease"; }, 400),
      c(
          "protocol with tab", [](case_t& v) { v.protocols = "chat,\ttallowfen-app-lease"; }, 400),
      c(
          "browser", [](case_t& v) { v.origin = true; }, 403),
      c(
          "remote", [](case_t& v) { v.remote = "192.168.1.5"; }, 403),
      c(
          "upgrade in other case, no token", [](case_t& v) { v.upgrade = "WebSocket"; }, 401),
  };
  for (const auto& v : cases) {
    EXPECT_EQ(app_lease::check_upgrade(v.method, v.path, v.upgrade, v.version, v.key, v.protocols,
                                       v.origin, v.remote, v.token),
              v.expected)
        << v.name;
  }
}

// --- WebSocket framing -----------------------------------------------------------------

namespace ws = webrtc_transport;

std::string masked(std::uint8_t first, std::string_view payload, bool mask = true) {
  std::string out;
  out += static_cast<char>(first);
  const std::uint8_t bit = mask ? 0x80 : 0;
  if (payload.size() < 126) {
    out += static_cast<char>(bit | payload.size());
  } else {
    out += static_cast<char>(bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (mask) {
    out.append(key, 4);
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0));
  }
  return out;
}

TEST(websocket_frames, accept_key_and_server_frames) {
  EXPECT_EQ(ws::websocket_accept_key(" dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(ws::encode_frame(ws::opcode_e::ping, ""), std::string("\x89\x00", 2));
  const auto mid = ws::encode_frame(ws::opcode_e::text, std::string(300, 'a'));
  EXPECT_EQ(mid.substr(0, 4), std::string("\x81\x7e\x01\x2c", 4));
  const auto big = ws::encode_frame(ws::opcode_e::binary, std::string(70000, 'a'));
  EXPECT_EQ(big.substr(0, 10), std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
  EXPECT_EQ(ws::close_payload(4408, "no heartbeat"), std::string("\x11\x38no heartbeat", 14));
  // 122 ASCII bytes and a two-byte letter: the letter would be split at 123, so it goes.
  const auto cut = ws::close_payload(1000, std::string(122, 'x') + "\xC3\xA9");
  EXPECT_EQ(cut.size(), 2u + 122u);
}

TEST(websocket_frames, client_frame_parsing) {
  ws::frame_t frame;
  std::size_t used = 0;
  const auto hello = masked(0x81, "hi");
  ASSERT_EQ(ws::parse_client_frame(hello + "rest", 1024, frame, used), ws::parse_complete);
  EXPECT_EQ(frame.payload, "hi");
  EXPECT_EQ(frame.opcode, 1);
  EXPECT_TRUE(frame.final);
  EXPECT_EQ(used, hello.size());
  const std::vector<std::pair<std::string, int>> cases{
      {"", ws::parse_incomplete},
      {hello.substr(0, 5), ws::parse_incomplete},
      {masked(0x81, std::string(200, 'a')).substr(0, 3), ws::parse_incomplete},
      {masked(0xC1, "x"), ws::parse_error},                    // reserved bit
      {masked(0x81, "x", false), ws::parse_error},             // unmasked
      {masked(0x81, std::string(1025, 'a')), ws::parse_error}, // too long
      {masked(0x09, "x"), ws::parse_error},                    // fragmented ping
      {masked(0x89, std::string(126, 'a')), ws::parse_error},  // long ping
      {masked(0x81, std::string(1024, 'a')), ws::parse_complete},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(ws::parse_client_frame(bytes, 1024, frame, used), expected) << bytes.size();
  }
}

} // namespace
