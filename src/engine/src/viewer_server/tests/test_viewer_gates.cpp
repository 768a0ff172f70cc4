// The app gate and the rewind gate over real X programs in front of a private desktop, and the
// hooks for guests' native players: their input as guest activity, whether they may still
// stream, and what the rewind store is told of a browser viewer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "budget/frame_timing.h"
#include "config/config.h"
#include "eventually.h"
#include "guest/guest_session.h"
#include "rewind_service/rewind_service_state.h"
#include "testing/log_capture.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_supervision/viewer_player_sync.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"
#include "viewer/webrtc_sources.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using rewind_track::reason_e;
using tf::testsupport::eventually;
using tf::testsupport::x_session_t;

constexpr auto resume_line = "Kestrove: approved app in front, guests resume";
constexpr auto pause_line = "Kestrove: no approved app in front, guests paused";

reason_e rewind_gate() {
  auto& service = rewind_track::service();
  std::lock_guard lg{service.mutex};
  return service.gate;
}

void set_crop(bool held, bool live) {
  const auto handle = webrtc_viewer::share_crop_handle();
  std::lock_guard lg{handle->mutex};
  handle->isolate = held;
  handle->capturable = live;
}

// A desktop with a window manager, and plain X programs brought to the front on it.
class front_program : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    saved_approved_ = config::webrtc.approved_apps;
    saved_private_ = config::rewind.rewind_private_apps;
    webrtc_viewer::app_gate_open() = true; // as at process start
  }
  void TearDown() override {
    config::webrtc.approved_apps = saved_approved_;
    config::rewind.rewind_private_apps = saved_private_;
    webrtc_viewer::app_gate_open() = true;
    set_crop(false, true);
    rewind_track::set_gate(reason_e::none, 0);
  }

  // Starts the program and waits until it is the one in front.
  void bring_to_front(const std::filesystem::path& program) {
    const auto name = program.filename().string();
    ASSERT_GT(x_.spawn({program.string()}), 0);
    // The programs' windows are named after the file that was started.
    const auto found = x_.xdotool({"search", "--sync", "--classname", "^" + name + "$"});
    ASSERT_EQ(found.status, 0);
    const auto window = found.output.substr(0, found.output.find('\n'));
    x_.xdotool({"windowactivate", "--sync", window});
    ASSERT_TRUE(eventually([&] { return webrtc_sources::foreground_program() == name; }))
        << "in front: " << webrtc_sources::foreground_program().value_or("(none)");
  }

  x_session_t x_;
  std::vector<std::string> saved_approved_;
  std::vector<std::string> saved_private_;
};

// xlogo never names its process on its window: the stand-in finds it all the same.
TEST_F(front_program, AnApprovedAppInFrontResumesGuestsOnceAndTheOthersPauseThem) {
  config::webrtc.approved_apps = {"Xlogo", "lanternfall"};
  webrtc_viewer::app_gate_open() = false;
  bring_to_front("xlogo");

  test::log_capture_t logs;
  webrtc_viewer::update_app_gate();
  EXPECT_TRUE(webrtc_viewer::app_gate_open().load());
  EXPECT_EQ(webrtc_viewer::app_gate_program(), "xlogo");
  webrtc_viewer::update_app_gate();
  webrtc_viewer::update_app_gate();
  EXPECT_EQ(logs.count_exact(::info.severity, std::string{resume_line} + " (xlogo)"), 1);
  EXPECT_EQ(logs.count("Kestrove: "), 1) << "nothing more while it stays in front";

  bring_to_front("xcalc");
  webrtc_viewer::update_app_gate();
  webrtc_viewer::update_app_gate();
  EXPECT_FALSE(webrtc_viewer::app_gate_open().load());
  EXPECT_EQ(webrtc_viewer::app_gate_program(), "xcalc");
  EXPECT_EQ(logs.count_exact(::info.severity, std::string{pause_line} + " (xcalc)"), 1);
  EXPECT_EQ(logs.count("Kestrove: "), 2);
  const auto gate = webrtc_viewer::app_gate();
  EXPECT_TRUE(gate.enabled);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.foreground, "xcalc");
}

