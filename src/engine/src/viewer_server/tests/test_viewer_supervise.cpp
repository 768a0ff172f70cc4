// The supervision cycle on viewers admitted as browsers are, told fake steady-clock times and
// given fake peer-connection states: every drop reason in its order, the waits before a timeout
// and a lost connection, ends asked for before a viewer is live, hosting switched off, a guest's
// reconnection, the statistics line, rights following the app gate, and the encoder re-probe.
// The wait between cycles ends on a notification. Viewers on a WebSocket session (over a
// loopback browser) end by its flags, start on tcp or their sidecar's path and report their
// kind, round trip and dropped frames.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "eventually.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest/webrtc_invites.h"
#include "testing/log_capture.h"
#include "video/video_probe.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_server/tests/ws_loopback.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_input/viewer_input.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"
#include "viewer_supervision/viewer_supervise.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer/webrtc_bitrate_rtcp.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using viewer_rtc::state_e;
using viewer_test::host_fixture_t;
using viewer_test::invite_t;
using webrtc_viewer::viewer_t;

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

// The adaptive bitrate switch set for one case, and put back after it.
class adaptive_bitrate_t {
public:
  explicit adaptive_bitrate_t(bool on) { config::webrtc.webrtc_adaptive_bitrate = on; }
  ~adaptive_bitrate_t() { config::webrtc.webrtc_adaptive_bitrate = saved_; }
  adaptive_bitrate_t(const adaptive_bitrate_t&) = delete;
  adaptive_bitrate_t& operator=(const adaptive_bitrate_t&) = delete;

private:
  bool saved_ = config::webrtc.webrtc_adaptive_bitrate;
};

class viewer_supervise : public host_fixture_t {
protected:
  void TearDown() override {
    webrtc_viewer::app_gate_open().store(true);
    host_fixture_t::TearDown();
    // After every viewer has ended: the sessions must not outlive their servers.
    browsers_.clear();
  }

  // A loopback browser whose session, not started yet, the viewer now holds.
  viewer_test::ws_loopback_t& give_session(viewer_t& viewer, bool webtransport) {
    browsers_.push_back(std::make_unique<viewer_test::ws_loopback_t>());
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    viewer.supervision.ws = browsers_.back()->session();
    viewer.supervision.webtransport = webtransport;
    return *browsers_.back();
  }

  std::vector<std::unique_ptr<viewer_test::ws_loopback_t>> browsers_;

  // What the cycle is told the steady clock reads; far from the real one on purpose.
  const steady::time_point t0 = steady::time_point{} + 1000h;

  void cycle(steady::time_point now) {
    beat();
    webrtc_viewer::manager().run_cycle(now, std::chrono::system_clock::now(), state_);
  }

  // Admitted for that guest, live since ready_at, its peer connection in that state.
  std::shared_ptr<viewer_t> live_viewer(const invite_t& invite, const std::string& guest,
                                        const std::string& address, steady::time_point ready_at,
                                        state_e state) {
    auto got = admit(invite.token, address, guest);
    EXPECT_FALSE(got.refusal) << (got.refusal ? got.refusal->body : "");
    if (got.refusal) {
      return nullptr;
    }
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    got.viewer->supervision.ready = true;
    got.viewer->supervision.ready_at = ready_at;
    got.viewer->supervision.pc_state.store(state);
    return got.viewer;
  }

  // A later connection of the same guest beside its first one, which admission would have
  // replaced: admitted for a second guest of the invite, then given the first one's id.
  std::shared_ptr<viewer_t> second_connection(const invite_t& invite, const std::string& guest,
                                              const std::string& address,
                                              steady::time_point ready_at, state_e state) {
    auto viewer = live_viewer(invite, make_guest(invite), address, ready_at, state);
    if (viewer) {
      std::lock_guard lg{webrtc_viewer::manager().mutex};
      viewer->guest.guest_id = guest;
    }
    return viewer;
  }

  // Gives the viewer another id, which is its place in the table's order.
  static void rekey(const std::shared_ptr<viewer_t>& viewer, const std::string& id) {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.erase(viewer->guest.id);
    viewer->guest.id = id;
    manager.viewers.emplace(id, viewer);
  }

  static void set_state(viewer_t& viewer, state_e state) {
    viewer.supervision.pc_state.store(state);
  }

