// Clip holds, the release of a saved clip's memory, deletion by the host and by players, and
// the clip list, on clips made by hand and a clock the test moves.

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/tests/clip_fixture.h"

namespace {

using rewind_track::service;
using namespace std::chrono_literals;

const std::string hold_expired_text = "This clip's memory has expired; its saved file is unchanged";

class rewind_clip_list : public rewind_test::clip_test_t {
protected:
  std::shared_ptr<rewind_track::clip_t> add(const std::string& id, bool saved = false) {
    auto clip = rewind_test::hand_clip(id, 4000, 2500, {0, 1000, 2000});
    if (saved) {
      clip->file = "/home/me/Videos/" + id + ".mp4";
    }
    std::lock_guard lg{service().mutex};
    service().clips.push_back(clip);
    return clip;
  }
  nlohmann::json hold(const std::string& id, bool on) {
    std::string error;
    const auto json = rewind_track::hold_clip(id, on, error);
    EXPECT_TRUE(json) << error;
    return json.value_or(nlohmann::json{});
  }
};

TEST_F(rewind_clip_list, ASecondHoldDoesNotExtendTheFirst) {
  add("a1");
  EXPECT_EQ(hold("a1", true)["expires_in_ms"], 300'000);
  advance(100s);
  const auto again = hold("a1", true);
  EXPECT_EQ(again["held"], true);
  EXPECT_EQ(again["expires_in_ms"], 200'000);
  std::string error;
  EXPECT_FALSE(rewind_track::hold_clip("nope", true, error));
  EXPECT_EQ(error, "No such clip");
}

TEST_F(rewind_clip_list, LettingGoReleasesOnlyASavedClipsMemory) {
  const auto unsaved = add("u1");
  const auto saved = add("s1", true);
  hold("u1", true);
  hold("s1", true);
  const auto kept = hold("u1", false);
  EXPECT_EQ(kept["held"], false);
  EXPECT_EQ(kept["share_available"], true);
  EXPECT_EQ(kept["cuts_ms"], nlohmann::json({0, 1000, 2000, 2500}));

  const auto gone = hold("s1", false);
  EXPECT_EQ(gone["share_available"], false);
  EXPECT_EQ(gone["in_memory"], false);
  EXPECT_EQ(gone["bytes"], 4000) << "the record keeps its facts";
  EXPECT_EQ(gone["duration_ms"], 2500);
  EXPECT_EQ(gone["cuts_ms"], nlohmann::json({0, 2500}));
  EXPECT_EQ(saved->mp4.size, 0u);
  EXPECT_EQ(saved->keyframe_bytes.size, 0u);
  EXPECT_TRUE(saved->layout.video.empty());
  EXPECT_EQ(saved->layout.end_us, 0u);
  EXPECT_EQ(unsaved->mp4.size, 4000u);

  // Memory that is gone cannot be held again.
  std::string error;
  EXPECT_FALSE(rewind_track::hold_clip("s1", true, error));
  EXPECT_EQ(error, hold_expired_text);
}

TEST_F(rewind_clip_list, AHoldEndsOnTimeAndTakesOnlyASavedClipsMemoryWithIt) {
  const auto unsaved = add("u1");
  const auto saved = add("s1", true);
  hold("u1", true);
  hold("s1", true);
  {
    std::lock_guard lg{service().mutex};
    rewind_track::end_hold(*saved, now() + 299'999ms);
    EXPECT_TRUE(saved->held);
    EXPECT_EQ(saved->mp4.size, 4000u);
    rewind_track::end_hold(*saved, now() + 300s);
    rewind_track::end_hold(*unsaved, now() + 300s);
  }
  EXPECT_FALSE(saved->held);
  EXPECT_EQ(saved->mp4.size, 0u);
  EXPECT_FALSE(unsaved->held);
  EXPECT_EQ(unsaved->mp4.size, 4000u);

  // hold_clip applies the same end: a saved clip whose hold ran out cannot be held again.
  const auto late = add("s2", true);
  hold("s2", true);
  advance(301s);
  std::string error;
  EXPECT_FALSE(rewind_track::hold_clip("s2", true, error));
  EXPECT_EQ(error, hold_expired_text);
  EXPECT_FALSE(late->held);
}

TEST_F(rewind_clip_list, PlayersDeleteTheirOwnClipsUnlessTheHostSavedThem) {
  const auto asked = add("asked");
  asked->requester = "player:aa";
  const auto trimmed = add("trimmed");
  trimmed->requester = "player:aa";
  trimmed->trimmed_by_requester = true;
  const auto kept = add("kept");
  kept->requester = "player:aa";
  kept->file = "/home/me/Videos/kept.mp4";
  const auto host_cut = add("host cut");
  host_cut->requester = "player:aa";
  host_cut->source = "asked";
  add("host");

  struct case_t {
    std::string id;
    std::string requester;
    bool deleted;
  };
  const case_t cases[] = {
      {"asked", "player:bb", false},
      {"trimmed", "player:bb", false},
      {"host", "player:aa", false},
      {"kept", "player:aa", false}, // saved by the host: its record now
      {"host cut", "player:aa", false},
      {"nope", "", false},
      {"trimmed", "player:aa", true},
      {"trimmed", "player:aa", false},
      {"asked", "player:aa", true},
      {"asked", "player:aa", false},
      {"kept", "", true},
      {"host cut", "", true},
      {"host", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_track::delete_clip(c.id, c.requester), c.deleted)
        << c.id << " by " << c.requester;
  }
  std::lock_guard lg{service().mutex};
  EXPECT_TRUE(service().clips.empty());
}

TEST_F(rewind_clip_list, TheListShowsTheNewestClipFirstWithTheSettings) {
  add("first");
  add("second", true);
  record_seconds(6, 1'000'000, false);
  {
    std::lock_guard lg{service().mutex};
    auto& s = service();
    s.settings.seconds = 120;
    s.settings.clip_dir = "/home/me/Clips";
    s.settings.save_local = true;
    s.last_clip_error = "Clips in memory are full. Save or delete one first.";
    s.cloud_possible = true;
  }
  const auto list = rewind_track::clips_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : list.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"available_ms", "clips", "cloud", "cloud_available", "dir",
                                      "last_error", "max_seconds", "memory_mb", "save_local"}));
  ASSERT_EQ(list["clips"].size(), 2u);
  EXPECT_EQ(list["clips"][0]["id"], "second");
  EXPECT_EQ(list["clips"][1]["id"], "first");
  EXPECT_EQ(list["cloud"], nlohmann::json::array());
  EXPECT_EQ(list["dir"], "/home/me/Clips");
  EXPECT_EQ(list["save_local"], true);
  EXPECT_EQ(list["max_seconds"], 120);
  EXPECT_EQ(list["available_ms"], 5000) << "closed chunks from 1 s to 6 s";
  EXPECT_EQ(list["last_error"], "Clips in memory are full. Save or delete one first.");
  EXPECT_EQ(list["cloud_available"], true);
  EXPECT_TRUE(list["memory_mb"].is_number());

  {
    std::lock_guard lg{service().mutex};
    service().settings.seconds = 30;
    service().ring.clear();
  }
  const auto short_list = rewind_track::clips_json();
  EXPECT_EQ(short_list["max_seconds"], 60);
  EXPECT_EQ(short_list["available_ms"], 0);
}

TEST_F(rewind_clip_list, MemoryIsShownInMegabytesWithOneDecimal) {
  struct case_t {
    std::uint64_t bytes;
    double mb;
  };
  const case_t cases[] = {
      {12'345'678, 12.3}, {0, 0.0},           {49'999, 0.0},
      {50'000, 0.1},      {12'350'000, 12.4}, {1'000'000'000'000, 1'000'000.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(rewind_track::memory_mb(c.bytes), c.mb) << c.bytes;
  }
}

} // namespace
