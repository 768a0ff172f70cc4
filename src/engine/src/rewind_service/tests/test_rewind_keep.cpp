// What the status says against what the service does: why nothing records while nothing asks
// for it, the seconds a small memory really keeps (counted from the bytes the ring holds, not
// the plan's bitrate), and clip answers that say what the notice says.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_lease/app_lease.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/tests/clip_fixture.h"

namespace {

using rewind_track::service;

class rewind_keep : public rewind_test::clip_test_t {
protected:
  void SetUp() override {
    clip_test_t::SetUp();
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
    std::lock_guard lg{service().mutex};
    service().capture_options = [](video::capture_options_t&) {};
  }
  void TearDown() override {
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    }
    clip_test_t::TearDown();
  }
  void set(int max_mb, bool viewer) {
    std::lock_guard lg{service().mutex};
    service().settings.max_mb = max_mb;
    if (viewer) {
      rewind_track::viewer_state_t v;
      v.info.id = "player:aa";
      v.info.gamestream = true;
      service().viewers.emplace(v.info.id, std::move(v));
    } else {
      service().viewers.clear();
    }
  }
  std::optional<std::uint64_t> lease_;
};

TEST_F(rewind_keep, NothingAsksForTheRecordingAndTheStatusSaysWhatStartsIt) {
  set(0, false);
  auto doc = rewind_track::status_json();
  EXPECT_FALSE(doc.at("recording").get<bool>());
  EXPECT_EQ(doc.at("reason"), "no_viewer");
  EXPECT_EQ(doc.at("quality_notice"),
            "Rewind starts recording when a Kestrove player or a browser guest watches, or when "
            "you record your own screen.");
  std::string error;
  EXPECT_FALSE(rewind_track::take_clip(10, error));
  EXPECT_EQ(error, "Nothing recorded yet");

  // A viewer that can rewind is what the recording waits for.
  set(0, true);
  doc = rewind_track::status_json();
  EXPECT_NE(doc.at("reason"), "no_viewer");
  EXPECT_NE(doc.at("reason"), "idle");

  // Without the desktop app's lease nothing records either, and the status says so.
  app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
  lease_.reset();
  doc = rewind_track::status_json();
  EXPECT_EQ(doc.at("reason"), "app_not_open");
  EXPECT_EQ(doc.at("quality_notice"),
            "Rewind starts recording once Kestrove is open on this computer.");
}

TEST_F(rewind_keep, TooLittleMemoryForAClipSaysSoInTheNoticeAndInEveryClipAnswer) {
  // 8 MB keep about 4 s at the plan's bitrate: less than a 10 s clip and its headroom.
  set(8, true);
  const auto doc = rewind_track::status_json();
  EXPECT_EQ(doc.at("quality_notice"),
            "Rewind may use 8 MB (your limit), so it keeps about 4 s at Standard \u00b7 1080p60 "
            "and no clip fits.");
  std::string error;
  EXPECT_FALSE(rewind_track::take_clip(10, error));
  EXPECT_EQ(error, "Rewind keeps about 4 s, so no clip fits.");
}

TEST_F(rewind_keep, TheNoticeAndTheClipRuleCountTheBytesTheRingHolds) {
  // 41 s of small pictures in an 8 MB budget: the plan's bitrate said "about 4 s" and refused
  // every clip with "Clips in memory are full", while the ring held all 41 s.
  set(8, true);
  record_seconds(41);
  const auto doc = rewind_track::status_json();
  EXPECT_GE(doc.at("oldest_ms").get<std::uint64_t>(), 39'000u);
  EXPECT_EQ(doc.at("quality_notice"),
            "Rewind may use 8 MB (your limit), so it keeps about 60 s at Standard \u00b7 1080p60.");
  std::string error;
  const auto clip = rewind_track::take_clip(30, error);
  ASSERT_TRUE(clip) << error;
  EXPECT_EQ(clip->at("duration_ms"), 30'000);
  EXPECT_TRUE(rewind_track::status_json().at("last_error").get<std::string>().empty());
}

TEST_F(rewind_keep, NothingRecordableIsTheAnswerToAClipRequest) {
  // Less than a second of the plan in the budget: the recorder never starts.
  set(1, true);
  const auto doc = rewind_track::status_json();
  const auto notice = doc.at("quality_notice").get<std::string>();
  EXPECT_EQ(notice,
            "Rewind may use 1 MB (your limit), so it keeps about 0 s at Standard \u00b7 1080p60.");
  EXPECT_EQ(doc.at("reason"), "memory");
  std::string error;
  EXPECT_FALSE(rewind_track::take_clip(10, error));
  EXPECT_EQ(error, notice);
}

} // namespace
