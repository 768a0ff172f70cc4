// The encode pass over running viewers on a ready host, cycle by cycle on injected steady
// times: the tile tier's small encode and the moves a view role makes at once, the hold on a
// move the budget's picture asks for, members falling behind sent a tier down (or to the slow
// encode) unless no encoder is free, pausing a shared encode, and each member's picture in the
// guest's stream facts and the upload budget.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "config/config.h"
#include "eventually.h"
#include "testing/log_capture.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_server/tests/ws_loopback.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_input/viewer_input.h"
#include "viewer_media/viewer_media.h"
#include "viewer_supervision/viewer_placement.h"
#include "viewer_record/viewer_record.h"

namespace {

using namespace std::chrono_literals;
using steady_t = std::chrono::steady_clock;
using viewer_test::host_fixture_t;
using webrtc_viewer::viewer_t;

// The ready host is the program's one environment, registered beside the media start cases.

std::vector<std::uint8_t> role_message(std::uint8_t role) {
  return {30, 1, role, 0};
}

class viewer_placement : public host_fixture_t {
protected:
  void SetUp() override {
    host_fixture_t::SetUp();
    saved_webrtc_ = config::webrtc;
    config::webrtc.webrtc_fps = 60;
    config::webrtc.webrtc_bitrate_kbps = 6000;
    config::webrtc.webrtc_adaptive_bitrate = false;
    config::webrtc.webrtc_max_encoder_sessions = 0;
    invite_ = make_invite(6);
  }
  void TearDown() override {
    host_fixture_t::TearDown();
    config::webrtc = saved_webrtc_;
  }

  // A guest's viewer whose media runs: live, placed and attached as media start leaves it,
  // without the send threads, so that nothing else reads its key-frame event. budget_height:
  // the picture the upload budget allows it (0 for none), which caps its tier.
  std::shared_ptr<viewer_t> running(const std::string& address, int budget_height = 0) {
    auto got = admit(invite_.token, address, make_guest(invite_));
    EXPECT_FALSE(got.refusal);
    if (!got.viewer) {
      return nullptr;
    }
    auto& v = *got.viewer;
    // The box a full-HD page gets, as the budget's picture caps leave it.
    v.media.encode_box->store(1920u << 16 | 1080u);
    v.media.budget_height.store(budget_height);
    webrtc_viewer::attach(got.viewer, webrtc_viewer::place_viewer(v));
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    v.supervision.ready = true;
    v.supervision.media_started = true;
    return got.viewer;
  }

  // One encode pass at now, as the supervision loop runs it; the encodes it took out.
  static std::size_t pass(steady_t::time_point now) {
    std::vector<std::unique_ptr<webrtc_encodes::encode_t>> taken;
    {
      auto& manager = webrtc_viewer::manager();
      std::lock_guard lg{manager.mutex};
      taken = webrtc_viewer::plan_encodes(manager, now);
    }
    return taken.size();
  }

  struct encode_state_t {
    int kbps = 0;
    int fps_limit = 0;
    int paused = 0;
  };
  static std::optional<encode_state_t> encode_state(const std::string& key) {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    const auto found = registry.encodes.find(key);
    if (found == registry.encodes.end()) {
      return std::nullopt;
    }
    const auto& controls = *found->second->controls();
    return encode_state_t{found->second->bitrate()->load(), controls.fps_limit.load(),
                          controls.paused.load()};
  }

  static void set_picture(const std::string& key, std::uint32_t picture) {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    registry.encodes.at(key)->controls()->encoded_size.store(static_cast<int>(picture));
  }
  static std::uint32_t picture_of(const std::string& key) {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    return static_cast<std::uint32_t>(registry.encodes.at(key)->controls()->encoded_size.load());
  }

  viewer_test::invite_t invite_;
  config::webrtc_t saved_webrtc_;
};

TEST_F(viewer_placement, ATileRoleMovesAtOnceToTheSmallTierAndFocusAsksForAKeyFrame) {
  const auto v = running("198.51.100.70");
  const auto other = running("198.51.100.71");
  ASSERT_TRUE(v && other);
  const auto start_key = v->media.encode_key;
  ASSERT_TRUE(start_key.starts_with("tier:")) << start_key;
  ASSERT_FALSE(start_key.starts_with("tier:360:"));

  test::log_capture_t logs;
  webrtc_viewer::handle_input(v, role_message(2));
  EXPECT_EQ(pass(steady_t::now()), 0u) << "the other viewer keeps the first encode";
  EXPECT_TRUE(v->media.encode_key.starts_with("tier:360:")) << v->media.encode_key;
  EXPECT_TRUE(v->media.pending_key.empty());
  EXPECT_FALSE(v->input.role_changed.load());
  EXPECT_EQ(other->media.encode_key, start_key);
  // The thumbnail encode is held to 30 frames and 2000 kbps; the other to the configured ones.
  const auto thumb = encode_state(v->media.encode_key);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->fps_limit, 30);
  EXPECT_EQ(thumb->kbps, 2000);
  EXPECT_EQ(thumb->paused, 0);
  const auto tier = encode_state(start_key);
  ASSERT_TRUE(tier);
  EXPECT_EQ(tier->fps_limit, 0) << "an uncapped member leaves the frame rate uncapped";
  EXPECT_EQ(tier->kbps, 6000);