  static std::string dropping(const std::string& address, const std::string& reason) {
    return "WebRTC viewer [" + address + "]: dropping, " + reason;
  }

  // After a cycle: one drop line, with that reason, and the viewer gone; without a reason, no
  // drop line and the viewer still in the table.
  static void expect_drop(const test::log_capture_t& logs, const std::string& address,
                          const char* reason, const std::string& id) {
    if (reason) {
      EXPECT_EQ(logs.count("]: dropping, "), 1);
      EXPECT_EQ(logs.count_exact(::info.severity, dropping(address, reason)), 1);
      EXPECT_FALSE(in_table(id));
    } else {
      EXPECT_EQ(logs.count("]: dropping, "), 0);
      EXPECT_TRUE(in_table(id));
    }
  }

  webrtc_viewer::manager_t::supervise_state_t state_;
};

TEST_F(viewer_supervise, EachDropReasonWinsOverEveryLaterOne) {
  // Each row's condition comes with every later one that can hold beside it, so the reason
  // written shows the order of the checks.
  enum : unsigned {
    closing = 1 << 0,
    revoked = 1 << 1,
    hosting_off = 1 << 2,
    shutdown = 1 << 3,
    guest_gone = 1 << 4,
    newer = 1 << 5,
    failed = 1 << 6,
    stale = 1 << 7,
    lost = 1 << 8, // needs started media, which rules out stale, and a state other than failed
  };
  struct row_t {
    const char* reason;
    unsigned conditions;
  };
  const row_t rows[] = {
      {"stopped by request", 0xFF},
      {"invite revoked or expired", 0xFF & ~closing},
      {"host stopped streaming", 0xFF & ~(closing | revoked)},
      {"encoder stopped", shutdown | guest_gone | newer | failed | stale},
      {"guest removed by the host or left", guest_gone | newer | failed | stale},
      {"replaced by the guest's newer connection", newer | failed | stale},
      {"connection closed", failed | stale},
      {"connection timed out", stale},
      {"connection lost", lost},
  };
  const std::string address = "198.51.100.30";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    webrtc_invites::hosting().set(true);
    const auto invite = make_invite(4);
    const auto guest = make_guest(invite);
    const auto has = [&](unsigned condition) { return (row.conditions & condition) != 0; };
    const auto state = has(failed) ? state_e::failed
                       : has(lost) ? state_e::disconnected
                                   : state_e::connecting;
    auto viewer = live_viewer(invite, guest, address, has(stale) ? t0 - 15s - 1ns : t0, state);
    ASSERT_TRUE(viewer);
    if (has(newer)) {
      ASSERT_TRUE(second_connection(invite, guest, "198.51.100.31", t0, state_e::connecting));
    }
    {
      std::lock_guard lg{webrtc_viewer::manager().mutex};
      viewer->supervision.closing.store(has(closing));
      if (has(lost)) {
        viewer->supervision.media_started = true;
        viewer->supervision.disconnected_since = t0 - 5s - 1ns;
      }
    }
    if (has(revoked)) {
      webrtc_invites::store().revoke(invite.id);
    }
    if (has(shutdown)) {
      viewer->media.shutdown_event->raise(true);
    }
    if (has(guest_gone)) {
      guest_session::registry().remove(guest, guest_session::end_reason_e::kicked);
    }
    if (has(hosting_off)) {
      webrtc_invites::hosting().set(false);
    }

    test::log_capture_t logs;
    cycle(t0);
    logs.stop();
    EXPECT_EQ(logs.count("WebRTC viewer [" + address + "]: dropping, "), 1);
    EXPECT_EQ(logs.count_exact(::info.severity, dropping(address, row.reason)), 1);
    EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [" + address + "]: disconnected"),
              1);
    EXPECT_FALSE(in_table(viewer->guest.id));
    webrtc_viewer::end_all_viewers();
    guest_session::registry().clear(guest_session::end_reason_e::ended);
  }
  webrtc_invites::hosting().set(true);
}

