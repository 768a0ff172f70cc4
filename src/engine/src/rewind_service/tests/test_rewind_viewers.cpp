// Rewind viewers on the one service with a clock of the test's own: the floor and approval
// rules, the state message, position, fetch and state request messages, a viewer's position
// for the guest routes, the coach's rewind pings, and what a new epoch does to viewers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rewind/rewind_wire.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/tests/service_fixture.h"
#include "rewind_service/tests/viewer_fixture.h"

namespace {

using namespace std::chrono_literals;
using rewind_test::browser;
using rewind_test::cancel;
using rewind_test::clip_request;
using rewind_test::fetch;
using rewind_test::player_info;
using rewind_test::position;
using rewind_test::state_request;
using rewind_test::status_t;
using rewind_test::viewer_fixture_t;
using rewind_track::mode_e;
using rewind_track::service;
using rewind_track::state_flag::cleared;
using rewind_track::state_flag::clip_asks;
using rewind_track::state_flag::low;
using rewind_track::state_flag::may_clip;
using rewind_track::state_flag::may_cloud;
using rewind_track::state_flag::may_rewind;
using rewind_track::state_flag::recording;
using rewind_track::state_flag::sound;

class rewind_viewers : public viewer_fixture_t {};

TEST_F(rewind_viewers, FloorsFollowTheBeforeJoinSettingAndTheOwnerHasNone) {
  struct case_t {
    std::string setting;
    bool owner;
    bool is_friend;
    std::uint64_t floor;
  };
  const case_t cases[] = {
      {"none", false, false, 7'000'000},
      {"none", false, true, 7'000'000},
      {"none", true, false, 0},
      {"friends", false, true, 0},
      {"friends", false, false, 7'000'000},
      {"everyone", false, false, 0},
      {"Everyone", false, true, 7'000'000},
      {"", false, false, 7'000'000},
  };
  for (const auto& c : cases) {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.before_join = c.setting;
    rewind_track::viewer_info_t info;
    info.owner = c.owner;
    info.is_friend = c.is_friend;
    info.joined_us = 7'000'000;
    EXPECT_EQ(rewind_track::floor_of(s, info), c.floor)
        << c.setting << " owner " << c.owner << " friend " << c.is_friend;
  }
}

TEST_F(rewind_viewers, ClipsNeedApprovalUnlessTheViewerOrTheSettingLetsThemThrough) {
  struct case_t {
    std::string clips;
    bool owner;
    bool skips;
    std::string account;
    bool is_friend;
    bool asks;
  };
  const case_t cases[] = {
      {"ask", false, false, "", false, true},
      {"ask", false, false, "", true, true},
      {"ask", true, false, "", false, false},
      {"ask", false, true, "", false, false},
      {"ask", false, false, "acct-always", false, false},
      {"ask", false, false, "acct-other", false, true},
      {"friends", false, false, "", true, false},
      {"friends", false, false, "", false, true},
      {"anything", false, false, "", true, true},
  };
  for (const auto& c : cases) {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.clips = c.clips;
    s.always_accounts = {"acct-always"};
    rewind_track::viewer_info_t info;
    info.owner = c.owner;
    info.skips_clip_approval = c.skips;
    info.account = c.account;
    info.is_friend = c.is_friend;
    EXPECT_EQ(rewind_track::clip_asks(s, info), c.asks)
        << c.clips << " owner " << c.owner << " skips " << c.skips << " account " << c.account
        << " friend " << c.is_friend;
  }
}

TEST_F(rewind_viewers, TheStateShowsWhatTheViewerMayDoAndWhy) {
  struct case_t {
    const char* what;
    std::function<void(rewind_track::service_t&, rewind_track::viewer_state_t&)> change;
    std::uint8_t flags;
    std::uint8_t reason;
    bool record_low = false;
  };
  const std::uint8_t viewer = may_rewind | may_clip | clip_asks;
  const case_t cases[] = {
      {"a browser viewer", [](auto&, auto&) {}, viewer, 0},
      {"while recording", [](auto& s, auto&) { s.recording = true; }, viewer | recording, 0},
      {"paused as private",
       [](auto& s, auto&) {
         s.recording = true;
         s.gate = rewind_track::reason_e::is_private;
       },
       viewer, 2},
      {"short of memory",
       [](auto& s, auto&) {
         s.recording = true;
         s.memory_short = true;
       },
       viewer | recording, 5},
      {"encoder given away", [](auto& s, auto&) { s.yielded[0] = true; }, viewer, 4},
      {"rewind off", [](auto& s, auto&) { s.settings.seconds = 0; }, 0, 1},
      {"no right to look back", [](auto&, auto& v) { v.info.may_rewind = false; }, 0, 1},
      {"a player", [](auto&, auto& v) { v.info.gamestream = true; }, may_clip | clip_asks, 0},
      {"clips off", [](auto& s, auto&) { s.settings.clips = "off"; }, may_rewind, 0},
      {"no right to clip", [](auto&, auto& v) { v.info.may_clip = false; }, may_rewind, 0},
      {"a friend with friends clips",
       [](auto& s, auto& v) {
         s.settings.clips = "friends";
         v.info.is_friend = true;
       },
       may_rewind | may_clip, 0},
      {"with sound",
       [](auto& s, auto&) {
         s.audio_config = {0x11, 0x90};
       },
       viewer | sound, 0},
      {"the small rendition", [](auto&, auto&) {}, viewer | low, 0, true},
      {"cleared", [](auto&, auto& v) { v.cleared = true; }, viewer | cleared, 0},
      {"cloud with an account",
       [](auto& s, auto& v) {
         s.cloud_possible = true;
         v.info.account = "acct-1";
       },
       viewer | may_cloud, 0},
      {"cloud without an account", [](auto& s, auto&) { s.cloud_possible = true; }, viewer, 0},
      {"cloud with clips off",
       [](auto& s, auto& v) {
         s.cloud_possible = true;
         s.settings.clips = "off";
         v.info.account = "acct-1";
       },
       may_rewind, 0},
  };
  for (const auto& c : cases) {
    reset();
    record_main();
    auto& s = service();
    if (c.record_low) {
      rewind_test::record(s, 1, frames(), 1'000'000, rewind_test::frame_us);
    }
    std::lock_guard lg{s.mutex};
    rewind_track::viewer_state_t v;
    v.info = browser("b-1", "g");
    c.change(s, v);
    const auto state = rewind_track::build_state(s, v);
    EXPECT_EQ(state.flags, c.flags) << c.what;
    EXPECT_EQ(state.reason, c.reason) << c.what;
  }
}

TEST_F(rewind_viewers, TheStateCarriesTheRangeFromTheFloorOnAndThePlan) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    rewind_track::viewer_state_t v;
    v.info = browser("b-1", "g");
    v.info.joined_us = 1'500'000;
    s.settings.before_join = "none";
    auto state = rewind_track::build_state(s, v);
    EXPECT_EQ(state.flags & (may_rewind | may_clip), 0) << "nothing recorded yet";
    EXPECT_EQ(state.range_start_us, 1'500'000u);
    EXPECT_EQ(state.range_end_us, 0u);
    EXPECT_EQ(state.main_height, 0u);
  }
  record_main();
  std::lock_guard lg{s.mutex};
  s.plan.main = {.width = 64, .height = 48, .fps = 30, .kbps = 900, .keyframe_interval = 60};
  s.plan.low = {.width = 32, .height = 24, .fps = 15, .kbps = 200, .keyframe_interval = 60};
  s.size_generation = 3;
  s.epoch = 4;
  s.settings.clip_max_seconds = 20;
  rewind_track::viewer_state_t v;
  v.info = browser("b-1", "g");
  v.sink.live_clock = [] { return std::pair<std::uint64_t, std::uint32_t>{123'456, 789}; };
  for (std::uint64_t joined : {0ull, 1'500'000ull}) {
    v.info.joined_us = joined;
    s.settings.before_join = joined ? "none" : "everyone";
    const auto state = rewind_track::build_state(s, v);
    EXPECT_EQ(state.range_start_us, joined ? joined : main_start_us);
    EXPECT_EQ(state.floor_us, joined);
    EXPECT_EQ(state.range_end_us, main_end_us);
    EXPECT_EQ(state.main_height, 48u);
    EXPECT_EQ(state.main_fps, 30u);
    EXPECT_EQ(state.main_kbps, 900u);
    EXPECT_EQ(state.low_height, 0u) << "the small rendition recorded nothing";
    EXPECT_EQ(state.low_fps, 15u);
    EXPECT_EQ(state.low_kbps, 200u);
    EXPECT_EQ(state.live_us, 123'456u);
    EXPECT_EQ(state.live_rtp, 789u);
    EXPECT_EQ(state.size_generation, 3u);
    EXPECT_EQ(state.epoch, 4u);
    EXPECT_EQ(state.clip_max_seconds, 20u);
  }
}

TEST_F(rewind_viewers, APlayerAskingToRewindHearsWhyAndStaysLive) {
  record_main();
  auto player = player_info("player:ab12");
  auto log = attach(player);
  send(player.id, state_request());
  ASSERT_EQ(log->states().size(), 1u);
  const auto first = log->states().front();
  EXPECT_EQ(first.range_start_us, 0u);
  EXPECT_EQ(first.range_end_us, 0u);
  EXPECT_EQ(first.flags & may_rewind, 0);

  send(player.id, position(1, epoch(), 1'200'000));
  ASSERT_EQ(log->states().size(), 2u) << "a refused position is answered by a forced state";
  EXPECT_EQ(log->states().back(), first);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    const auto& v = s.viewers.at(player.id);
    EXPECT_EQ(v.mode, mode_e::live);
    EXPECT_EQ(v.asked_mode, 0);
    EXPECT_EQ(v.position_us, 1'200'000u) << "the position is kept even when refused";
  }

  rewind_test::record(service(), 0, frames(), main_end_us + 100'000, rewind_test::frame_us);
  queue_state(player.id, false);
  EXPECT_EQ(log->states().size(), 2u) << "a moving range alone is not news to a player";
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.gate = rewind_track::reason_e::unavailable;
  }
  queue_state(player.id, false);
  ASSERT_EQ(log->states().size(), 3u);
  EXPECT_EQ(log->states().back().reason, 3);
}

TEST_F(rewind_viewers, APositionOfAnOldEpochIsRefusedEvenWithEveryRight) {
  record_main();
  auto viewer = browser("b-1", "g");
  viewer.owner = true;
  auto log = attach(viewer);
  send(viewer.id, state_request());
  ASSERT_EQ(log->states().size(), 1u);

  send(viewer.id, position(1, epoch() + 1, 1'200'000));
  EXPECT_EQ(log->states().size(), 2u);
  EXPECT_TRUE(log->modes.empty());
  EXPECT_EQ(mode_of(viewer.id), mode_e::live);

  send(viewer.id, position(1, epoch(), 1'300'000, 150, 0xabcdef01));
  EXPECT_EQ(log->states().size(), 2u) << "an accepted position needs no state";
  EXPECT_EQ(log->modes, std::vector<mode_e>{mode_e::playing});
  send(viewer.id, position(2, epoch(), 1'400'000));
  EXPECT_EQ(log->modes, std::vector<mode_e>{mode_e::playing}) << "still rewinding";
  auto& s = service();
  std::lock_guard lg{s.mutex};
  const auto& v = s.viewers.at(viewer.id);
  EXPECT_EQ(v.mode, mode_e::paused);
  EXPECT_EQ(v.asked_mode, 2);
  EXPECT_EQ(v.position_us, 1'400'000u);
  EXPECT_EQ(v.speed, 100);
  EXPECT_EQ(v.asked_epoch, s.epoch);
}

TEST_F(rewind_viewers, GoingLiveDropsWhatOnlyARewindingViewerNeeds) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  send(viewer.id, position(1, epoch(), 1'200'000));
  send(viewer.id, fetch(epoch(), 1'200'000));
  send(viewer.id, fetch(epoch(), 1'300'000));
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    auto& v = s.viewers.at(viewer.id);
    ASSERT_EQ(v.fetches.size(), 2u);
    fill_outgoing(v);
    v.sent_format = std::tuple{0u, 0u, 1u};
    v.last_fetch_us = 1'400'000;
  }
  send(viewer.id, position(0, epoch(), 0));
  EXPECT_EQ(log->modes, (std::vector<mode_e>{mode_e::playing, mode_e::live}));
  auto& s = service();
  std::lock_guard lg{s.mutex};
  const auto& v = s.viewers.at(viewer.id);
  EXPECT_TRUE(v.fetches.empty());
  EXPECT_EQ(outgoing_marks(v), (std::vector<int>{1, 2, 3})) << "clip pieces and messages stay";
  EXPECT_FALSE(v.sent_format);
  EXPECT_EQ(v.last_fetch_us, 0u);
}