  // Focus offered within the gate's 100 ms waits for the pass that finds the interval over;
  // the pass applies it, asks for a key frame and moves the viewer back in the same cycle.
  const auto idr = std::make_shared<safe::mail_raw_t>()->event<bool>("idr");
  v->media.idr_event = idr;
  webrtc_viewer::handle_input(v, role_message(1));
  EXPECT_EQ(v->input.view_role.load(), guest_input::view_role_e::tile) << "held by the gate";
  EXPECT_FALSE(idr->peek());
  EXPECT_EQ(pass(steady_t::now() + 150ms), 1u) << "the thumbnail encode lost its last member";
  logs.stop();
  EXPECT_EQ(v->input.view_role.load(), guest_input::view_role_e::focus);
  EXPECT_TRUE(idr->peek()) << "the newly focused viewer gets a key frame";
  EXPECT_EQ(v->media.encode_key, start_key);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             "WebRTC viewer [198.51.100.70]: now on encode " + start_key),
            1);
  EXPECT_EQ(logs.count("]: now on encode tier:360:"), 1);
  EXPECT_EQ(encode_state(start_key)->kbps, 6000);
}

TEST_F(viewer_placement, ABudgetMoveWaitsOneSecondAndIsDroppedWhenThePlacementChangesBack) {
  const auto v = running("198.51.100.72");
  ASSERT_TRUE(v);
  const auto start_key = v->media.encode_key;
  ASSERT_FALSE(start_key.starts_with("tier:540:")) << "the host's display is too small";

  const auto t0 = steady_t::now();
  v->media.budget_height.store(540);
  pass(t0);
  EXPECT_EQ(v->media.encode_key, start_key);
  EXPECT_TRUE(v->media.pending_key.starts_with("tier:540:")) << v->media.pending_key;
  pass(t0 + 999ms);
  EXPECT_EQ(v->media.encode_key, start_key) << "held for a second";
  EXPECT_EQ(pass(t0 + 1s), 1u) << "its old encode had no other member";
  EXPECT_TRUE(v->media.encode_key.starts_with("tier:540:")) << v->media.encode_key;
  EXPECT_TRUE(v->media.pending_key.empty());
  const auto low_key = v->media.encode_key;

  // Back and forth within the second: the viewer stays, and the hold starts over.
  const auto t1 = t0 + 5s;
  v->media.budget_height.store(0);
  pass(t1);
  EXPECT_EQ(v->media.pending_key, start_key);
  v->media.budget_height.store(540);
  pass(t1 + 500ms);
  EXPECT_TRUE(v->media.pending_key.empty());
  v->media.budget_height.store(0);
  pass(t1 + 1200ms);
  EXPECT_EQ(v->media.encode_key, low_key) << "the second hold began at 1.2 s";
  pass(t1 + 2100ms);
  EXPECT_EQ(v->media.encode_key, low_key);
  pass(t1 + 2200ms);
  EXPECT_EQ(v->media.encode_key, start_key);
}

TEST_F(viewer_placement, AMemberFallingBehindGoesATierDownOrToTheSlowEncode) {
  config::webrtc.webrtc_adaptive_bitrate = true;
  struct case_t {
    int tier;
    bool slow;   // to the slow variant rather than a lower tier
    int new_cap; // the tier cap it gets
  };
  const case_t cases[] = {{720, false, 540}, {540, true, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tier);
    const auto fast = running("198.51.100." + std::to_string(80 + n++), c.tier);
    const auto behind = running("198.51.100." + std::to_string(80 + n++), c.tier);
    ASSERT_TRUE(fast && behind);
    const auto key = fast->media.encode_key;
    ASSERT_TRUE(key.starts_with("tier:" + std::to_string(c.tier) + ":")) << key;
    ASSERT_EQ(behind->media.encode_key, key);
    fast->media.bitrate_kbps->store(6000);
    behind->media.bitrate_kbps->store(300);

    const auto t0 = steady_t::now();
    pass(t0);
    EXPECT_EQ(behind->media.tier_cap, c.new_cap);
    EXPECT_EQ(behind->media.slow, c.slow);
    EXPECT_EQ(fast->media.tier_cap, 0);
    EXPECT_FALSE(fast->media.slow);
    EXPECT_EQ(behind->media.encode_key, key) << "the move is for later cycles";
    // The next pass places it by the new mark; the move waits its second.
    pass(t0 + 10ms);
    const auto want = c.slow ? "tier:540:0:slow" : "tier:540:0";
    EXPECT_TRUE(behind->media.pending_key.starts_with(want)) << behind->media.pending_key;
    pass(t0 + 1100ms);
    EXPECT_TRUE(behind->media.encode_key.starts_with(want)) << behind->media.encode_key;
    EXPECT_EQ(fast->media.encode_key, key);
    // Still behind the tier it left: it stays where it went.
    pass(t0 + 3s);
    EXPECT_EQ(behind->media.tier_cap, c.new_cap);
    EXPECT_EQ(behind->media.slow, c.slow);
    pass(t0 + 5s);
    EXPECT_TRUE(behind->media.encode_key.starts_with(want)) << behind->media.encode_key;
    webrtc_viewer::end_all_viewers();
  }
}