TEST_F(front_program, WithoutAnApprovedListTheGateStaysOpenAndSaysNothing) {
  config::webrtc.approved_apps.clear();
  bring_to_front("xcalc");
  test::log_capture_t logs;
  webrtc_viewer::update_app_gate();
  webrtc_viewer::update_app_gate();
  EXPECT_TRUE(webrtc_viewer::app_gate_open().load());
  const auto gate = webrtc_viewer::app_gate();
  EXPECT_FALSE(gate.enabled);
  EXPECT_TRUE(gate.open);
  EXPECT_EQ(gate.foreground, "") << "no program is looked at without a list";
  EXPECT_EQ(webrtc_viewer::app_gate_program(), "");
  EXPECT_EQ(logs.count("Kestrove: "), 0);
}

TEST_F(front_program, TheRewindGateFollowsTheSharedWindowTheAppGateAndTheProgramInFront) {
  config::rewind.rewind_private_apps = {"XCALC"};
  bring_to_front("xcalc");
  struct case_t {
    const char* what;
    bool held;
    bool live;
    bool gate_open;
    reason_e expected;
  };
  const case_t cases[] = {
      {"whole screen, a private program in front", false, true, true, reason_e::is_private},
      {"shared window showing", true, true, true, reason_e::none},
      {"shared window hidden", true, false, true, reason_e::unavailable},
      {"shared window hidden and the app gate closed", true, false, false, reason_e::unavailable},
      {"app gate closed", false, true, false, reason_e::is_private},
      {"app gate closed, shared window showing", true, true, false, reason_e::is_private},
  };
  for (const auto& c : cases) {
    set_crop(c.held, c.live);
    webrtc_viewer::app_gate_open() = c.gate_open;
    webrtc_viewer::update_rewind_gate();
    EXPECT_EQ(rewind_gate(), c.expected) << c.what;
  }

  // An ordinary program in front records; one of the system's own does not.
  set_crop(false, true);
  webrtc_viewer::app_gate_open() = true;
  config::rewind.rewind_private_apps.clear();
  webrtc_viewer::update_rewind_gate();
  EXPECT_EQ(rewind_gate(), reason_e::none) << "xcalc with no private list";
  config::rewind.rewind_private_apps = {"lanternfall"};
  webrtc_viewer::update_rewind_gate();
  EXPECT_EQ(rewind_gate(), reason_e::none) << "xcalc not on the private list";

  // One of the system's own programs in front stays out as a private one does.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tf-viewer-gates-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto own = dir / "tallowfen-player";
  std::filesystem::copy_file("/usr/bin/xcalc", own,
                             std::filesystem::copy_options::overwrite_existing);
  bring_to_front(own);
  webrtc_viewer::update_rewind_gate();
  EXPECT_EQ(rewind_gate(), reason_e::is_private) << "the product's own player in front";
  std::filesystem::remove_all(dir);
}

class player_hooks : public viewer_test::host_fixture_t {
protected:
  void TearDown() override {
    {
      auto& table = webrtc_viewer::player_table();
      std::lock_guard lg{table.mutex};
      table.players.clear();
    }
    host_fixture_t::TearDown();
  }

  static void add_player(const std::string& guest_id, const std::string& cert,
                         const std::string& uuid = "uuid") {
    auto& table = webrtc_viewer::player_table();
    std::lock_guard lg{table.mutex};
    table.players[guest_id] = {uuid, 0x2, false, true, cert};
  }
};