TEST_F(viewer_supervise, TheWaitsForAConnectionEndOnlyAfterTheirFullTime) {
  struct row_t {
    const char* what;
    std::chrono::nanoseconds ready_ago;
    bool started;
    state_e state;
    std::optional<std::chrono::nanoseconds> disconnected_ago;
    const char* reason; // null: it stays
  };
  const row_t rows[] = {
      {"ready exactly 15 s ago, still connecting", 15s, false, state_e::connecting, {}, nullptr},
      {"ready 15 s and 1 ns ago, still connecting", 15s + 1ns, false, state_e::connecting, {},
       "connection timed out"},
      {"ready 15 s and 1 ns ago, never began", 15s + 1ns, false, state_e::fresh, {},
       "connection timed out"},
      {"ready 15 s and 1 ns ago, disconnected before media", 15s + 1ns, false,
       state_e::disconnected, {}, "connection timed out"},
      {"running, connecting again long after it became ready", 60s, true, state_e::connecting, {},
       nullptr},
      {"running, disconnected exactly 5 s", 60s, true, state_e::disconnected, 5s, nullptr},
      {"running, disconnected 5 s and 1 ns", 60s, true, state_e::disconnected, 5s + 1ns,
       "connection lost"},
      {"running, failed", 60s, true, state_e::failed, {}, "connection closed"},
      {"running, closed", 60s, true, state_e::closed, {}, "connection closed"},
  };
  const std::string address = "198.51.100.32";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto invite = make_invite(2);
    auto viewer = live_viewer(invite, make_guest(invite), address, t0 - row.ready_ago, row.state);
    ASSERT_TRUE(viewer);
    {
      std::lock_guard lg{webrtc_viewer::manager().mutex};
      viewer->supervision.media_started = row.started;
      if (row.disconnected_ago) {
        viewer->supervision.disconnected_since = t0 - *row.disconnected_ago;
      }
    }
    test::log_capture_t logs;
    cycle(t0);
    logs.stop();
    expect_drop(logs, address, row.reason, viewer->guest.id);
    webrtc_viewer::end_all_viewers();
    guest_session::registry().clear(guest_session::end_reason_e::ended);
  }
}

TEST_F(viewer_supervise, ADisconnectionThatComesBackStartsItsFiveSecondsAfresh) {
  const auto invite = make_invite(2);
  const std::string address = "198.51.100.33";
  auto viewer = live_viewer(invite, make_guest(invite), address, t0, state_e::disconnected);
  ASSERT_TRUE(viewer);
  {
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    viewer->supervision.media_started = true;
  }
  test::log_capture_t logs;
  cycle(t0);
  EXPECT_EQ(viewer->supervision.disconnected_since, t0);
  set_state(*viewer, state_e::connected);
  cycle(t0 + 4s);
  EXPECT_FALSE(viewer->supervision.disconnected_since) << "the first connected cycle clears it";
  set_state(*viewer, state_e::disconnected);
  cycle(t0 + 5s);
  // 9.5 s after the first disconnection, 4.5 s after the second.
  cycle(t0 + 9500ms);
  EXPECT_TRUE(in_table(viewer->guest.id));
  EXPECT_EQ(logs.count("]: dropping, "), 0);
  cycle(t0 + 10s + 1ns);
  logs.stop();
  EXPECT_EQ(logs.count_exact(::info.severity, dropping(address, "connection lost")), 1);
  EXPECT_FALSE(in_table(viewer->guest.id));
}

TEST_F(viewer_supervise, AnEndAskedForBeforeTheViewerIsLiveWaitsUntilItIs) {
  const auto invite = make_invite(2);
  const std::string address = "198.51.100.34";
  auto got = admit(invite.token, address, make_guest(invite));
  ASSERT_FALSE(got.refusal);
  auto viewer = got.viewer;
  viewer->supervision.closing.store(true);

  test::log_capture_t logs;
  cycle(t0);
  EXPECT_TRUE(in_table(viewer->guest.id));
  EXPECT_EQ(logs.count("]: dropping, "), 0);
  {
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    viewer->supervision.ready = true;
    viewer->supervision.ready_at = t0 + 1s;
  }
  cycle(t0 + 1500ms);
  logs.stop();
  EXPECT_EQ(logs.count_exact(::info.severity, dropping(address, "stopped by request")), 1);
  EXPECT_FALSE(in_table(viewer->guest.id));
}