TEST_F(rewind_viewers, ARewindingViewerHearsAboutOnceASecondAndALiveOneOnlyOfChanges) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  send(viewer.id, state_request());
  advance(5s);
  queue_state(viewer.id, false);
  EXPECT_EQ(log->states().size(), 1u) << "live and unchanged";

  send(viewer.id, position(1, epoch(), 1'200'000));
  queue_state(viewer.id, true);
  ASSERT_EQ(log->states().size(), 2u);
  advance(999'999'999ns);
  queue_state(viewer.id, false);
  EXPECT_EQ(log->states().size(), 2u);
  advance(1ns);
  queue_state(viewer.id, false);
  EXPECT_EQ(log->states().size(), 3u);
  queue_state(viewer.id, false);
  EXPECT_EQ(log->states().size(), 3u);
}

TEST_F(rewind_viewers, FetchesQueueUpToSixteenAndOnlyFromViewersThatMayRewind) {
  record_main();
  auto viewer = browser("b-1", "g");
  attach(viewer);
  for (int i = 0; i < 20; ++i) {
    send(viewer.id, fetch(epoch(), 1'000'000 + static_cast<std::uint64_t>(i), 3, 1, 1));
  }
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    const auto& fetches = s.viewers.at(viewer.id).fetches;
    ASSERT_EQ(fetches.size(), 16u);
    EXPECT_EQ(fetches.front().time_us, 1'000'000u);
    EXPECT_EQ(fetches.back().time_us, 1'000'015u);
    EXPECT_EQ(fetches.front().epoch, s.epoch);
    EXPECT_EQ(fetches.front().count, 3);
    EXPECT_EQ(fetches.front().rendition, 1);
    EXPECT_EQ(fetches.front().flags, 1);
  }

  struct case_t {
    const char* what;
    std::function<void(rewind_track::viewer_info_t&)> change;
    int seconds;
  };
  const case_t refused[] = {
      {"a player", [](auto& info) { info.gamestream = true; }, 60},
      {"no right to look back", [](auto& info) { info.may_rewind = false; }, 60},
      {"rewind off", [](auto&) {}, 0},
  };
  for (const auto& c : refused) {
    auto info = browser("b-2", "g2");
    c.change(info);
    attach(info);
    set_seconds(c.seconds);
    send(info.id, fetch(epoch(), 1'000'000));
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_TRUE(s.viewers.at(info.id).fetches.empty()) << c.what;
    s.settings.seconds = 60;
  }
}