TEST_F(player_hooks, PlayerInputCountsAsItsGuestsActivityOfTheRightKind) {
  using kind_e = guest_session::activity_e;
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  add_player("0000000000000000000000000000beef", "CERT-OTHER");
  add_player(guest, "CERT-WREN");
  struct case_t {
    std::uint32_t type;
    kind_e kind;
  };
  const case_t cases[] = {
      {3, kind_e::keyboard},
      {4, kind_e::keyboard},
      {23, kind_e::keyboard},
      {12, kind_e::controller},
      {0x55000004, kind_e::controller},
      {0x55000005, kind_e::controller},
      {0x55000006, kind_e::controller},
      {0x55000007, kind_e::controller},
      {0x55000003, kind_e::mouse},
      {0x55000008, kind_e::mouse},
      {5, kind_e::mouse},
      {0, kind_e::mouse},
  };
  for (const auto& c : cases) {
    // Another kind first, so that each row shows what its own packet reported.
    const auto other = c.kind == kind_e::mouse ? kind_e::keyboard : kind_e::mouse;
    guest_session::registry().record_activity(guest, other, webrtc_viewer::guest_now());
    webrtc_viewer::player_input("CERT-WREN", c.type);
    const auto seen = guest_session::registry().get(guest);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(seen->activity) << c.type;
    EXPECT_EQ(*seen->activity, c.kind) << "packet type " << c.type;
  }

  // Another certificate, or none, is nobody's input.
  const auto other = make_guest(invite);
  webrtc_viewer::player_input("CERT-NOBODY", 3);
  webrtc_viewer::player_input("", 3);
  EXPECT_FALSE(guest_session::registry().get(other)->activity);
}

TEST_F(player_hooks, RewindIsToldWhenTheGuestWasAdmittedInHostTime) {
  const auto invite = make_invite(4);
  const auto host_now = [] { return frame_timing::host_us(std::chrono::steady_clock::now()); };
  const auto viewer_of = [&](const std::string& guest) {
    auto viewer = std::make_unique<webrtc_viewer::viewer_t>();
    viewer->guest.id = "viewer-" + guest;
    viewer->guest.guest_id = guest;
    return viewer;
  };
  const auto add = [&](std::chrono::microseconds shift) {
    auto added = guest_session::registry().add("Wren", invite.id, "Crane room", "192.0.2.40", {},
                                               false, 16, 32, webrtc_viewer::guest_now() + shift);
    return std::get<guest_session::guest_t>(added).id;
  };

  // Admitted 10 s ago on the system clock: 10 s before the host time of the admission.
  const auto added_at = host_now();
  const auto earlier = viewer_of(add(-10s));
  ASSERT_TRUE(guest_session::registry().set_rewind_rights(earlier->guest.guest_id, false, true));
  auto info = webrtc_viewer::rewind_info(earlier->guest);
  const auto read_at = host_now();

  EXPECT_GE(info.joined_us + 10'000'000 + 1, added_at);
  EXPECT_LE(info.joined_us + 10'000'000, read_at);
  EXPECT_EQ(info.id, earlier->guest.id);
  EXPECT_EQ(info.guest_id, earlier->guest.guest_id);
  EXPECT_EQ(info.name, "Wren");
  EXPECT_FALSE(info.may_rewind);
  EXPECT_TRUE(info.may_clip);
  EXPECT_FALSE(info.owner);
  EXPECT_FALSE(info.gamestream);

  // The system clock went back since the admission: no age, joined now.
  const auto later = viewer_of(add(1h));
  const auto before = host_now();
  info = webrtc_viewer::rewind_info(later->guest);
  EXPECT_GE(info.joined_us, before);
  EXPECT_LE(info.joined_us, host_now());

  // A viewer whose guest is gone keeps the defaults: both rights, never joined.
  const auto gone = viewer_of("00000000000000000000000000000000");
  info = webrtc_viewer::rewind_info(gone->guest);
  EXPECT_TRUE(info.may_rewind);
  EXPECT_TRUE(info.may_clip);
  EXPECT_EQ(info.joined_us, 0u);
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(info.guest_id, gone->guest.guest_id);
  EXPECT_FALSE(info.is_friend);
  EXPECT_FALSE(info.skips_clip_approval);
}