TEST_F(viewer_supervise, HostingOffRemovesEveryGuestAndEndsTheirViewers) {
  const auto kept = make_invite(2);
  const auto ended = make_invite(2);
  const auto kept_guest = make_guest(kept);
  const auto ended_guest = make_guest(ended);
  auto on_kept = live_viewer(kept, kept_guest, "198.51.100.35", t0, state_e::connected);
  auto on_ended = live_viewer(ended, ended_guest, "198.51.100.36", t0, state_e::connected);
  ASSERT_TRUE(on_kept && on_ended);
  cycle(t0);
  ASSERT_EQ(table_size(), 2U);

  webrtc_invites::store().revoke(ended.id);
  webrtc_invites::hosting().set(false);
  test::log_capture_t logs;
  cycle(t0 + 500ms);
  logs.stop();
  webrtc_invites::hosting().set(true);
  EXPECT_TRUE(guest_session::registry().list().empty());
  EXPECT_EQ(guest_session::registry().end_reason(kept_guest),
            guest_session::end_reason_e::not_hosting);
  EXPECT_EQ(guest_session::registry().end_reason(ended_guest),
            guest_session::end_reason_e::not_hosting);
  EXPECT_EQ(logs.count_exact(::info.severity, dropping("198.51.100.35", "host stopped streaming")),
            1);
  EXPECT_EQ(
      logs.count_exact(::info.severity, dropping("198.51.100.36", "invite revoked or expired")), 1);
  EXPECT_EQ(table_size(), 0U);
}

TEST_F(viewer_supervise, AReconnectingGuestStartsItsNewMediaOnceTheOldViewerIsFinished) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  const std::string old_address = "198.51.100.37";
  const std::string new_address = "198.51.100.38";
  auto older = live_viewer(invite, guest, old_address, t0, state_e::connected);
  ASSERT_TRUE(older);
  auto newer = second_connection(invite, guest, new_address, t0, state_e::connected);
  ASSERT_TRUE(newer);
  ASSERT_LT(older->supervision.seq, newer->supervision.seq);
  // The older one first in the table's order: when the newer one is looked at, only the
  // cycle's dropped list still holds the older one.
  rekey(older, std::string(32, '0'));
  rekey(newer, std::string(32, 'f'));

  test::log_capture_t logs;
  cycle(t0);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             dropping(old_address, "replaced by the guest's newer connection")),
            1);
  EXPECT_FALSE(in_table(older->guest.id));
  EXPECT_TRUE(in_table(newer->guest.id));
  EXPECT_FALSE(newer->supervision.media_started) << "the old viewer was still being finished";
  EXPECT_FALSE(older->supervision.media_started);

  cycle(t0 + 500ms);
  logs.stop();
  EXPECT_TRUE(newer->supervision.media_started);
  EXPECT_EQ(newer->supervision.media_started_at, t0 + 500ms);
  const auto lines = logs.messages();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto finished = at("WebRTC viewer [" + old_address + "]: disconnected");
  const auto route = at("WebRTC viewer [" + new_address +
                        "]: route internet (internet, decided at session start); Auto bitrate "
                        "at most 20000 kbps");
  ASSERT_LT(finished, static_cast<long>(lines.size()));
  ASSERT_LT(route, static_cast<long>(lines.size()));
  EXPECT_LT(finished, route);
}

