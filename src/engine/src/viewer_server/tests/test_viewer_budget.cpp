// A browser viewer's rate and picture against the real upload budget on a ready host: the
// starting rate by path and configured range, the fixed rate following each plan, the plan's
// picture and frame rate reaching the encode box and the encode's caps, the guest caps left
// out for the owner, the encode box from the viewport or the requested picture, and the path
// probe's decision.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "budget/stream_budget_bands.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "config/config.h"
#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "video/video_status.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_server/tests/ws_loopback.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_record/viewer_record.h"

namespace {

using namespace std::chrono_literals;
using viewer_test::host_fixture_t;
using webrtc_viewer::viewer_t;

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

std::uint32_t box_of(int width, int height) {
  return static_cast<std::uint32_t>(width) << 16 | static_cast<std::uint32_t>(height);
}

std::string box_text(std::uint32_t box) {
  return std::to_string(box >> 16) + "x" + std::to_string(box & 0xffff);
}

class viewer_budget : public host_fixture_t {
protected:
  void SetUp() override {
    host_fixture_t::SetUp();
    saved_webrtc_ = config::webrtc;
    saved_stream_ = config::stream;
    // Nothing learned of the upload by earlier cases.
    stream_budget::host().forget(stream_budget::unix_now());
  }

  void TearDown() override {
    host_fixture_t::TearDown();
    for (const auto& key : loose_keys_) {
      stream_budget::host().remove(key, stream_budget::unix_now());
    }
    config::webrtc = saved_webrtc_;
    config::stream = saved_stream_;
    stream_budget::host().set_settings(stream_budget::config_settings(), stream_budget::unix_now());
    stream_budget::host().forget(stream_budget::unix_now());
  }

  // The budget holds remote streams to what it knows of the upload (3000 kbps while nothing
  // is known).
  static void limit_remote_streams() {
    auto settings = stream_budget::config_settings();
    settings.remote_limit = true;
    stream_budget::host().set_settings(settings, stream_budget::unix_now());
  }

  // A guest's viewer as admission makes it, with the configuration of the moment.
  std::shared_ptr<viewer_t> guest_viewer(const std::string& address) {
    if (!invite_) {
      invite_ = make_invite(8);
    }
    auto got = admit(invite_->token, address, make_guest(*invite_));
    EXPECT_FALSE(got.refusal) << (got.refusal ? got.refusal->body : "");
    return got.viewer;
  }

  // One not in the manager's table, for the cases that only need its record.
  std::shared_ptr<viewer_t> loose_viewer(const std::string& id) {
    auto viewer = std::make_shared<viewer_t>();
    viewer->guest.id = id;
    viewer->guest.address = "192.0.2.77";
    loose_keys_.push_back("browser:" + id);
    return viewer;
  }

  static void set_view(viewer_t& viewer, int width, int height,
                       webrtc_viewer::input_part_t::prefs_t prefs = {}) {
    std::lock_guard lg{viewer.input.lock};
    viewer.input.viewport_width = width;
    viewer.input.viewport_height = height;
    viewer.input.prefs = prefs;
  }

  static std::shared_ptr<viewer_rtc::peer_connection_t> unconnected_peer() {
    std::ifstream in{std::string{TF_SOURCE_DIR} +
                     "/src/engine/src/viewer_server/tests/offers/h264_first.sdp"};
    const std::string offer{std::istreambuf_iterator<char>{in}, {}};
    viewer_rtc::warm_up();
    auto made = viewer_rtc::peer_connection_t::create(offer, {}, {});
    EXPECT_TRUE(made.pc) << made.error;
    return std::move(made.pc);
  }

  // The budget's picture for a browser: the display's height, 1080 before the first capture.
  static int top_height() {
    const auto display = video::captured_display();
    return display ? static_cast<int>(display->height) : 1080;
  }

