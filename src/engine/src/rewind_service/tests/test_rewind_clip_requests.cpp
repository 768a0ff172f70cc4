// A viewer's clip requests on the one service with a clock of the test's own: the rights,
// old epochs, the range the viewer may have, the limits on asking, the approval rule's
// outcomes, cancels, and cloud requests: asked of the host, or made at once.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "coach/coach.h"
#include "rewind/rewind_wire.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/tests/viewer_fixture.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using rewind_test::browser;
using rewind_test::cancel;
using rewind_test::clip_ask_t;
using rewind_test::clip_request;
using rewind_test::player_info;
using rewind_test::status_t;
using rewind_track::service;

constexpr const char* cloud_id = "abcdefgh2345";

class rewind_clip_requests : public rewind_test::viewer_fixture_t {
protected:
  // An ask for most of the recording at the current epoch.
  clip_ask_t ask(std::uint16_t tag) {
    clip_ask_t a;
    a.tag = tag;
    a.epoch = epoch();
    a.start_us = main_start_us;
    a.end_us = main_end_us;
    return a;
  }
  void request(const std::string& id, const clip_ask_t& a) { send(id, clip_request(a)); }
  std::size_t pending() {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    return s.requests.size();
  }
  rewind_track::request_t only_request() {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.requests.size(), 1u);
    const auto& r = s.requests.begin()->second;
    rewind_track::request_t copy;
    copy.id = r.id;
    copy.viewer = r.viewer;
    copy.guest_id = r.guest_id;
    copy.name = r.name;
    copy.tag = r.tag;
    copy.start_us = r.start_us;
    copy.end_us = r.end_us;
    copy.created = r.created;
    copy.cloud_clip = r.cloud_clip;
    copy.part_index = r.part_index;
    copy.audience = r.audience;
    copy.expire_days = r.expire_days;
    copy.account = r.account;
    return copy;
  }
};

TEST_F(rewind_clip_requests, RequestsWithoutTheRightOrOfAnOldEpochAreRefused) {
  struct case_t {
    const char* what;
    std::function<void(rewind_track::service_t&, rewind_track::viewer_info_t&, clip_ask_t&)> change;
    int code;
  };
  auto cloud = [](clip_ask_t& a) { a.cloud_clip = cloud_id; };
  const case_t cases[] = {
      {"an ordinary request", [](auto&, auto&, auto&) {}, 0},
      {"rewind off", [](auto& s, auto&, auto&) { s.settings.seconds = 0; }, 7},
      {"no right to look back", [](auto&, auto& v, auto&) { v.may_rewind = false; }, 7},
      {"clips off", [](auto& s, auto&, auto&) { s.settings.clips = "off"; }, 7},
      {"no right to clip", [](auto&, auto& v, auto&) { v.may_clip = false; }, 7},
      {"an old epoch", [](auto&, auto&, auto& a) { a.epoch -= 1; }, 8},
      {"a cloud request", [&](auto&, auto&, auto& a) { cloud(a); }, 0},
      {"cloud not possible",
       [&](auto& s, auto&, auto& a) {
         cloud(a);
         s.cloud_possible = false;
       },
       7},
      {"cloud without an account",
       [&](auto&, auto& v, auto& a) {
         cloud(a);
         v.account.clear();
       },
       7},
      {"a malformed cloud clip id", [](auto&, auto&, auto& a) { a.cloud_clip = "ABCDEFGH2345"; },
       7},
      {"a cloud clip id too short", [](auto&, auto&, auto& a) { a.cloud_clip = "abcdefgh234"; }, 7},
      {"part index 5",
       [&](auto&, auto&, auto& a) {
         cloud(a);
         a.part_index = 5;
       },
       7},
      {"a cloud request of an old epoch",
       [&](auto&, auto&, auto& a) {
         cloud(a);
         a.epoch += 1;
       },
       8},
  };
  for (const auto& c : cases) {
    reset();
    record_main();
    auto info = browser("b-1", "g");
    info.account = "acct-1";
    auto a = ask(7);
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      s.cloud_possible = true;
      c.change(s, info, a);
    }
    auto log = attach(info);
    request(info.id, a);
    EXPECT_EQ(log->statuses(), (std::vector<status_t>{{c.code, 7}})) << c.what;
    EXPECT_EQ(pending(), c.code == 0 ? 1u : 0u) << c.what;
    if (!a.cloud_clip.empty() && !log->messages.empty() && log->messages.back().size() >= 34) {
      const auto& m = log->messages.back();
      const std::string id{m.begin() + 18, m.begin() + 34};
      EXPECT_EQ(id.c_str(), a.cloud_clip) << c.what << ": the answer names the cloud clip";
    }
  }
}