TEST_F(viewer_supervise, WithoutAdaptiveBitrateTheStatisticsLineComesEveryTenSeconds) {
  const adaptive_bitrate_t adaptive_off{false};
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  const std::string address = "198.51.100.39";
  auto viewer = live_viewer(invite, guest, address, t0, state_e::connected);
  ASSERT_TRUE(viewer);
  const std::string prefix = "WebRTC viewer [" + address + "]: stats: ";

  test::log_capture_t logs;
  cycle(t0);
  ASSERT_TRUE(viewer->supervision.media_started);
  EXPECT_EQ(viewer->supervision.media_started_at, t0);
  EXPECT_EQ(viewer->supervision.cached_path, stream_budget::path_e::internet);
  EXPECT_EQ(logs.count(prefix), 0) << "the cycle that starts the media measures nothing";

  const auto t1 = t0 + 500ms;
  cycle(t1);
  const int rate = viewer->media.controller.current();
  EXPECT_EQ(logs.count_exact(::info.severity,
                             prefix + "sent -1 kbps of " + std::to_string(rate) +
                                 ", lost 0 %, round trip -1 ms (lowest -1), browser estimate -1 "
                                 "kbps, dropped 0"),
            1);

  viewer->media.video_bytes.store(125000);
  cycle(t1 + 5s);
  EXPECT_EQ(viewer->supervision.sent_kbps, 200);
  cycle(t1 + 10s - 1ms);
  EXPECT_EQ(viewer->supervision.sent_kbps, 0);
  EXPECT_EQ(logs.count(prefix), 1);

  webrtc_bitrate::rtcp_feedback_t report;
  report.loss = 0.125;
  report.remb_bps = 2'500'000;
  viewer->media.rtcp->add(report);
  viewer->media.video_bytes.store(125025);
  cycle(t1 + 10s);
  EXPECT_EQ(logs.count(prefix), 2);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             prefix + "sent 200 kbps of " + std::to_string(rate) +
                                 ", lost 12.5 %, round trip -1 ms (lowest -1), browser estimate "
                                 "2500 kbps, dropped 0"),
            1);
  EXPECT_DOUBLE_EQ(viewer->supervision.loss, 0.125);
  const auto recorded = guest_session::registry().get(guest);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->bitrate_kbps, rate);
  // Without a peer connection to ask, the report names the transport and nothing else.
  EXPECT_EQ(recorded->transport, "webrtc");
  EXPECT_FALSE(recorded->rtt_ms);
  EXPECT_FALSE(recorded->connection);

  cycle(t1 + 10500ms);
  logs.stop();
  EXPECT_EQ(viewer->supervision.loss, 0) << "no fresh report since";
  EXPECT_EQ(logs.count(prefix), 2);
}

TEST_F(viewer_supervise, TheAppGateTakesAPlayingGuestsRightsAndGivesThemBack) {
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  const auto controller = guest_session::preset(guest_session::role_e::controller);
  ASSERT_TRUE(guest_session::registry().set_permissions(guest, controller));
  const auto name = guest_session::registry().get(guest)->name;
  const std::string prefix = "WebRTC guest [" + name + "]: input mask now ";
  auto viewer = live_viewer(invite, guest, "198.51.100.40", t0, state_e::connected);
  ASSERT_TRUE(viewer);

  test::log_capture_t logs;
  webrtc_viewer::app_gate_open().store(false);
  cycle(t0);
  ASSERT_TRUE(viewer->supervision.media_started);
  EXPECT_EQ(logs.count(prefix), 0) << "rights not kept yet are left to media start";
  EXPECT_FALSE(viewer->input.effective);

  // As media start keeps them.
  {
    std::lock_guard lg{viewer->input.lock};
    viewer->input.effective = controller;
    viewer->input.granted_mask.store(guest_session::permissions_mask(controller));
    viewer->input.track_activity.store(true);
  }
  cycle(t0 + 500ms);
  cycle(t0 + 1s);
  EXPECT_EQ(logs.count_exact(::info.severity, prefix + "0"), 1) << "once, not every cycle";
  EXPECT_EQ(viewer->input.granted_mask.load(), 0U);
  EXPECT_FALSE(viewer->input.track_activity.load());
  EXPECT_EQ(viewer->input.effective, guest_session::permissions_t{});

  webrtc_viewer::app_gate_open().store(true);
  cycle(t0 + 1500ms);
  logs.stop();
  const auto mask = static_cast<std::uint32_t>(guest_session::permissions_mask(controller));
  ASSERT_NE(mask, 0U);
  EXPECT_EQ(logs.count_exact(::info.severity, prefix + std::to_string(mask)), 1);
  EXPECT_EQ(viewer->input.granted_mask.load(), mask);
  EXPECT_TRUE(viewer->input.track_activity.load());
  EXPECT_EQ(viewer->input.effective, controller);
}