  config::webrtc_t saved_webrtc_;
  config::stream_t saved_stream_;
  std::optional<viewer_test::invite_t> invite_;
  std::vector<std::string> loose_keys_;
};

TEST(viewer_budget_path, TheStartingRateFollowsThePathWithinTheConfiguredRange) {
  using webrtc_viewer::pair_facts_t;
  struct case_t {
    const char* what;
    std::optional<pair_facts_t> pair;
    int floor;
    int ceiling;
    int kbps;
  };
  const pair_facts_t lan{false, false, "192.168.1.20"};
  const pair_facts_t link_local{false, false, "fe80::1c2d:3e4f"};
  const pair_facts_t internet{false, false, "203.0.113.9"};
  const pair_facts_t relayed_here{true, false, "192.168.1.20"};
  const pair_facts_t relayed_there{false, true, "203.0.113.9"};
  const pair_facts_t unreadable{false, false, "not an address"};
  const case_t cases[] = {
      {"LAN", lan, 1500, 100000, 30000},
      {"IPv6 link-local", link_local, 1500, 100000, 30000},
      {"internet", internet, 1500, 100000, 15000},
      {"relayed on our side", relayed_here, 1500, 100000, 10000},
      {"relayed on the browser's side", relayed_there, 1500, 100000, 10000},
      {"no selected pair", std::nullopt, 1500, 100000, 10000},
      {"an address that does not parse", unreadable, 1500, 100000, 15000},
      {"LAN under a lower ceiling", lan, 1500, 20000, 20000},
      {"internet under a lower ceiling", internet, 300, 9000, 9000},
      {"relay below a higher minimum", relayed_here, 12000, 50000, 12000},
      {"internet below a higher minimum", internet, 16000, 50000, 16000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_bitrate::start_kbps(webrtc_viewer::start_path(c.pair), c.floor, c.ceiling),
              c.kbps)
        << c.what;
  }
}

TEST(viewer_budget_path, TheBudgetPathComesFromTheSelectedPair) {
  using stream_budget::path_e;
  using webrtc_viewer::pair_facts_t;
  struct case_t {
    const char* what;
    std::optional<pair_facts_t> pair;
    std::optional<int> rtt;
    path_e path;
  };
  const case_t cases[] = {
      {"LAN host pair", pair_facts_t{false, false, "10.1.2.3"}, std::nullopt, path_e::lan},
      {"internet", pair_facts_t{false, false, "198.51.100.4"}, 3, path_e::internet},
      {"relayed here", pair_facts_t{true, false, "10.1.2.3"}, std::nullopt, path_e::relay},
      {"relayed there", pair_facts_t{false, true, "10.1.2.3"}, 2, path_e::relay},
      {"mesh VPN peer that answers fast", pair_facts_t{false, false, "100.70.1.2"}, 4, path_e::lan},
      {"mesh VPN peer that answers slowly", pair_facts_t{false, false, "100.70.1.2"}, 40,
       path_e::internet},
      {"mesh VPN peer before any round trip", pair_facts_t{false, false, "100.70.1.2"},
       std::nullopt, path_e::internet},
      {"no selected pair", std::nullopt, 1, path_e::internet},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_viewer::budget_path(c.pair, c.rtt), c.path) << c.what;
  }
}

TEST(viewer_budget_path, ACandidateCountsAsRelayedOnlyWhenItIsARelayCandidate) {
  viewer_rtc::candidate_pair_t pair;
  pair.local_type = "relay";
  pair.remote_type = "srflx";
  pair.remote_address = "203.0.113.50";
  auto facts = webrtc_viewer::pair_facts(pair);
  EXPECT_TRUE(facts.local_relayed);
  EXPECT_FALSE(facts.remote_relayed);
  EXPECT_EQ(facts.remote_address, "203.0.113.50");
  pair.local_type = "host";
  pair.remote_type = "relay";
  facts = webrtc_viewer::pair_facts(pair);
  EXPECT_FALSE(facts.local_relayed);
  EXPECT_TRUE(facts.remote_relayed);
}