TEST_F(viewer_placement, WithEveryEncoderInUseAMemberStaysUnlessItsLowerTierRuns) {
  config::webrtc.webrtc_adaptive_bitrate = true;
  config::webrtc.webrtc_max_encoder_sessions = 1;
  const auto fast = running("198.51.100.90", 720);
  const auto behind = running("198.51.100.91", 720);
  ASSERT_TRUE(fast && behind);
  fast->media.bitrate_kbps->store(6000);
  behind->media.bitrate_kbps->store(300);
  pass(steady_t::now());
  EXPECT_EQ(behind->media.tier_cap, 0) << "no encoder for a 540 tier";

  // A 540 encode of the same source and codec is already there: it may join that one.
  const auto low = running("198.51.100.92", 540);
  ASSERT_TRUE(low && low->media.encode_key.starts_with("tier:540:"));
  pass(steady_t::now());
  EXPECT_EQ(behind->media.tier_cap, 540);
}

TEST_F(viewer_placement, AnEncodePausesOnlyWhenEveryMemberIsPaused) {
  const auto a = running("198.51.100.93");
  const auto b = running("198.51.100.94");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->media.encode_key, b->media.encode_key);
  const auto key = a->media.encode_key;
  struct case_t {
    int a_paused;
    int b_paused;
    int encode_paused;
  };
  for (const auto& c : {case_t{1, 0, 0}, case_t{1, 1, 1}, case_t{0, 1, 0}, case_t{0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.a_paused) + std::to_string(c.b_paused));
    a->media.controls->paused.store(c.a_paused);
    b->media.controls->paused.store(c.b_paused);
    pass(steady_t::now());
    EXPECT_EQ(encode_state(key)->paused, c.encode_paused);
  }
  // Frame-rate caps: the largest one once every member has one.
  a->media.controls->fps_limit.store(24);
  b->media.controls->fps_limit.store(30);
  pass(steady_t::now());
  EXPECT_EQ(encode_state(key)->fps_limit, 30);
  b->media.controls->fps_limit.store(0);
  pass(steady_t::now());
  EXPECT_EQ(encode_state(key)->fps_limit, 0);
}