TEST_F(rewind_viewers, MessagesThatDoNotParseOrOfUnknownViewersAreDropped) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  auto truncated = position(1, epoch(), 1'200'000);
  truncated.pop_back();
  auto bad_mode = position(3, epoch(), 1'200'000);
  const std::vector<std::vector<std::uint8_t>> junk = {{},         {25},      {25, 1}, {24, 1, 5},
                                                       {25, 1, 9}, truncated, bad_mode};
  for (const auto& bytes : junk) {
    send(viewer.id, bytes);
  }
  send("b-unknown", state_request());
  send("B-1", state_request());
  EXPECT_TRUE(log->messages.empty());
  EXPECT_EQ(mode_of(viewer.id), mode_e::live);
}

TEST_F(rewind_viewers, TakingTheRightAwaySendsARewindingViewerLive) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  send(viewer.id, state_request());
  send(viewer.id, position(2, epoch(), 1'200'000));
  ASSERT_EQ(mode_of(viewer.id), mode_e::paused);
  viewer.name = "Renamed";
  rewind_track::update_viewer_now(viewer);
  EXPECT_EQ(mode_of(viewer.id), mode_e::paused) << "a new name changes nothing else";
  EXPECT_EQ(log->states().size(), 1u);

  viewer.may_rewind = false;
  rewind_track::update_viewer_now(viewer);
  EXPECT_EQ(mode_of(viewer.id), mode_e::live);
  EXPECT_EQ(log->modes, (std::vector<mode_e>{mode_e::paused, mode_e::live}));
  ASSERT_EQ(log->states().size(), 2u);
  EXPECT_EQ(log->states().back().reason, 1);
}