TEST_F(viewer_budget, AViewerWithoutAnEstablishedPathStartsAsOnARelay) {
  struct case_t {
    const char* what;
    int floor;
    int ceiling;
    bool peer; // an unconnected peer connection, which has no selected pair
    int kbps;
  };
  const case_t cases[] = {
      {"no peer connection", 1500, 100000, false, 10000},
      {"no peer connection, low ceiling", 1500, 6000, false, 6000},
      {"no peer connection, high minimum", 12000, 50000, false, 12000},
      {"peer connection without a pair", 1500, 100000, true, 10000},
  };
  config::webrtc.webrtc_adaptive_bitrate = true;
  for (const auto& c : cases) {
    config::webrtc.webrtc_bitrate_min_kbps = c.floor;
    config::webrtc.webrtc_bitrate_kbps = c.ceiling;
    auto viewer = loose_viewer(std::string{"start-"} + c.what);
    if (c.peer) {
      viewer->media.pc = unconnected_peer();
      ASSERT_TRUE(viewer->media.pc);
    }
    test::log_capture_t logs;
    webrtc_viewer::start_bitrate(*viewer);
    logs.stop();
    EXPECT_EQ(viewer->media.bitrate_kbps->load(), c.kbps) << c.what;
    EXPECT_EQ(viewer->media.controller.current(), c.kbps) << c.what;
    EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [192.0.2.77]: starting at " +
                                                    std::to_string(c.kbps) + " kbps (ceiling " +
                                                    std::to_string(c.ceiling) + " kbps)"),
              1)
        << c.what;
    if (viewer->media.pc) {
      viewer->media.pc->close();
    }
  }
}

TEST_F(viewer_budget, AFixedRateStartsAtTheConfiguredRateAndFollowsEachPlan) {
  config::webrtc.webrtc_adaptive_bitrate = false;
  config::webrtc.webrtc_bitrate_kbps = 8000;
  config::webrtc.webrtc_bitrate_min_kbps = 1500;
  ASSERT_GT(top_height(), 720);
  auto viewer = guest_viewer("198.51.100.60");
  ASSERT_TRUE(viewer);
  set_view(*viewer, 1280, 720);
  const std::string prefix = "WebRTC viewer [198.51.100.60]: ";

  test::log_capture_t logs;
  webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
  webrtc_viewer::start_bitrate(*viewer);
  EXPECT_EQ(viewer->media.bitrate_kbps->load(), 8000);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             prefix + "streaming at a fixed 8000 kbps (no automatic tuning)"),
            1);
  EXPECT_EQ(logs.count(" (fixed, "), 0) << "the first plan asked for the configured rate";

  // Each new plan the page's bitrate cap makes is followed with one line; an unchanged one is not.
  struct step_t {
    int max_kbps;
    int kbps;
    bool line;
  };
  const step_t steps[] = {
      {4000, 4000, true}, {4000, 4000, false}, {6000, 6000, true}, {0, 8000, true}};
  for (const auto& step : steps) {
    webrtc_viewer::input_part_t::prefs_t prefs;
    prefs.max_kbps = step.max_kbps;
    set_view(*viewer, 1280, 720, prefs);
    logs.clear();
    webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
    EXPECT_EQ(viewer->media.bitrate_kbps->load(), step.kbps) << step.max_kbps;
    EXPECT_EQ(viewer->media.controller.current(), step.kbps) << step.max_kbps;
    ASSERT_TRUE(viewer->media.plan);
    EXPECT_EQ(viewer->media.plan->rung.height, 720);
    const std::string line = prefix + "bitrate " + std::to_string(step.kbps) + " kbps for 720p" +
                             std::to_string(viewer->media.plan->rung.fps) + " (fixed, " +
                             std::string{stream_budget::to_string(viewer->media.plan->limit)} + ")";
    EXPECT_EQ(logs.count_exact(::info.severity, line), step.line ? 1 : 0) << line;
    EXPECT_EQ(logs.count(" (fixed, "), step.line ? 1 : 0) << step.max_kbps;
  }
  // 720 lines of a taller display: the viewer's screen holds it back.
  EXPECT_EQ(stream_budget::to_string(viewer->media.plan->limit), "screen");
}