TEST_F(rewind_clip_requests, ARangeOutsideWhatTheViewerMayHaveFails) {
  record_main();
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.before_join = "none";
  }
  auto info = browser("b-1", "g");
  info.joined_us = main_start_us + 600'000;
  auto log = attach(info);

  struct case_t {
    const char* what;
    std::uint64_t start_us;
    std::uint64_t end_us;
  };
  const case_t cases[] = {
      {"wholly before the floor", main_start_us, info.joined_us - 1},
      {"up to the floor", main_start_us, info.joined_us},
      {"beyond the recording", main_end_us + 1'000'000, main_end_us + 2'000'000},
      {"from the newest end", main_end_us, main_end_us + 2'000'000},
      {"empty", info.joined_us + 100'000, info.joined_us + 100'000},
      {"backwards", info.joined_us + 200'000, info.joined_us + 100'000},
  };
  std::uint16_t tag = 1;
  for (const auto& c : cases) {
    log->messages.clear();
    auto a = ask(tag);
    a.start_us = c.start_us;
    a.end_us = c.end_us;
    request(info.id, a);
    EXPECT_EQ(log->statuses(), (std::vector<status_t>{{6, tag}})) << c.what;
    EXPECT_EQ(pending(), 0u) << c.what;
    ++tag;
    advance(601s); // the limit on asking plays no part here
  }

  log->messages.clear();
  auto a = ask(50);
  a.start_us = 0;
  a.end_us = main_end_us + 9'000'000;
  request(info.id, a);
  EXPECT_EQ(log->statuses(), (std::vector<status_t>{{0, 50}}));
  const auto r = only_request();
  EXPECT_EQ(r.start_us, info.joined_us) << "narrowed to the floor";
  EXPECT_EQ(r.end_us, main_end_us) << "narrowed to the recording";
}

