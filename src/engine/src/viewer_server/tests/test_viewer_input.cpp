// Page messages through handle_input on a viewer set up as negotiation leaves it, with the
// input side on a recording back end: what reaches the platform, what the viewer's fields
// become, and what the coach is handed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "coach/coach.h"
#include "coach/cursor_channel.h"
#include "config/config.h"
#include "guest/guest_session.h"
#include "guest/tallowfen_caps.h"
#include "guest_input/tests/guest_message_builders.h"
#include "input/input.h"
#include "input/tests/input_test_support.h"
#include "platform/view_region.h"
#include "testing/log_capture.h"
#include "viewer_server/tests/viewer_cursor_support.h"
#include "viewer_media/viewer_cursor.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_input/viewer_input.h"
#include "viewer_record/viewer_record.h"

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using strings_t = std::vector<std::string>;
using test::msg_t;

const bytes_t space_down = test::key_message(1, "Space");
const bytes_t space_up = test::key_message(0, "Space");
const bytes_t nudge = msg_t{2}.le16(5).le16(static_cast<std::uint16_t>(-3));
const bytes_t pad_arrives = {7, 0};
const bytes_t sync_request = msg_t{20}.u8(1).le32(0x01020304);

bytes_t scoped(const bytes_t& inner, std::uint32_t scope) {
  bytes_t m = msg_t{21}.u8(1).le16(0).le32(scope);
  m.insert(m.end(), inner.begin(), inner.end());
  return m;
}

std::uint16_t wire_fraction(double v) {
  return static_cast<std::uint16_t>(std::lround(v * 65535.0));
}
bytes_t region(std::uint32_t seq, double x, double y, double w, double h) {
  return msg_t{10}
      .le32(seq)
      .le16(wire_fraction(x))
      .le16(wire_fraction(y))
      .le16(wire_fraction(w))
      .le16(wire_fraction(h));
}

class viewer_input : public test::input_fixture_t {
protected:
  void SetUp() override {
    test::input_fixture_t::SetUp();
    viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.id = "0123456789abcdef0123456789abcdef";
    viewer->guest.address = "127.0.0.1";
    viewer->guest.guest_id = "fedcba9876543210fedcba9876543210";
  }

  // A released key leaves its repeat task waiting; the reset ends it, so the base fixture
  // need not wait for it.
  void TearDown() override {
    if (viewer && viewer->input.input) {
      input::reset(viewer->input.input);
    }
    test::input_fixture_t::TearDown();
  }

  // A context of its own: the registry keeps contexts (and their gamepads) by key.
  void give_input(std::uint32_t permissions) {
    viewer->input.input = make_input("guest:" + std::to_string(++inputs_), permissions);
  }

  void send(const bytes_t& bytes) { webrtc_viewer::handle_input(viewer, bytes); }

  std::shared_ptr<webrtc_viewer::viewer_t> viewer;

private:
  int inputs_ = 0;
};