// Who a browser viewer is to rewind follows its guest record: the owner is no friend, a cloud
// guest is one unless its ticket names a device of its own, and a ticket's automatic clips
// skip the host's approval.
TEST_F(player_hooks, RewindKnowsTheGuestsAccountFriendshipAndClipApproval) {
  const auto invite = make_invite(8);
  struct case_t {
    const char* name;
    std::string cloud_id;
    std::string device_key; // of the ticket
    bool clip_auto;         // of the ticket
    bool owner;
    bool is_friend;
    bool skips_clip_approval;
  };
  const case_t cases[] = {
      {"invite guest", "", "", false, false, false, false},
      {"cloud guest", "cg-7", "", false, false, true, false},
      {"cloud guest on its own device", "cg-8", "dev-8", false, false, false, false},
      {"owner", "cg-0", "", false, true, false, false},
      {"automatic clips", "cg-9", "", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guest_session::ticket_binding_t binding;
    binding.owner = c.owner;
    binding.device_key = c.device_key;
    binding.clip_auto = c.clip_auto;
    auto added = guest_session::registry().add(c.name, invite.id, "Crane room", "192.0.2.41",
                                               {}, false, 16, 32, webrtc_viewer::guest_now(),
                                               c.cloud_id, binding);
    ASSERT_TRUE(std::holds_alternative<guest_session::guest_t>(added));
    webrtc_viewer::viewer_t viewer;
    viewer.guest.id = std::string{"viewer-"} + c.name;
    viewer.guest.guest_id = std::get<guest_session::guest_t>(added).id;
    const auto info = webrtc_viewer::rewind_info(viewer.guest);
    EXPECT_EQ(info.guest_id, viewer.guest.guest_id);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.account, c.cloud_id);
    EXPECT_EQ(info.owner, c.owner);
    EXPECT_EQ(info.is_friend, c.is_friend);
    EXPECT_EQ(info.skips_clip_approval, c.skips_clip_approval);
    EXPECT_FALSE(info.gamestream);
  }
}

TEST_F(player_hooks, APairedPlayerStreamsOnlyWhileItsGuestInviteAndHostingAllow) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  // Paired as the pairing route pairs: in the player table and on the guest.
  add_player(guest, "CERT-1", "uuid-1");
  ASSERT_TRUE(guest_session::registry().set_player(guest, "Deck", "key-1", "uuid-1"));
  EXPECT_TRUE(webrtc_viewer::session_player_alive(guest, "uuid-1"));
  EXPECT_FALSE(webrtc_viewer::session_player_alive(guest, "uuid-2")) << "another player";
  EXPECT_FALSE(webrtc_viewer::session_player_alive(guest, "")) << "no player";
  EXPECT_FALSE(webrtc_viewer::session_player_alive("00000000000000000000000000000000", "uuid-1"));

  webrtc_invites::hosting().set(false);
  EXPECT_FALSE(webrtc_viewer::session_player_alive(guest, "uuid-1")) << "hosting off";
  webrtc_invites::hosting().set(true);
  EXPECT_TRUE(webrtc_viewer::session_player_alive(guest, "uuid-1"));

  webrtc_invites::store().revoke(invite.id);
  EXPECT_FALSE(webrtc_viewer::session_player_alive(guest, "uuid-1")) << "invite revoked";

  const auto second = make_invite(4);
  const auto refusing = make_guest(second);
  add_player(refusing, "CERT-3", "uuid-3");
  ASSERT_TRUE(guest_session::registry().set_player(refusing, "Deck", "key-2", "uuid-3"));
  EXPECT_TRUE(webrtc_viewer::session_player_alive(refusing, "uuid-3"));
  ASSERT_TRUE(guest_session::registry().refuse_player(refusing));
  EXPECT_FALSE(webrtc_viewer::session_player_alive(refusing, "uuid-3")) << "player refused";

  const auto waiting = make_guest(second, true);
  add_player(waiting, "CERT-4", "uuid-4");
  guest_session::registry().set_player(waiting, "Deck", "key-3", "uuid-4");
  EXPECT_FALSE(webrtc_viewer::session_player_alive(waiting, "uuid-4")) << "pending guest";
}

} // namespace