TEST_F(rewind_clip_requests, TheLongestClipCutsTheStartOfALongAsk) {
  auto& s = service();
  // 31 frames 400 ms apart: about 12 s of recording.
  rewind_test::record(s, 0, frames(), 1'000'000, 400'000);
  std::uint64_t end = 0;
  {
    std::lock_guard lg{s.mutex};
    s.settings.clip_max_seconds = 10;
    end = s.ring.chunks[0].back()->end_us;
  }
  ASSERT_GT(end, 11'000'000u);
  auto info = browser("b-1", "g");
  attach(info);
  clip_ask_t a;
  a.tag = 3;
  a.epoch = epoch();
  a.start_us = 0;
  a.end_us = end;
  request(info.id, a);
  const auto r = only_request();
  EXPECT_EQ(r.end_us, end);
  EXPECT_EQ(r.start_us, end - 10'000'000);
}

TEST_F(rewind_clip_requests, AFourthRequestWithinTenMinutesFailsUntilTheFirstIsOld) {
  record_main();
  auto info = browser("b-1", "g");
  auto log = attach(info);
  const auto first = now_;
  request(info.id, ask(1));
  request(info.id, ask(2)); // busy: one pending already, and it does not count
  send(info.id, cancel(1));
  for (std::uint16_t tag : {3, 4}) {
    advance(1s);
    request(info.id, ask(tag));
    send(info.id, cancel(tag));
  }
  advance(1s);
  request(info.id, ask(5));
  now_ = first + 600s;
  request(info.id, ask(6));
  now_ = first + 600s + 1ns;
  request(info.id, ask(7));
  EXPECT_EQ(log->statuses(),
            (std::vector<status_t>{
                {0, 1}, {6, 2}, {5, 1}, {0, 3}, {5, 3}, {0, 4}, {5, 4}, {6, 5}, {6, 6}, {0, 7}}));
}

TEST_F(rewind_clip_requests, ARequestSoonAfterADeclineIsDenied) {
  record_main();
  auto info = browser("b-1", "g");
  auto log = attach(info);
  request(info.id, ask(1));
  ASSERT_TRUE(rewind_track::answer_clip(only_request().id, false, false, false));
  const auto declined = now_;
  now_ = declined + 29s;
  request(info.id, ask(2));
  now_ = declined + 29'999'999'999ns;
  request(info.id, ask(3));
  now_ = declined + 30s;
  request(info.id, ask(4));
  EXPECT_EQ(log->statuses(), (std::vector<status_t>{{0, 1}, {3, 1}, {3, 2}, {3, 3}, {0, 4}}));
}

TEST_F(rewind_clip_requests, WithFriendsClipsAFriendsClipIsMadeAtOnceAndOthersWait) {
  record_main();
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.settings.clips = "friends";
  }
  test::log_capture_t captured;
  auto pal = browser("b-pal", "pal");
  pal.is_friend = true;
  auto pal_log = attach(pal);
  auto player = player_info("player:ab12");
  player.is_friend = true;
  auto player_log = attach(player);
  auto other = browser("b-other", "other");
  auto other_log = attach(other);

  request(pal.id, ask(1));
  request(player.id, ask(2));
  request(other.id, ask(3));

  EXPECT_EQ(pal_log->statuses(), (std::vector<status_t>{{1, 1}}));
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    const auto& queue = s.viewers.at(pal.id).outgoing;
    ASSERT_GE(queue.size(), 2u) << "the clip file, then its status";
    EXPECT_TRUE(queue.front().keep_on_live);
    EXPECT_FALSE(queue.front().keep_on_new_epoch);
    const auto& last = queue.back();
    EXPECT_TRUE(last.keep_on_live && last.keep_on_new_epoch);
    ASSERT_GE(last.bytes.size, 6u);
    EXPECT_EQ(last.bytes.data[3], 2) << "ready follows the file";
  }
  const auto player_statuses = player_log->statuses();
  ASSERT_EQ(player_statuses.size(), 2u);
  EXPECT_EQ(player_statuses[0], (status_t{1, 2}));
  EXPECT_EQ(player_statuses[1].second, 2);

  EXPECT_EQ(other_log->statuses(), (std::vector<status_t>{{0, 3}}));
  const auto r = only_request();
  EXPECT_EQ(r.viewer, other.id);
  EXPECT_EQ(r.guest_id, "other");
  EXPECT_EQ(r.name, other.name);
  EXPECT_EQ(r.tag, 3);
  EXPECT_EQ(r.created, now_);
  EXPECT_TRUE(r.cloud_clip.empty());
  const auto ms = std::to_string((r.end_us - r.start_us) / 1000);
  EXPECT_EQ(captured.count("Rewind: Guest other asks for a clip (" + ms + " ms)"), 1);
  EXPECT_EQ(captured.count("asks for a clip"), 1) << "a clip made at once asks nobody";
}

TEST_F(rewind_clip_requests, CancelsEndOnlyTheViewersOwnRequestAndDetachingDropsIt) {
  record_main();
  auto a = browser("b-a", "a");
  auto a_log = attach(a);
  auto b = browser("b-b", "b");
  auto b_log = attach(b);
  request(a.id, ask(9));
  send(a.id, cancel(8));
  send(b.id, cancel(9));
  EXPECT_EQ(pending(), 1u);
  send(a.id, cancel(9));
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(a_log->statuses(), (std::vector<status_t>{{0, 9}, {5, 9}}));
  EXPECT_TRUE(b_log->statuses().empty());

  request(b.id, ask(4));
  const auto id = only_request().id;
  test::log_capture_t captured;
  rewind_track::detach_viewer_now(b.id);
  EXPECT_EQ(pending(), 0u);
  EXPECT_FALSE(rewind_track::answer_clip(id, true, false, true)) << "nothing left to answer";
  EXPECT_EQ(b_log->statuses(), (std::vector<status_t>{{0, 4}})) << "no word after detaching";
  // The host hears where the request went, in the log and in the clip list.
  EXPECT_EQ(captured.count("Rewind: Guest b left; their clip request ends unanswered"), 1);
  const auto list = rewind_track::clips_json();
  EXPECT_EQ(list.at("last_error"), "Guest b left before their clip request was answered.");
}