TEST_F(viewer_budget, AnAdaptiveRateIsCutToALowerPlanAndClimbsOnItsOwn) {
  config::webrtc.webrtc_adaptive_bitrate = true;
  config::webrtc.webrtc_bitrate_kbps = 20000;
  auto viewer = guest_viewer("198.51.100.61");
  ASSERT_TRUE(viewer);
  webrtc_viewer::input_part_t::prefs_t prefs;
  prefs.max_kbps = 5000;
  set_view(*viewer, 1280, 720, prefs);
  webrtc_viewer::start_bitrate(*viewer);
  ASSERT_EQ(viewer->media.bitrate_kbps->load(), 10000);

  test::log_capture_t logs;
  webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
  EXPECT_EQ(viewer->media.controller.ceiling(), 5000);
  EXPECT_EQ(viewer->media.bitrate_kbps->load(), 5000);
  EXPECT_TRUE(logs.has_prefix(
      ::debug.severity, "WebRTC viewer [198.51.100.61]: budget 5000 kbps on a internet path, "));

  // A raised cap leaves the rate where it is: the controller climbs by its own feedback.
  prefs.max_kbps = 15000;
  set_view(*viewer, 1280, 720, prefs);
  webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
  EXPECT_EQ(viewer->media.controller.ceiling(),
            std::min(15000, stream_budget::band(720, 60, 0, 0).high_kbps));
  EXPECT_EQ(viewer->media.bitrate_kbps->load(), 5000);
}

// A browser's own WebSocket rides TCP wherever it is; the sidecar's client is placed by its
// address, a mesh VPN peer that answers fast counting as near.
TEST_F(viewer_budget, ASessionViewersBudgetPathIsTcpOrItsSidecarClientsPlace) {
  struct case_t {
    const char* what;
    bool webtransport;
    const char* address;
    std::optional<int> lowest_rtt;
    const char* path;
  };
  const case_t cases[] = {
      {"WebSocket on the local network", false, "192.168.7.30", std::nullopt, "tcp"},
      {"sidecar, client on the local network", true, "192.168.7.30", std::nullopt, "lan"},
      {"sidecar, mesh VPN client that answers fast", true, "100.70.1.2", 4, "lan"},
      {"sidecar, mesh VPN client not measured", true, "100.70.1.2", std::nullopt, "internet"},
      {"sidecar, client on the internet", true, "198.51.100.62", 4, "internet"},
  };
  config::webrtc.webrtc_adaptive_bitrate = true;
  config::webrtc.webrtc_bitrate_kbps = 20000;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewer_test::ws_loopback_t browser;
    auto viewer = loose_viewer("session-" + std::to_string(n++));
    viewer->guest.address = c.address;
    viewer->supervision.ws = browser.session();
    viewer->supervision.webtransport = c.webtransport;
    viewer->supervision.lowest_rtt = c.lowest_rtt;
    webrtc_viewer::input_part_t::prefs_t prefs;
    prefs.max_kbps = 5000; // a ceiling the plan must lower, which the budget line tells
    set_view(*viewer, 1280, 720, prefs);
    webrtc_viewer::start_bitrate(*viewer);
    EXPECT_EQ(viewer->media.bitrate_kbps->load(), 10000) << "as on a relay";
    test::log_capture_t logs;
    webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
    logs.stop();
    EXPECT_TRUE(logs.has_prefix(::debug.severity, "WebRTC viewer [" + std::string{c.address} +
                                                      "]: budget 5000 kbps on a " + c.path +
                                                      " path, "));
    EXPECT_EQ(viewer->supervision.lowest_rtt, c.lowest_rtt)
        << "only a peer connection's round trip is fed here";
  }
}