TEST_F(rewind_viewers, AttachingAgainStartsOver) {
  record_main();
  auto viewer = browser("b-1", "g");
  attach(viewer);
  send(viewer.id, state_request());
  send(viewer.id, position(1, epoch(), 1'200'000));
  viewer.name = "Again";
  auto log = attach(viewer);
  auto& s = service();
  std::lock_guard lg{s.mutex};
  const auto& v = s.viewers.at(viewer.id);
  EXPECT_EQ(v.info.name, "Again");
  EXPECT_EQ(v.mode, mode_e::live);
  EXPECT_FALSE(v.subscribed);
  EXPECT_TRUE(v.last_state.empty());
  EXPECT_EQ(v.position_us, 0u);
  EXPECT_EQ(v.last_pace, now_);
}

TEST_F(rewind_viewers, ThePositionForTheGuestRoutesPrefersTheIdAndStopsAtALiveViewer) {
  record_main();
  attach(browser("a-0", "g"));
  attach(browser("b-1", "g"));
  attach(browser("h", "x"));
  attach(browser("c-2", "h"));
  attach(browser("d-3", "k"));
  set_position("b-1", mode_e::playing, 1'500'000);
  set_position("c-2", mode_e::paused, 1'900'000);
  set_position("d-3", mode_e::playing, main_end_us + 5'000'000);

  using result_t = std::optional<std::pair<mode_e, std::uint64_t>>;
  struct case_t {
    std::string id;
    result_t result;
  };
  const case_t cases[] = {
      {"b-1", std::pair{mode_e::playing, (main_end_us - 1'500'000) / 1000}},
      {"g", std::nullopt}, // its first viewer in id order is live
      {"h", std::nullopt}, // the live viewer of that id ends the search
      {"a-0", std::nullopt},
      {"k", std::pair{mode_e::playing, std::uint64_t{0}}}, // not behind the recording
      {"d-3", std::pair{mode_e::playing, std::uint64_t{0}}},
      {"nobody", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_track::viewer_position(c.id), c.result) << c.id;
  }
  set_position("a-0", mode_e::paused, 1'100'000);
  EXPECT_EQ(rewind_track::viewer_position("g"),
            (result_t{std::pair{mode_e::paused, (main_end_us - 1'100'000) / 1000}}));
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.ring.clear();
  }
  EXPECT_EQ(rewind_track::viewer_position("g"), (result_t{std::pair{mode_e::paused, 0}}))
      << "nothing recorded: nothing to be behind";
}