TEST_F(viewer_supervise, ReprobeIsDueOnlyForWaitingGuestsOfAnIdleHostWithoutCapture) {
  using video::capture_readiness_e;
  struct row_t {
    capture_readiness_e readiness;
    bool guests;
    bool busy;
    std::optional<std::chrono::nanoseconds> since;
    bool due;
  };
  const std::chrono::nanoseconds just_short{29'999'999'999};
  const row_t rows[] = {
      {capture_readiness_e::no_display, true, false, std::nullopt, true},
      {capture_readiness_e::no_encoder, true, false, std::nullopt, true},
      {capture_readiness_e::no_display, true, false, 30s, true},
      {capture_readiness_e::no_encoder, true, false, 31s, true},
      {capture_readiness_e::no_display, true, false, just_short, false},
      {capture_readiness_e::no_encoder, true, false, 0s, false},
      {capture_readiness_e::ready, true, false, std::nullopt, false},
      {capture_readiness_e::capture_permission, true, false, std::nullopt, false},
      {capture_readiness_e::no_display, false, false, std::nullopt, false},
      {capture_readiness_e::no_encoder, true, true, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << video::to_string(row.readiness) << " guests " << row.guests
                                    << " busy " << row.busy << " since "
                                    << (row.since ? row.since->count() : -1));
    EXPECT_EQ(webrtc_viewer::reprobe_due(row.readiness, row.guests, row.busy, row.since), row.due);
  }
}

TEST_F(viewer_supervise, GuestsWaitingForTheScreenGetOneReprobeEveryThirtySeconds) {
  const auto ready_encoder = video::chosen_encoder;
  const auto invite = make_invite(2);
  make_guest(invite);
  const std::string line = "WebRTC: guests wait for the host's screen; probing encoders again";

  test::log_capture_t logs;
  // As before the first probe found an encoder; each probe may find one again.
  video::chosen_encoder = nullptr;
  cycle(t0);
  EXPECT_EQ(logs.count_exact(::info.severity, line), 1);
  video::chosen_encoder = nullptr;
  cycle(t0 + 30s - 1ns);
  EXPECT_EQ(logs.count_exact(::info.severity, line), 1);
  cycle(t0 + 30s);
  EXPECT_EQ(logs.count_exact(::info.severity, line), 2);
  video::chosen_encoder = ready_encoder;
  cycle(t0 + 90s);
  logs.stop();
  EXPECT_EQ(logs.count_exact(::info.severity, line), 2) << "capture is ready again";
}

TEST_F(viewer_supervise, ANotificationEndsTheWaitBetweenCycles) {
  auto& manager = webrtc_viewer::manager();
  std::stop_source never;
  // A deadline no run reaches: only a notification ends these waits. A wait that missed one is
  // let go by a second notification after the case has failed.
  const auto wait_woken = [&](const std::stop_token& stop, const char* what) {
    auto waited = std::async(std::launch::async, [&] {
      manager.await_cycle(stop, steady::now() + 24h);
    });
    if (waited.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << what;
      manager.wake.notify_all();
    }
    waited.get();
  };

  // Sent while the loop waits.
  {
    std::atomic<bool> sending{true};
    std::thread notifier{[&] {
      while (sending.load()) {
        manager.wake.notify_all();
        std::this_thread::sleep_for(1ms);
      }
    }};
    wait_woken(never.get_token(), "a notification during the wait did not end it");
    sending.store(false);
    notifier.join();
  }
  // Sent while a cycle runs, before the loop waits again: the next wait ends at once (a bare
  // condition variable lost it, and the loop slept a whole period).
  manager.await_cycle(never.get_token(), steady::now()); // takes any notification left over
  manager.wake.notify_all();
  wait_woken(never.get_token(), "a notification sent before the wait was lost");

  // Taken once: the wait after it runs to its deadline.
  const auto before = steady::now();
  manager.await_cycle(never.get_token(), before + 100ms);
  EXPECT_GE(steady::now() - before, 100ms) << "one notification woke two waits";

  // A stop ends it too, and a deadline already behind ends it without either.
  std::stop_source stopping;
  std::thread stopper{[&] {
    std::this_thread::sleep_for(1ms);
    stopping.request_stop();
  }};
  wait_woken(stopping.get_token(), "a stop did not end the wait");
  stopper.join();
  manager.await_cycle(never.get_token(), steady::now() - 1s);
}

// The cycle's encode pass: a page switching to the tile role is moved in the next cycle, and the
// encode it leaves, with no member left, is ended outside the manager's lock.
TEST_F(viewer_supervise, AViewRoleMovesARunningViewerInTheNextCycle) {
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  const std::string address = "198.51.100.49";
  auto viewer = live_viewer(invite, guest, address, t0, state_e::connected);
  ASSERT_TRUE(viewer);
  cycle(t0);
  ASSERT_TRUE(viewer->supervision.media_started);
  const auto first_key = viewer->media.encode_key;
  ASSERT_FALSE(first_key.starts_with("tier:360:")) << first_key;

  webrtc_viewer::handle_input(viewer, std::vector<std::uint8_t>{30, 1, 2, 0});
  test::log_capture_t logs;
  cycle(t0 + 500ms);
  logs.stop();
  std::string key;
  {
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    key = viewer->media.encode_key;
  }
  EXPECT_TRUE(key.starts_with("tier:360:")) << key;
  EXPECT_EQ(
      logs.count_exact(::info.severity, "WebRTC viewer [" + address + "]: now on encode " + key),
      1);
  EXPECT_EQ(logs.count("shared encode " + first_key + " ended"), 0)
      << "ended by the pass, not by its capture stopping";
  auto& registry = webrtc_viewer::encode_registry();
  std::lock_guard lg{registry.mutex};
  EXPECT_FALSE(registry.encodes.contains(first_key));
}

TEST_F(viewer_supervise, ASessionViewerEndsWhenItsSessionClosesOrNeverOpens) {
  struct row_t {
    const char* what;
    std::chrono::nanoseconds ready_ago;
    bool open;
    bool hang_up;
    const char* reason; // null: it stays
  };
  const row_t rows[] = {
      {"not open, ready exactly 15 s ago", 15s, false, false, nullptr},
      {"not open, ready 15 s and 1 ns ago", 15s + 1ns, false, false, "connection timed out"},
      {"open, ready long ago", 60s, true, false, nullptr},
      {"closed by the browser just after it became ready", 0s, true, true, "connection closed"},
  };
  const std::string address = "198.51.100.50";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto invite = make_invite(2);
    const auto guest = make_guest(invite);
    auto viewer = live_viewer(invite, guest, address, t0 - row.ready_ago, state_e::fresh);
    ASSERT_TRUE(viewer);
    auto& browser = give_session(*viewer, false);
    if (row.open) {
      ASSERT_TRUE(browser.start());
    }
    if (row.hang_up) {
      browser.hang_up();
      ASSERT_TRUE(tf::testsupport::eventually([&] { return viewer->supervision.ws->is_closed(); }));
    }
    test::log_capture_t logs;
    cycle(t0);
    logs.stop();
    expect_drop(logs, address, row.reason, viewer->guest.id);
    if (!row.reason) {
      EXPECT_EQ(viewer->supervision.media_started, row.open);
      const auto recorded = guest_session::registry().get(guest);
      ASSERT_TRUE(recorded);
      EXPECT_EQ(recorded->transport, "websocket");
      // Only an open session knows its path.
      EXPECT_EQ(recorded->connection, row.open ? std::optional<std::string>{"tcp"} : std::nullopt);
      EXPECT_FALSE(recorded->rtt_ms);
    }
    webrtc_viewer::end_all_viewers();
    guest_session::registry().clear(guest_session::end_reason_e::ended);
  }
}