TEST_F(viewer_budget, EachBudgetPlanReachesTheEncodeBoxAndTheEncodesCaps) {
  ASSERT_GE(top_height(), 1080);
  // 3000 kbps on the wire cannot carry 1080 lines; the goal decides what gives way.
  struct case_t {
    const char* what;
    int goal;        // on the wire
    int picture_fps; // requested by the page
    int plan_height;
    int plan_fps;
    int budget_fps; // the budget's frame-rate cap of the encode
    int goal_after;
  };
  const case_t cases[] = {
      {"quality keeps lines, gives frames", 3, 0, 720, 30, 30,
       static_cast<int>(stream_budget::goal_e::quality)},
      {"a requested frame rate is kept", 0, 45, 540, 45, 0,
       static_cast<int>(stream_budget::config_goal())},
  };
  int n = 0;
  for (const auto& c : cases) {
    limit_remote_streams();
    auto viewer = guest_viewer("198.51.100." + std::to_string(62 + n++));
    ASSERT_TRUE(viewer);
    webrtc_viewer::input_part_t::prefs_t prefs;
    prefs.goal = c.goal;
    prefs.picture_fps = c.picture_fps;
    set_view(*viewer, 1920, 1080, prefs);

    webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
    ASSERT_TRUE(viewer->media.plan) << c.what;
    EXPECT_TRUE(viewer->media.plan->remote) << c.what;
    EXPECT_EQ(viewer->media.plan->rung.height, c.plan_height) << c.what;
    EXPECT_EQ(viewer->media.plan->rung.fps, c.plan_fps) << c.what;
    EXPECT_EQ(static_cast<int>(viewer->media.goal), c.goal_after) << c.what;
    EXPECT_EQ(viewer->media.budget_height.load(), c.plan_height) << c.what;
    EXPECT_EQ(box_text(viewer->media.encode_box->load()), box_text(box_of(1920, c.plan_height)))
        << c.what;
    EXPECT_EQ(viewer->media.controls->fps_limit.load(), c.picture_fps) << c.what;
    EXPECT_EQ(viewer->media.controls->budget_fps_limit.load(), c.budget_fps) << c.what;

    // Without the upload limit the next plan carries the whole picture: nothing stays capped.
    stream_budget::host().set_settings(stream_budget::config_settings(), stream_budget::unix_now());
    webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
    ASSERT_TRUE(viewer->media.plan) << c.what;
    EXPECT_EQ(viewer->media.plan->rung.height, 1080) << c.what;
    EXPECT_EQ(viewer->media.budget_height.load(), 0) << c.what << ": a plan at the viewer's cap";
    EXPECT_EQ(box_text(viewer->media.encode_box->load()), box_text(box_of(1920, 1080))) << c.what;
    EXPECT_EQ(viewer->media.controls->fps_limit.load(), c.picture_fps) << c.what;
    EXPECT_EQ(viewer->media.controls->budget_fps_limit.load(), 0) << c.what;
    // The next case has the upload to itself.
    webrtc_viewer::end_all_viewers();
  }
}

TEST_F(viewer_budget, FreshFeedbackReachesTheBudgetAtTheWireRate) {
  auto viewer = guest_viewer("198.51.100.66");
  ASSERT_TRUE(viewer);
  viewer->supervision.sent_kbps = 5000;
  viewer->supervision.loss = 0.01;
  // What the budget counts of the viewer, as every other stream sees it.
  const auto counted = [] { return stream_budget::host().others_sent_kbps("browser:nobody"); };

  webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
  EXPECT_EQ(counted(), 0) << "the periodic call reports no rate";
  webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), true);
  EXPECT_EQ(counted(), 5400) << "media plus 8 % for packets and reports";
}

TEST_F(viewer_budget, TheGuestCapsLeaveTheOwnerAlone) {
  ASSERT_GE(top_height(), 1080);
  config::stream.stream_guest_max_height = 720;
  config::stream.stream_guest_max_fps = 30;
  struct case_t {
    bool owner;
    std::uint32_t box;
    int fps_limit;
    int plan_height;
    int plan_fps;
  };
  const case_t cases[] = {
      {false, box_of(1920, 720), 30, 720, 30},
      {true, box_of(1920, 1080), 0, 1080, 60},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto viewer = guest_viewer("198.51.100." + std::to_string(70 + n++));
    ASSERT_TRUE(viewer);
    viewer->guest.owner = c.owner;
    set_view(*viewer, 1920, 1080);
    webrtc_viewer::budget_update(viewer, std::chrono::steady_clock::now(), false);
    ASSERT_TRUE(viewer->media.plan) << c.owner;
    EXPECT_EQ(viewer->media.plan->rung.height, c.plan_height) << c.owner;
    EXPECT_EQ(viewer->media.plan->rung.fps, c.plan_fps) << c.owner;
    EXPECT_EQ(box_text(viewer->media.encode_box->load()), box_text(c.box)) << c.owner;
    EXPECT_EQ(viewer->media.controls->fps_limit.load(), c.fps_limit) << c.owner;
    // The guest caps are the viewer's own caps, not the budget's.
    EXPECT_EQ(viewer->media.budget_height.load(), 0) << c.owner;
    EXPECT_EQ(viewer->media.controls->budget_fps_limit.load(), 0) << c.owner;
  }
}