TEST_F(viewer_input, guest_input_reaches_the_platform_under_its_rights_and_its_sync_state) {
  struct case_t {
    const char* name;
    std::uint32_t permissions;
    std::vector<bytes_t> messages;
    strings_t platform;
  };
  using namespace input::permission;
  const auto scope = input::guest_source_generation();
  const std::uint32_t all = view | keyboard | mouse | gamepad;
  const case_t cases[] = {
      {"bare input before any sync",
       all,
       {space_down, space_up, nudge},
       {"key 32 down flags 0", "key 32 up flags 0", "move 5,-3"}},
      {"after a sync request bare keys and mouse go, gamepads pass",
       all,
       {sync_request, space_down, nudge, pad_arrives},
       {"alloc_gamepad 0"}},
      {"one scoped message syncs the page",
       all,
       {scoped(space_down, scope), space_up, nudge, scoped(space_up, scope)},
       {"key 32 down flags 0", "key 32 up flags 0"}},
      {"input scoped to an older source goes", all, {scoped(space_down, scope + 1)}, {}},
      {"a guest without rights", view, {space_down, space_up, nudge, pad_arrives}, {}},
      {"keyboard only", view | keyboard, {nudge, space_down, pad_arrives}, {"key 32 down flags 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.address = "127.0.0.1";
    give_input(c.permissions);
    for (const auto& m : c.messages) {
      send(m);
    }
    drain();
    EXPECT_EQ(backend->take(), c.platform);
    // Lets go of what the case holds, so that no key repeats into the next one.
    input::reset(viewer->input.input);
    input::terminate_gamepads();
    drain();
    backend->take();
  }
}

TEST_F(viewer_input, malformed_and_misplaced_input_is_logged_and_dropped) {
  struct case_t {
    const char* name;
    bytes_t message;
    const char* line;
  };
  const case_t cases[] = {
      // Only the five-byte form is a ping; a longer one is input the translator refuses.
      {"six-byte ping", {19, 1, 2, 3, 4, 5}, "dropping malformed input message"},
      {"scoped gamepad input", scoped(pad_arrives, 1), "dropping malformed scoped input message"},
      {"scoped without a scope", scoped(space_down, 0), "dropping malformed scoped input message"},
      {"unknown type", {0x70, 1}, "dropping malformed input message"},
      {"empty", {}, nullptr},
  };
  give_input(input::permission::view | input::permission::keyboard | input::permission::gamepad);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::log_capture_t logs;
    send(c.message);
    drain();
    EXPECT_EQ(backend->take(), strings_t{});
    if (c.line) {
      EXPECT_EQ(logs.count("WebRTC guest [127.0.0.1]: " + std::string{c.line}), 1);
    }
  }
  // A refused scoped message does not sync the page: bare keys still pass.
  send(space_down);
  send(space_up);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 32 down flags 0", "key 32 up flags 0"}));
}

TEST_F(viewer_input, nothing_is_injected_while_rewinding_or_without_an_input_context) {
  send(space_down); // no context yet
  give_input(input::permission::view | input::permission::keyboard);
  viewer->input.rewinding = true;
  send(space_down);
  drain();
  EXPECT_EQ(backend->take(), strings_t{});
  viewer->input.rewinding = false;
  send(space_down);
  send(space_up);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 32 down flags 0", "key 32 up flags 0"}));
}

TEST_F(viewer_input, activity_reaches_the_guest_registry_once_per_kind_and_half_second) {
  const auto added = guest_session::registry().add("Wren", "invite-activity", "Crane room",
                                                   "192.0.2.50", {}, false, 16, 32,
                                                   webrtc_viewer::guest_now());
  const auto guest = std::get<guest_session::guest_t>(added).id;
  viewer->guest.guest_id = guest;
  give_input(input::permission::view | input::permission::keyboard | input::permission::mouse |
             input::permission::gamepad);
  const auto reported = [&] {
    const auto g = guest_session::registry().get(guest);
    return std::pair{g->activity, g->activity_at};
  };

  send(nudge); // rights, but the supervision loop has not switched reporting on
  EXPECT_FALSE(reported().first);

  viewer->input.track_activity = true;
  struct step_t {
    const char* name;
    bytes_t message;
    bool age_last; // the last report is half a second old
    std::optional<guest_session::activity_e> kind;
    bool new_report;
  };
  using guest_session::activity_e;
  const step_t steps[] = {
      {"first key", space_down, false, activity_e::keyboard, true},
      {"another key at once", space_up, false, activity_e::keyboard, false},
      {"the mouse", nudge, false, activity_e::mouse, true},
      {"a gamepad", pad_arrives, false, activity_e::controller, true},
      {"a gamepad with nothing to inject", bytes_t{9, 3}, true, activity_e::controller, false},
      {"the gamepad again later", bytes_t{9, 0}, true, activity_e::controller, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.age_last) {
      std::lock_guard lg{viewer->input.lock};
      viewer->input.last_activity->second -= 500ms;
    }
    const auto before = reported();
    // The registry's clock counts microseconds: let it move on between reports.
    std::this_thread::sleep_for(1ms);
    send(step.message);
    drain();
    const auto after = reported();
    EXPECT_EQ(after.first, step.kind);
    EXPECT_EQ(after.second != before.second, step.new_report);
  }
  guest_session::registry().remove(guest, guest_session::end_reason_e::left);
}

TEST_F(viewer_input, view_regions_are_spaced_widened_and_clamped) {
  struct case_t {
    const char* name;
    std::chrono::milliseconds since_last; // how long before the message the last one was taken
    bool overscan;
    bytes_t message;
    bool taken;
    platf::norm_rect_t expect;
  };
  const case_t cases[] = {
      {"a narrow region keeps its centre", 1000ms, false, region(7, 0.5, 0.5, 0.05, 0.05), true,
       {0.4625, 0.4625, 0.125, 0.125}},
      {"30 ms after the last", 30ms, false, region(8, 0.1, 0.1, 0.5, 0.5), false, {}},
      {"49 ms after the last", 49ms, false, region(8, 0.1, 0.1, 0.5, 0.5), false, {}},
      {"50 ms after the last", 50ms, false, region(9, 0.1, 0.2, 0.5, 0.5), true,
       {0.1, 0.2, 0.5, 0.5}},
      {"no width", 1000ms, false, region(10, 0.1, 0.1, 0.0, 0.5), false, {}},
      {"no height", 1000ms, false, region(10, 0.1, 0.1, 0.5, 0.0), false, {}},
      {"past the right edge", 1000ms, false, region(11, 0.9, 0.0, 0.5, 1.0), true,
       {0.5, 0.0, 0.5, 1.0}},
      {"overscan of 10 %", 1000ms, true, region(12, 0.2, 0.2, 0.5, 0.5), true,
       {0.15, 0.15, 0.6, 0.6}},
      {"too short", 1000ms, false, bytes_t{10, 1, 0, 0, 0}, false, {}},
  };
  const auto kept_percent = std::exchange(config::stream.warp_overscan_percent, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto last = std::chrono::steady_clock::now() - c.since_last;
    platf::norm_rect_t before;
    std::int32_t before_seq = 0;
    {
      std::lock_guard lg{viewer->input.lock};
      viewer->input.view_at = last;
      viewer->input.prefs.overscan = c.overscan;
    }
    {
      std::lock_guard lg{viewer->input.view->mutex};
      before = viewer->input.view->requested;
      before_seq = viewer->input.view->request_version;
    }
    send(c.message);
    std::lock_guard lg{viewer->input.lock};
    std::lock_guard vg{viewer->input.view->mutex};
    const auto& got = viewer->input.view->requested;
    if (c.taken) {
      EXPECT_GT(viewer->input.view_at, last);
      EXPECT_EQ(viewer->input.view->request_version, std::int32_t(c.message[1]));
      EXPECT_NEAR(got.x, c.expect.x, 1e-4);
      EXPECT_NEAR(got.y, c.expect.y, 1e-4);
      EXPECT_NEAR(got.width, c.expect.width, 1e-4);
      EXPECT_NEAR(got.height, c.expect.height, 1e-4);
    } else {
      EXPECT_EQ(viewer->input.view_at, last);
      EXPECT_EQ(viewer->input.view->request_version, before_seq);
      EXPECT_EQ(got, before);
    }
  }
  config::stream.warp_overscan_percent = kept_percent;
}

TEST(view_region_clamp, sizes_and_positions_as_the_picture_allows) {
  struct case_t {
    double x, y, width, height;
    std::optional<platf::norm_rect_t> expect;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const case_t cases[] = {
      {0.5, 0.5, 0.05, 0.05, platf::norm_rect_t{0.4625, 0.4625, 0.125, 0.125}},
      {0.0, 0.0, 1.5, 1.5, platf::norm_rect_t{0.0, 0.0, 1.0, 1.0}},
      {-0.5, 0.25, 1.5, 0.5, platf::norm_rect_t{0.0, 0.25, 1.0, 0.5}},
      {0.95, -0.2, 0.2, 0.2, platf::norm_rect_t{0.8, 0.0, 0.2, 0.2}},
      {0.0, 0.0, 0.0, 0.5, std::nullopt},
      {0.0, 0.0, 0.5, -0.1, std::nullopt},
      {nan, 0.0, 0.5, 0.5, std::nullopt},
      {0.0, inf, 0.5, 0.5, std::nullopt},
      {0.0, 0.0, inf, 0.5, std::nullopt},
      {0.0, 0.0, 0.5, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ' ' << c.y << ' ' << c.width << ' ' << c.height);
    const auto got = platf::sanitize_region(c.x, c.y, c.width, c.height);
    ASSERT_EQ(got.has_value(), c.expect.has_value());
    if (got) {
      EXPECT_NEAR(got->x, c.expect->x, 1e-12);
      EXPECT_NEAR(got->y, c.expect->y, 1e-12);
      EXPECT_NEAR(got->width, c.expect->width, 1e-12);
      EXPECT_NEAR(got->height, c.expect->height, 1e-12);
    }
  }
}

// A coach that records what its members are handed.
struct coach_record_t {
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, std::size_t>> received; // type, body size
  std::vector<bool> hidden;
  // The viewer's lock, to see whether the member is told with it held: what the coach sends
  // the page on the same thread takes it.
  std::mutex* viewer_lock = nullptr;
  std::vector<bool> told_unlocked;
};
coach_record_t& coach_record() {
  static coach_record_t record;
  return record;
}
const coach::service_t& recording_coach() {
  static const coach::service_t service = [] {
    coach::service_t s;
    s.member_join = [](const coach::identity_t&, coach::view_event_t, coach::send_fn_t,
                       coach::backlog_fn_t) -> std::optional<coach::member_ticket_t> {
      return coach::member_ticket_t{1, 1, nullptr};
    };
    s.member_receive = [](const coach::member_ticket_t&, std::uint16_t type,
                          std::span<const std::uint8_t> bytes) {
      std::lock_guard lg{coach_record().mutex};
      coach_record().received.emplace_back(type, bytes.size());
    };
    s.member_set_hidden = [](const coach::member_ticket_t&, bool hidden) {
      std::lock_guard lg{coach_record().mutex};
      coach_record().hidden.push_back(hidden);
      // Asked from another thread: a mutex's owner may not ask it.
      auto* lock = coach_record().viewer_lock;
      const bool free = std::async(std::launch::async, [lock] {
                          const bool got = lock && lock->try_lock();
                          if (got) {
                            lock->unlock();
                          }
                          return got;
                        }).get();
      coach_record().told_unlocked.push_back(free);
    };
    s.member_end = [](const coach::member_ticket_t&) {};
    return s;
  }();
  return service;
}

class viewer_coach : public viewer_input {
protected:
  void SetUp() override {
    viewer_input::SetUp();
    coach::set_service(&recording_coach());
    ASSERT_TRUE(viewer->guest.coach_member.begin({}, {}, {}, {}));
    std::lock_guard lg{coach_record().mutex};
    coach_record().received.clear();
    coach_record().hidden.clear();
    coach_record().told_unlocked.clear();
    coach_record().viewer_lock = &viewer->input.lock;
  }
  void TearDown() override {
    coach_record().viewer_lock = nullptr;
    viewer->guest.coach_member.end();
    coach::set_service(nullptr);
    viewer_input::TearDown();
  }
};

TEST_F(viewer_coach, coach_messages_of_a_capable_guest_reach_its_membership) {
  struct case_t {
    const char* name;
    bool guest;
    std::uint32_t caps;
    bytes_t message;
    std::optional<std::pair<std::uint16_t, std::size_t>> received;
  };
  const case_t cases[] = {
      {"pointer", true, 0x200, bytes_t(157, 27), std::pair{std::uint16_t{0x5661}, 156}},
      {"ink", true, 0x201, bytes_t(20, 28), std::pair{std::uint16_t{0x5663}, 19}},
      {"clear", true, 0x200, bytes_t{29}, std::pair{std::uint16_t{0x5666}, 0}},
      {"158 bytes", true, 0x200, bytes_t(158, 27), std::nullopt},
      {"not a guest", false, 0x200, bytes_t(20, 27), std::nullopt},
      {"no coach bit", true, 0x1FF, bytes_t(20, 27), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer->guest.guest_id = c.guest ? "fedcba9876543210fedcba9876543210" : "";
    viewer->input.caps = c.caps;
    send(c.message);
    std::lock_guard lg{coach_record().mutex};
    auto& got = coach_record().received;
    if (c.received) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.received);
    } else {
      EXPECT_TRUE(got.empty());
    }
    got.clear();
  }
}

TEST_F(viewer_coach, visibility_pauses_the_picture_and_hides_the_member) {
  send({12, 0});
  EXPECT_TRUE(viewer->input.hidden.load());
  EXPECT_EQ(viewer->media.controls->paused.load(), 1);
  viewer->input.rewinding = true;
  send({12, 1});
  EXPECT_FALSE(viewer->input.hidden.load());
  EXPECT_EQ(viewer->media.controls->paused.load(), 1); // still watching the rewind
  viewer->input.rewinding = false;
  send({12, 1});
  EXPECT_EQ(viewer->media.controls->paused.load(), 0);
  send({12, 2}); // not a visibility
  std::lock_guard lg{coach_record().mutex};
  EXPECT_EQ(coach_record().hidden, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(coach_record().told_unlocked, (std::vector<bool>{true, true, true}));
}

TEST_F(viewer_input, view_roles_change_once_and_focus_asks_for_a_key_frame) {
  const auto role = [](std::uint8_t r) { return bytes_t{30, 1, r, 0}; };
  send(role(1));
  EXPECT_EQ(viewer->input.view_role.load(), guest_input::view_role_e::focus);
  EXPECT_TRUE(viewer->input.role_changed.exchange(false));
  EXPECT_TRUE(viewer->media.idr_event->peek());
  viewer->media.idr_event->pop();

  // The same role again once the gate lets it through: nothing changes.
  {
    std::lock_guard lg{viewer->input.role_lock};
    viewer->input.role_gate.last_applied -= 1s;
  }
  send(role(1));
  EXPECT_FALSE(viewer->input.role_changed.load());
  EXPECT_FALSE(viewer->media.idr_event->peek());

  // Sooner than the gate allows: held back for the supervision loop.
  send(role(2));
  EXPECT_EQ(viewer->input.view_role.load(), guest_input::view_role_e::focus);
  EXPECT_FALSE(viewer->input.role_changed.load());
  {
    std::lock_guard lg{viewer->input.role_lock};
    viewer->input.role_gate.last_applied -= 1s;
  }
  send(role(2));
  EXPECT_EQ(viewer->input.view_role.load(), guest_input::view_role_e::tile);
  EXPECT_TRUE(viewer->input.role_changed.load());
  EXPECT_FALSE(viewer->media.idr_event->peek()); // only focus asks for one
  send({30, 0, 1, 0});                     // no version: not a role
  EXPECT_EQ(viewer->input.view_role.load(), guest_input::view_role_e::tile);
}

TEST_F(viewer_input, sidecar_feedback_counts_only_for_a_sidecar_viewer) {
  const bytes_t feedback = {0x20, 3, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  send(feedback);
  EXPECT_EQ(viewer->supervision.wt_rtt.load(), -1) << "no round trip until the sidecar reports one";
  EXPECT_FALSE(viewer->media.idr_event->peek());

  viewer->supervision.webtransport = true;
  send(feedback);
  EXPECT_EQ(viewer->supervision.wt_rtt.load(), 0x1234);
  EXPECT_EQ(viewer->supervision.wt_dropped.load(), 0x12345678u);
  EXPECT_TRUE(viewer->media.idr_event->peek());
  viewer->media.idr_event->pop();
  send(feedback); // a second request at once: no second key frame
  EXPECT_FALSE(viewer->media.idr_event->peek());
}

TEST_F(viewer_input, a_probe_report_lands_in_the_mailbox) {
  bytes_t report = msg_t{26}.u8(3).u8(2).u8(0).le16(40).le16(0).le32(250000).le32(40000).le32(
      static_cast<std::uint32_t>(-1500));
  ASSERT_EQ(report.size(), 20u);
  send(bytes_t(report.begin(), report.end() - 1)); // short: nothing
  {
    std::lock_guard lg{viewer->media.probe_mailbox->mutex};
    EXPECT_FALSE(viewer->media.probe_mailbox->has_report);
  }
  send(report);
  std::lock_guard lg{viewer->media.probe_mailbox->mutex};
  ASSERT_TRUE(viewer->media.probe_mailbox->has_report);
  EXPECT_EQ(viewer->media.probe_mailbox->report,
            (stream_budget::probe::report_t{3, 2, 40, 250000, 40000, -1500}));
}

// The cursor channel's messages on a viewer with a hub of the test's own.
class viewer_cursor : public viewer_input {
protected:
  void SetUp() override {
    viewer_input::SetUp();
    tallowfen::set_cursor_hub_probe([] { return true; });
    use_hub(true);
  }
  void TearDown() override {
    // The subscription goes before the hub it is on.
    viewer.reset();
    hub.reset();
    tallowfen::set_cursor_hub_probe({});
    viewer_input::TearDown();
  }
  void use_hub(bool available) {
    hub = viewer_test::cursor_hub(available);
    viewer->input.cursor_hub = hub.get();
  }
  const cursor_channel::sender_t* sender() {
    std::lock_guard lg{viewer->input.cursor_lock};
    return viewer->input.cursor_sender.get();
  }

  std::unique_ptr<cursor_channel::hub_t> hub;
};

TEST_F(viewer_cursor, a_sender_comes_once_with_the_cursor_bit_on_an_available_hub) {
  struct case_t {
    const char* name;
    bool hub_available;
    bool host_offers_cursor;
    bytes_t message;
    std::uint32_t caps; // what the viewer keeps
    bool sender;
  };
  const auto host = tallowfen::host_caps();
  const case_t cases[] = {
      {"no cursor bit", true, true, viewer_test::capabilities_message(0x201), 0x201 & host, false},
      {"the hub cannot sample", false, true, viewer_test::capabilities_message(0x281), 0x281 & host,
       false},
      {"the host does not offer it", true, false, viewer_test::capabilities_message(0x281),
       0x201 & host, false},
      {"no version", true, true, viewer_test::capabilities_message(0x281, 0), 0, false},
      {"short", true, true, bytes_t{22, 1, 0, 0, 0x80}, 0, false},
      {"the cursor bit", true, true, viewer_test::capabilities_message(0x80 | 0x40000000),
       0x80 | (0x40000000 & host), true},
  };
  ASSERT_EQ(host & 0x40000000, 0u); // a bit no host has: the word is intersected
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.address = "127.0.0.1";
    use_hub(c.hub_available);
    tallowfen::set_cursor_hub_probe([offers = c.host_offers_cursor] { return offers; });
    send(c.message);
    EXPECT_EQ(viewer->input.caps.load(), c.caps);
    EXPECT_EQ(sender() != nullptr, c.sender);
    std::lock_guard lg{viewer->input.cursor_lock};
    EXPECT_EQ(viewer->input.cursor_subscription != nullptr, c.sender);
  }
  tallowfen::set_cursor_hub_probe([] { return true; });

  // Later words change the capabilities only.
  const auto* first = sender();
  send(viewer_test::capabilities_message(0x280));
  EXPECT_EQ(viewer->input.caps.load(), 0x280u);
  send(viewer_test::capabilities_message(0x1));
  EXPECT_EQ(viewer->input.caps.load(), 0x1u);
  send(viewer_test::capabilities_message(0x80));
  EXPECT_EQ(sender(), first);
}

TEST_F(viewer_cursor, mode_and_shape_requests_wait_for_the_sender) {
  // Another member that draws: the link says the clients draw only while the viewer does too.
  const auto link = std::make_shared<cursor_channel::link_t>();
  const int other = 0;
  link->set_member(&other, true);
  webrtc_viewer::set_cursor_link(*viewer, link);
  EXPECT_FALSE(link->client_draws());

  send(viewer_test::mode_message(true));
  send(viewer_test::shape_request_message(5));
  EXPECT_EQ(sender(), nullptr);
  send(viewer_test::capabilities_message(0x80));
  ASSERT_NE(sender(), nullptr);
  EXPECT_FALSE(sender()->client_draws()); // the early mode was not kept
  EXPECT_FALSE(link->client_draws());

  struct step_t {
    const char* name;
    bytes_t message;
    bool draws;
  };
  const step_t steps[] = {
      {"the page draws", viewer_test::mode_message(true), true},
      {"no version", viewer_test::mode_message(false, 0), true},
      {"not a flag", bytes_t{23, 1, 2, 0, 0}, true},
      {"short", bytes_t{23, 1, 0, 0}, true},
      {"a shape request", viewer_test::shape_request_message(5), true},
      {"the host draws again", viewer_test::mode_message(false), false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    send(step.message);
    EXPECT_EQ(sender()->client_draws(), step.draws);
    EXPECT_EQ(link->client_draws(), step.draws);
  }
}

TEST_F(viewer_cursor, the_encode_link_counts_the_viewer_as_a_member_that_does_not_draw) {
  const auto first = std::make_shared<cursor_channel::link_t>();
  const auto second = std::make_shared<cursor_channel::link_t>();
  const int other = 0;
  first->set_member(&other, true);
  second->set_member(&other, true);

  webrtc_viewer::set_cursor_link(*viewer, first);
  EXPECT_FALSE(first->client_draws());
  webrtc_viewer::set_cursor_link(*viewer, second); // moved to another encode
  EXPECT_TRUE(first->client_draws());
  EXPECT_FALSE(second->client_draws());
  webrtc_viewer::set_cursor_link(*viewer, nullptr); // detached
  EXPECT_TRUE(second->client_draws());

  // With a sender, the sender is the member, and it follows the viewer too.
  webrtc_viewer::set_cursor_link(*viewer, first);
  send(viewer_test::capabilities_message(0x80));
  send(viewer_test::mode_message(true));
  EXPECT_TRUE(first->client_draws());
  send(viewer_test::mode_message(false));
  webrtc_viewer::set_cursor_link(*viewer, second);
  EXPECT_TRUE(first->client_draws());
  EXPECT_FALSE(second->client_draws());
  webrtc_viewer::set_cursor_link(*viewer, nullptr);
  EXPECT_TRUE(second->client_draws());
}

TEST_F(viewer_cursor, the_viewer_end_stops_the_samples_for_good) {
  send(viewer_test::capabilities_message(0x80));
  webrtc_viewer::end_cursor(viewer->input);
  std::lock_guard lg{viewer->input.cursor_lock};
  EXPECT_NE(viewer->input.cursor_sender, nullptr);
  EXPECT_EQ(viewer->input.cursor_subscription, nullptr);

  // A page that announces itself only after the end gets no sender.
  auto late = std::make_shared<webrtc_viewer::viewer_t>();
  late->input.cursor_hub = hub.get();
  webrtc_viewer::end_cursor(late->input);
  webrtc_viewer::handle_input(late, viewer_test::capabilities_message(0x80));
  std::lock_guard ll{late->input.cursor_lock};
  EXPECT_EQ(late->input.cursor_sender, nullptr);
  EXPECT_EQ(late->input.cursor_subscription, nullptr);
}

} // namespace