TEST_F(viewer_supervise, AWebSocketViewerStartsOnTcpAtTheRelayRateAndIsNeverProbed) {
  const adaptive_bitrate_t adaptive_on{true};
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  const std::string address = "192.168.7.20"; // a LAN address, which a WebSocket does not make lan
  auto viewer = live_viewer(invite, guest, address, t0, state_e::fresh);
  ASSERT_TRUE(viewer);
  auto& browser = give_session(*viewer, false);
  ASSERT_TRUE(browser.start());

  test::log_capture_t logs;
  cycle(t0);
  ASSERT_TRUE(viewer->supervision.media_started);
  EXPECT_EQ(viewer->supervision.cached_path, stream_budget::path_e::tcp);
  const auto& web = config::webrtc;
  const int start = std::max(std::min(10000, web.webrtc_bitrate_kbps),
                             std::min(web.webrtc_bitrate_min_kbps, web.webrtc_bitrate_kbps));
  const std::string prefix = "WebRTC viewer [" + address + "]: ";
  EXPECT_EQ(logs.count_exact(::info.severity, prefix +
                                                  "route internet (tcp, decided at session "
                                                  "start); Auto bitrate at most 20000 kbps"),
            1);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             prefix + "starting at " + std::to_string(start) + " kbps (ceiling " +
                                 std::to_string(web.webrtc_bitrate_kbps) + " kbps)"),
            1);
  EXPECT_EQ(viewer->media.bitrate_kbps->load(), start);
  // A session always carries the sound.
  EXPECT_TRUE(viewer->media.audio_thread.joinable());
  EXPECT_TRUE(viewer->media.audio_capture_thread.joinable());
  // Well past the probe's settling time, with a plan in place.
  for (auto at = t0 + 500ms; at <= t0 + 5s; at += 500ms) {
    cycle(at);
  }
  logs.stop();
  EXPECT_TRUE(in_table(viewer->guest.id));
  EXPECT_FALSE(viewer->media.probed);
  EXPECT_FALSE(viewer->media.probe_thread.joinable());
  EXPECT_EQ(logs.count(": probing its path"), 0);
  EXPECT_FALSE(viewer->supervision.lowest_rtt);
  // The teardown's close frame reaches the browser.
  webrtc_viewer::end_all_viewers();
  EXPECT_TRUE(browser.wait_for([](const auto& frames) {
    return !frames.empty() && frames.back().opcode == 8 && frames.back().payload.empty();
  }));
  EXPECT_TRUE(viewer->supervision.ws->is_closed());
}