TEST_F(viewer_budget, TheEncodeBoxComesFromTheViewportOrTheRequestedPicture) {
  ASSERT_GE(top_height(), 1080);
  struct case_t {
    const char* what;
    int width;
    int height;
    webrtc_viewer::input_part_t::prefs_t prefs;
    int budget_height;
    bool owner;
    int guest_height; // stream_guest_max_height
    std::uint32_t box;
  };
  const auto asked = [](int max_height, int picture_height) {
    webrtc_viewer::input_part_t::prefs_t prefs;
    prefs.max_height = max_height;
    prefs.picture_height = picture_height;
    return prefs;
  };
  const case_t cases[] = {
      {"the viewport", 1280, 720, {}, 0, false, 0, box_of(1280, 720)},
      {"odd sides made even", 1279, 721, {}, 0, false, 0, box_of(1278, 720)},
      {"a tiny viewport", 100, 90, {}, 0, false, 0, box_of(320, 180)},
      {"a viewport over the maxima", 5000, 3000, {}, 0, false, 0, box_of(3840, 2160)},
      {"the page's height cap", 1920, 1080, asked(480, 0), 0, false, 0, box_of(1920, 480)},
      {"a height cap over the maximum", 1920, 3000, asked(3000, 0), 0, false, 0,
       box_of(1920, 2160)},
      {"a requested picture", 1280, 720, asked(0, 1080), 0, false, 0, box_of(3840, 1080)},
      {"a requested picture under the page's cap", 1280, 720, asked(720, 1080), 0, false, 0,
       box_of(3840, 720)},
      {"the budget's height", 1920, 1080, {}, 540, false, 0, box_of(1920, 540)},
      {"a budget height over the limit", 1920, 1080, asked(720, 0), 1080, false, 0,
       box_of(1920, 720)},
      {"a guest under the guest cap", 1920, 1080, {}, 0, false, 720, box_of(1920, 720)},
      {"a guest's requested picture under the guest cap", 1280, 720, asked(0, 1080), 0, false, 720,
       box_of(3840, 720)},
      {"the owner past the guest cap", 1920, 1080, {}, 0, true, 720, box_of(1920, 1080)},
      {"the owner's requested picture", 1280, 720, asked(0, 1080), 0, true, 720,
       box_of(3840, 1080)},
  };
  for (const auto& c : cases) {
    config::stream.stream_guest_max_height = c.guest_height;
    auto viewer = loose_viewer(c.what);
    viewer->guest.owner = c.owner;
    viewer->media.budget_height = c.budget_height;
    std::lock_guard lg{viewer->input.lock};
    viewer->input.viewport_width = c.width;
    viewer->input.viewport_height = c.height;
    viewer->input.prefs = c.prefs;
    webrtc_viewer::apply_encode_box(*viewer);
    EXPECT_EQ(box_text(viewer->media.encode_box->load()), box_text(c.box)) << c.what;
  }
}

TEST_F(viewer_budget, TheRequestedFrameRateCapIsTheLowestOfWhatWasAsked) {
  struct case_t {
    const char* what;
    int max_fps;
    int picture_fps;
    bool owner;
    int guest_fps; // stream_guest_max_fps
    int cap;
  };
  const case_t cases[] = {
      {"nothing asked", 0, 0, false, 0, 0},
      {"the page's cap", 30, 0, false, 0, 30},
      {"a requested frame rate", 0, 24, false, 0, 24},
      {"the lower of both", 30, 50, false, 0, 30},
      {"a request over the server's maximum", 0, 240, false, 0, 60},
      {"a guest with nothing asked", 0, 0, false, 30, 30},
      {"a guest asking for more", 0, 50, false, 30, 30},
      {"the owner past the guest cap", 0, 0, true, 30, 0},
      {"the owner's request", 0, 50, true, 30, 50},
  };
  for (const auto& c : cases) {
    config::stream.stream_guest_max_fps = c.guest_fps;
    auto viewer = loose_viewer(c.what);
    viewer->guest.owner = c.owner;
    std::lock_guard lg{viewer->input.lock};
    viewer->input.prefs.max_fps = c.max_fps;
    viewer->input.prefs.picture_fps = c.picture_fps;
    webrtc_viewer::apply_fps_cap(*viewer);
    EXPECT_EQ(viewer->media.controls->fps_limit.load(), c.cap) << c.what;
  }
}