TEST_F(viewer_placement, AGuestSeesItsStreamOnceItsEncodeHasAPictureAndNotBefore) {
  const auto v = running("198.51.100.95");
  ASSERT_TRUE(v);
  v->input.view_role.store(guest_input::view_role_e::grid);
  v->supervision.cached_path = stream_budget::path_e::relay;
  v->supervision.loss = 0.02;
  v->supervision.sent_kbps = 4100;
  const auto key = v->media.encode_key;
  ASSERT_TRUE(tf::testsupport::eventually([&] { return picture_of(key) != 0; }))
      << "the encode never started";
  pass(steady_t::now());
  const auto picture = picture_of(key);
  auto guest = guest_session::registry().get(v->guest.guest_id);
  ASSERT_TRUE(guest && guest->stream);
  const auto& s = *guest->stream;
  EXPECT_EQ(s.width, static_cast<int>(picture >> 16));
  EXPECT_EQ(s.height, static_cast<int>(picture & 0xffff));
  EXPECT_EQ(s.fps, 60);
  EXPECT_EQ(s.codec, "h264");
  EXPECT_TRUE(s.shared);
  EXPECT_EQ(s.tier, webrtc_encodes::tier_name(v->media.placement.height));
  EXPECT_EQ(s.bitrate_kbps, 6000);
  EXPECT_EQ(s.role, "grid");
  EXPECT_EQ(s.route, "internet");
  EXPECT_TRUE(s.goal.empty()) << "no plan yet";
  ASSERT_TRUE(s.loss_pct);
  EXPECT_DOUBLE_EQ(*s.loss_pct, 2.0);
  EXPECT_EQ(s.sent_kbps, 4100);
  EXPECT_TRUE(s.limit.empty());

  // A picture height that is no tier wants an encode of its own; with no encoder free the
  // viewer goes to the tier below it and says why.
  config::webrtc.webrtc_max_encoder_sessions = 1;
  {
    std::lock_guard lg{v->input.lock};
    v->input.prefs.picture_height = 700;
  }
  const auto t0 = steady_t::now();
  pass(t0);
  pass(t0 + 1s);
  const auto low_key = v->media.encode_key;
  ASSERT_TRUE(low_key.starts_with("tier:540:")) << low_key;
  ASSERT_TRUE(tf::testsupport::eventually([&] { return picture_of(low_key) != 0; }));
  pass(t0 + 2s);
  EXPECT_EQ(guest_session::registry().get(v->guest.guest_id)->stream->limit, "encoder");
  // A plan names its goal, its numbers and its own limit, which comes first.
  stream_budget::plan_t plan;
  plan.remote = true;
  plan.target = {720, 30, 3500};
  plan.limit = stream_budget::limit_e::connection;
  v->media.plan = plan;
  v->media.goal = stream_budget::goal_e::quality;
  pass(t0 + 2s);
  guest = guest_session::registry().get(v->guest.guest_id);
  ASSERT_TRUE(guest && guest->stream);
  EXPECT_EQ(guest->stream->goal, "quality");
  EXPECT_EQ(guest->stream->target_height, 720);
  EXPECT_EQ(guest->stream->target_fps, 30);
  EXPECT_EQ(guest->stream->target_kbps, 3500);
  EXPECT_EQ(guest->stream->limit, "connection");

  set_picture(low_key, 0);
  pass(t0 + 3s);
  guest = guest_session::registry().get(v->guest.guest_id);
  ASSERT_TRUE(guest);
  EXPECT_FALSE(guest->stream) << "nothing encoded yet: no facts";
}

// A session has no receiver reports: its guest is shown no loss rather than a made-up 0.
TEST_F(viewer_placement, ASessionViewersStreamFactsCarryNoLoss) {
  viewer_test::ws_loopback_t browser;
  // Its session ends with it, while the browser's end is still there, whatever the case found.
  struct ended_t {
    ~ended_t() { webrtc_viewer::end_all_viewers(); }
  } ended;
  const auto v = running("198.51.100.97");
  ASSERT_TRUE(v);
  {
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    v->supervision.ws = browser.session();
    v->supervision.cached_path = stream_budget::path_e::tcp;
    v->supervision.loss = 0.02; // as a WebRTC viewer would have it
    v->supervision.sent_kbps = 3000;
  }
  const auto key = v->media.encode_key;
  ASSERT_TRUE(tf::testsupport::eventually([&] { return picture_of(key) != 0; }))
      << "the encode never started";
  pass(steady_t::now());
  const auto guest = guest_session::registry().get(v->guest.guest_id);
  ASSERT_TRUE(guest && guest->stream);
  EXPECT_FALSE(guest->stream->loss_pct);
  EXPECT_EQ(guest->stream->route, "internet");
  EXPECT_EQ(guest->stream->sent_kbps, 3000);
}

TEST_F(viewer_placement, AMembersPictureReachesTheUploadBudget) {
  const auto v = running("198.51.100.96");
  ASSERT_TRUE(v);
  auto& manager = webrtc_viewer::manager();
  {
    std::lock_guard lg{manager.mutex};
    webrtc_viewer::budget_update(v, steady_t::now(), false);
  }
  ASSERT_FALSE(v->media.budget_key.empty());
  // The budget's picture may place it elsewhere; it settles within the hold.
  const auto t0 = steady_t::now();
  pass(t0);
  pass(t0 + 1s);
  const auto key = v->media.encode_key;
  ASSERT_TRUE(tf::testsupport::eventually([&] { return picture_of(key) != 0; }));
  pass(t0 + 2s);
  const auto picture = picture_of(key);
  const auto status = stream_budget::host().status_json(stream_budget::goal_e::balanced, 1080, 60,
                                                        0, stream_budget::unix_now());
  const nlohmann::json* current = nullptr;
  for (const auto& session : status.at("sessions")) {
    if (session.at("id") == v->media.budget_key) {
      current = &session.at("current");
    }
  }
  ASSERT_TRUE(current && current->is_object()) << status.dump();
  const auto guest = guest_session::registry().get(v->guest.guest_id);
  ASSERT_TRUE(guest && guest->stream);
  EXPECT_EQ(current->at("height"), static_cast<int>(picture & 0xffff));
  EXPECT_EQ(current->at("fps"), guest->stream->fps);
  EXPECT_EQ(current->at("kbps"), guest->stream->bitrate_kbps);
  EXPECT_EQ(current->at("kbps"), encode_state(key)->kbps) << "one layer: the member gets it all";
}

} // namespace