TEST_F(viewer_supervise, ASidecarViewerReportsItsRoundTripAndEveryFrameDroppedOnItsWay) {
  const adaptive_bitrate_t adaptive_off{false};
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  const std::string address = "192.168.7.21";
  auto viewer = live_viewer(invite, guest, address, t0, state_e::fresh);
  ASSERT_TRUE(viewer);
  auto& browser = give_session(*viewer, true);
  // Before the reply is out, two frames wait and a third non-key one starts a drop episode.
  for (int i = 0; i < 3; ++i) {
    viewer->supervision.ws->send_video(std::string(16, 'v'), false);
  }
  ASSERT_TRUE(
      tf::testsupport::eventually([&] { return viewer->supervision.ws->drop_episodes() == 1; }));
  ASSERT_TRUE(browser.start());

  test::log_capture_t logs;
  cycle(t0);
  ASSERT_TRUE(viewer->supervision.media_started);
  EXPECT_EQ(viewer->supervision.cached_path, stream_budget::path_e::lan)
      << "the sidecar's client is near";
  auto recorded = guest_session::registry().get(guest);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->transport, "webtransport");
  EXPECT_EQ(recorded->connection, "lan");
  EXPECT_FALSE(recorded->rtt_ms) << "no feedback from the sidecar yet";

  const std::string prefix = "WebRTC viewer [" + address + "]: stats: ";
  struct step_t {
    std::chrono::nanoseconds at;
    int rtt;                       // what the sidecar reported, -1 for nothing
    std::uint32_t sidecar_dropped; // its counter
    const char* tail;              // of the statistics line
  };
  const step_t steps[] = {
      {500ms, -1, 5, "round trip -1 ms (lowest -1), browser estimate -1 kbps, dropped 6"},
      {10500ms, 40, 9, "round trip 40 ms (lowest 40), browser estimate -1 kbps, dropped 4"},
      // A restarted sidecar counts from 0: nothing is known to be lost.
      {20500ms, 12, 3, "round trip 12 ms (lowest 12), browser estimate -1 kbps, dropped 0"},
      {30500ms, 30, 7, "round trip 30 ms (lowest 12), browser estimate -1 kbps, dropped 4"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tail);
    viewer->supervision.wt_rtt.store(step.rtt);
    viewer->supervision.wt_dropped.store(step.sidecar_dropped);
    const int before = logs.count(prefix);
    cycle(t0 + step.at);
    EXPECT_EQ(logs.count(prefix), before + 1);
    const auto lines = logs.messages();
    ASSERT_FALSE(lines.empty());
    const auto line = std::find_if(lines.rbegin(), lines.rend(),
                                   [&](const auto& l) { return l.starts_with(prefix); });
    ASSERT_NE(line, lines.rend());
    EXPECT_TRUE(line->ends_with(", lost 0 %, " + std::string{step.tail})) << *line;
  }
  logs.stop();
  recorded = guest_session::registry().get(guest);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->rtt_ms, 30);
  EXPECT_EQ(viewer->supervision.loss, 0);
  // Its media threads log as they start: ended while the capture of the lines still exists.
  webrtc_viewer::end_all_viewers();
}

} // namespace