TEST_F(rewind_clip_requests, CloudRequestsWaitForTheHostUnlessTheOwnerAsks) {
  record_main();
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.cloud_possible = true;
  }
  test::log_capture_t captured;
  auto guest = browser("b-1", "g");
  guest.account = "acct-1";
  auto guest_log = attach(guest);
  auto a = ask(11);
  a.cloud_clip = cloud_id;
  a.part_index = 4;
  a.audience = 9;
  a.expire_days = 14;
  request(guest.id, a);
  EXPECT_EQ(guest_log->statuses(), (std::vector<status_t>{{0, 11}}));
  const auto r = only_request();
  EXPECT_EQ(r.cloud_clip, cloud_id);
  EXPECT_EQ(r.part_index, 4u);
  EXPECT_EQ(r.audience, 2) << "unknown audiences are private";
  EXPECT_EQ(r.expire_days, 14);
  EXPECT_EQ(r.account, "acct-1");
  EXPECT_EQ(captured.count("Rewind: Guest g asks to share a cloud clip ("), 1);

  auto second = browser("b-2", "g2");
  second.account = "acct-2";
  auto second_log = attach(second);
  a.tag = 12;
  request(second.id, a);
  EXPECT_EQ(second_log->statuses(), (std::vector<status_t>{{6, 12}})) << "that part is asked for";

  auto owner = browser("b-3", "o");
  owner.owner = true;
  owner.account = "acct-3";
  auto owner_log = attach(owner);
  a.tag = 13;
  a.part_index = 0;
  request(owner.id, a);
  EXPECT_EQ(owner_log->statuses(), (std::vector<status_t>{{9, 13}}))
      << "the owner's part is made at once";
  EXPECT_EQ(pending(), 1u);
  const auto made = rewind_track::cloud_part_status(cloud_id, 0);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->at("approved_by"), "owner");
  EXPECT_EQ(made->at("requester"), "acct-3");

  a.tag = 14;
  a.start_us = main_end_us + 1'000'000;
  a.end_us = main_end_us + 2'000'000;
  auto third = browser("b-4", "t");
  third.account = "acct-4";
  auto third_log = attach(third);
  request(third.id, a);
  EXPECT_EQ(third_log->statuses(), (std::vector<status_t>{{6, 14}}));

  ASSERT_TRUE(rewind_track::answer_clip(r.id, true, false, false));
  EXPECT_EQ(guest_log->statuses(), (std::vector<status_t>{{0, 11}, {9, 11}}));
  const auto allowed = rewind_track::cloud_part_status(cloud_id, 4);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->at("approved_by"), "prompt");
  EXPECT_EQ(allowed->at("sound"), false) << "the host took the sound out";
  EXPECT_EQ(pending(), 0u);
}

TEST_F(rewind_clip_requests, RequestIdsAreSixteenLowerCaseHexDigits) {
  const std::regex form{"[0-9a-f]{16}"};
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = rewind_track::new_request_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST_F(rewind_clip_requests, TheCoachAsksTheServiceForTheEpochAndForPings) {
  rewind_track::serve_coach();
  const auto hooks = coach::rewind_hooks();
  ASSERT_TRUE(hooks.epoch && hooks.may_view);
  EXPECT_EQ(hooks.epoch(), std::nullopt) << "nothing recorded";
  record_main();
  EXPECT_EQ(hooks.epoch(), std::optional<std::uint32_t>{epoch()});
  attach(browser("b-1", "g"));
  EXPECT_TRUE(hooks.may_view("browser:g", main_start_us));
  EXPECT_FALSE(hooks.may_view("browser:g", main_end_us));
  coach::set_rewind_hooks({}, {});
}

} // namespace