TEST(viewer_budget_probe, OnlyASettledWebRtcViewerWithALivePlanIsConsidered) {
  using webrtc_viewer::probe_gate_t;
  const auto now = std::chrono::steady_clock::time_point{} + 1h;
  struct case_t {
    const char* what;
    probe_gate_t gate;
    bool due;
  };
  const case_t cases[] = {
      {"settled", {false, true, now - 3s, true}, true},
      {"long settled", {false, true, now - 10min, true}, true},
      {"already probed", {true, true, now - 3s, true}, false},
      {"no peer connection", {false, false, now - 3s, true}, false},
      {"media not started", {false, true, std::nullopt, true}, false},
      {"media just started", {false, true, now - 2999ms, true}, false},
      {"no live plan", {false, true, now - 3s, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_viewer::probe_due(c.gate, now), c.due) << c.what;
  }
}

TEST(viewer_budget_probe, TheChoiceTakesTheRunningFlagOnlyToStart) {
  using webrtc_viewer::probe_choice_e;
  struct case_t {
    const char* what;
    int goal;
    bool channels_open;
    bool running_before;
    probe_choice_e choice;
    bool running_after;
  };
  const case_t cases[] = {
      {"nothing to learn", 0, true, false, probe_choice_e::pointless, false},
      {"a negative goal", -5, true, false, probe_choice_e::pointless, false},
      {"nothing to learn while another runs", 0, true, true, probe_choice_e::pointless, true},
      {"a channel not open yet", 8000, false, false, probe_choice_e::not_now, false},
      {"another probe running", 8000, true, true, probe_choice_e::not_now, true},
      {"free to start", 8000, true, false, probe_choice_e::start, true},
      {"the smallest goal", 1, true, false, probe_choice_e::start, true},
  };
  for (const auto& c : cases) {
    std::atomic<bool> running{c.running_before};
    EXPECT_EQ(webrtc_viewer::choose_probe(c.goal, c.channels_open, running), c.choice) << c.what;
    EXPECT_EQ(running.load(), c.running_after) << c.what;
  }
}

TEST_F(viewer_budget, AProbeWaitsForItsChannelsAndEndsForGoodWhenPointless) {
  limit_remote_streams();
  auto viewer = guest_viewer("198.51.100.80");
  ASSERT_TRUE(viewer);
  viewer->media.pc = unconnected_peer();
  ASSERT_TRUE(viewer->media.pc);
  set_view(*viewer, 1920, 1080);
  const auto started = std::chrono::steady_clock::now();
  viewer->supervision.media_started_at = started;

  // Too early after the media started: not even asked.
  webrtc_viewer::budget_update(viewer, started + 2s, false);
  ASSERT_TRUE(viewer->media.plan);
  ASSERT_TRUE(viewer->media.plan->remote);
  ASSERT_GE(
      stream_budget::host().probe_goal_kbps(viewer->media.budget_key, stream_budget::unix_now()),
      1);
  EXPECT_FALSE(viewer->media.probed);

  // Settled, with something to learn, but without open input channels: asked again each time.
  test::log_capture_t logs;
  for (int i = 0; i < 2; ++i) {
    webrtc_viewer::budget_update(viewer, started + 4s + i * 1s, false);
    EXPECT_FALSE(viewer->media.probed);
    EXPECT_FALSE(webrtc_viewer::probe_running().load());
  }
  EXPECT_EQ(logs.count("probing its path"), 0);

  // Once the upload is known to carry far more, the budget has nothing to learn: for good.
  stream_budget::host().probe_clean(200000, stream_budget::unix_now());
  ASSERT_LT(
      stream_budget::host().probe_goal_kbps(viewer->media.budget_key, stream_budget::unix_now()),
      1);
  webrtc_viewer::budget_update(viewer, started + 6s, false);
  EXPECT_TRUE(viewer->media.probed);
  EXPECT_FALSE(webrtc_viewer::probe_running().load());
  EXPECT_EQ(logs.count("probing its path"), 0);
  viewer->media.pc->close();
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