TEST_F(rewind_viewers, PingsAreShownOnlyAtRecordedTimesTheGuestMaySee) {
  // 1.0 s to about 1.67 s, then a stop, then 5.0 s to about 6.0 s.
  auto& s = service();
  rewind_test::record(s, 0, frames(21), 1'000'000, rewind_test::frame_us);
  std::uint64_t gap_from = 0;
  {
    std::lock_guard lg{s.mutex};
    s.ring.close(0, 1'000'000 + 21 * rewind_test::frame_us, true);
    gap_from = s.ring.chunks[0].back()->end_us;
    s.settings.before_join = "none";
  }
  rewind_test::record(s, 0, frames(), 5'000'000, rewind_test::frame_us);
  auto early = browser("a-early", "g");
  attach(early);
  auto late = browser("b-late", "late");
  late.joined_us = 1'500'000;
  attach(late);
  auto player = player_info("player:cd34");
  player.guest_id = "p";
  attach(player);
  auto blind = browser("c-blind", "blind");
  blind.may_rewind = false;
  attach(blind);

  struct case_t {
    std::string key;
    std::uint64_t t;
    bool shown;
  };
  const case_t cases[] = {
      {"browser:g", 1'200'000, true},
      {"browser:g", 1'000'000, true},
      {"browser:g", 999'999, false},
      {"browser:g", gap_from - 1, true},
      {"browser:g", gap_from, false},
      {"browser:g", 3'000'000, false},
      {"browser:g", 4'999'999, false},
      {"browser:g", 5'000'000, true},
      {"browser:g", main_end_us + 4'000'000, false},
      {"browser:late", 1'200'000, false},
      {"browser:late", 1'600'000, true},
      {"player:cd34", 1'200'000, false},
      {"browser:p", 1'200'000, false},
      {"browser:blind", 1'200'000, false},
      {"browser:", 1'200'000, false},
      {"browser:nobody", 1'200'000, false},
      {"g", 1'200'000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_track::may_view(c.key, c.t), c.shown) << c.key << " at " << c.t;
  }
  set_seconds(0);
  EXPECT_FALSE(rewind_track::may_view("browser:g", 1'200'000)) << "rewind off";
}

TEST_F(rewind_viewers, ClearingTheRecordingTellsEveryViewerAndEndsItsRequests) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  auto player = player_info("player:ab12");
  auto player_log = attach(player);
  send(viewer.id, state_request());
  send(viewer.id, position(1, epoch(), 1'200'000));
  send(viewer.id, fetch(epoch(), 1'200'000));
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    auto& v = s.viewers.at(viewer.id);
    fill_outgoing(v);
    v.sent_format = std::tuple{0u, 0u, 1u};
    v.last_fetch_us = 1'300'000;
    pend(s, viewer.id, 41);
    pend(s, "", 0); // the host's own
  }
  log->messages.clear();
  rewind_track::clear();

  EXPECT_EQ(log->statuses(), (std::vector<status_t>{{8, 41}}));
  ASSERT_EQ(log->states().size(), 1u);
  EXPECT_EQ(log->states().back().flags & cleared, cleared);
  EXPECT_EQ(log->states().back().epoch, 2u);
  EXPECT_EQ(log->modes, (std::vector<mode_e>{mode_e::playing, mode_e::live}));
  ASSERT_EQ(player_log->states().size(), 1u) << "every viewer hears, asked or not";
  EXPECT_EQ(player_log->states().back().flags & cleared, cleared);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_TRUE(s.requests.empty());
    const auto& v = s.viewers.at(viewer.id);
    EXPECT_TRUE(v.fetches.empty());
    EXPECT_EQ(outgoing_marks(v), (std::vector<int>{2, 3})) << "only messages outlive an epoch";
    EXPECT_FALSE(v.sent_format);
    EXPECT_EQ(v.last_fetch_us, 0u);
    EXPECT_FALSE(v.cleared) << "the flag went out with the state";
  }
  queue_state(viewer.id, true);
  EXPECT_EQ(log->states().back().flags & cleared, 0);

  rewind_track::source_changed("screen-a");
  rewind_track::source_changed("screen-b");
  EXPECT_EQ(log->states().back().epoch, 3u);
  EXPECT_EQ(log->states().back().flags & cleared, 0) << "a new source is not a clear";
}

TEST_F(rewind_viewers, APauseTellsSubscribedViewersAndTakesTheLastSoundOutOfPendingClips) {
  record_main();
  auto viewer = browser("b-1", "g");
  auto log = attach(viewer);
  auto quiet = browser("b-2", "h");
  auto quiet_log = attach(quiet);
  send(viewer.id, state_request());
  const std::uint64_t pause_at = 2'000'000;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    pend(s, viewer.id, 7);
    auto& request = s.requests.begin()->second;
    // Four sound frames, the last two within 300 ms of the pause.
    for (const std::uint64_t t : {1'500'000ull, 1'600'000ull, 1'750'000ull, 1'900'000ull}) {
      const std::uint8_t bytes[4] = {1, 2, 3, 4};
      const auto offset = request.audio_bytes.append(bytes);
      ASSERT_TRUE(offset);
      request.audio.push_back({t, static_cast<std::uint32_t>(*offset), 4, 1024});
    }
  }
  log->messages.clear();

  rewind_track::set_gate(rewind_track::reason_e::is_private, pause_at);

  ASSERT_EQ(log->states().size(), 1u) << "a subscribed viewer hears the pause";
  EXPECT_EQ(log->states().back().reason,
            static_cast<std::uint8_t>(rewind_track::reason_e::is_private));
  EXPECT_TRUE(quiet_log->messages.empty()) << "a viewer that asked for no states hears none";
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    const auto& request = s.requests.begin()->second;
    ASSERT_EQ(request.audio.size(), 2u);
    EXPECT_EQ(request.audio.back().pts_us, 1'600'000u);
    EXPECT_EQ(request.audio_bytes.size, 8u);
  }
}

TEST_F(rewind_viewers, ShutdownForgetsViewersRequestsAndClips) {
  record_main();
  attach(browser("b-1", "g"));
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    pend(s, "b-1", 3);
    s.clips.push_back(std::make_shared<rewind_track::clip_t>());
  }
  rewind_track::shutdown();
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_TRUE(s.viewers.empty());
  EXPECT_TRUE(s.requests.empty());
  EXPECT_TRUE(s.clips.empty());
}

} // namespace
