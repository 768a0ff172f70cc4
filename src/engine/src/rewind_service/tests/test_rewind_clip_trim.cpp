// Cutting a shorter clip from a clip taken over recorded pictures and sound: where the cut
// lands, the file ffprobe reads, the thumbnails' key frames, every refusal, and who may cut.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/tests/clip_fixture.h"
#include "rewind/tests/lock_limited_child.h"
#include "rewind/tests/mp4_media.h"
#include "testing/log_capture.h"

namespace {

using rewind_track::save_error_e;
using rewind_track::service;

class rewind_clip_trim : public rewind_test::clip_test_t {
protected:
  // A 10-second clip: pictures every 100 ms, a key frame each second, sound throughout.
  void SetUp() override {
    clip_test_t::SetUp();
    record_seconds(15);
    std::string error;
    const auto json = rewind_track::take_clip(10, error);
    ASSERT_TRUE(json) << error;
    source_id_ = json->at("id").get<std::string>();
    source_ = find(source_id_);
    ASSERT_TRUE(source_);
    ASSERT_EQ(source_->duration_ms, 10'000u);
  }

  std::shared_ptr<rewind_track::clip_t> find(const std::string& id) {
    std::lock_guard lg{service().mutex};
    for (const auto& clip : service().clips) {
      if (clip->id == id) {
        return clip;
      }
    }
    return nullptr;
  }
  std::size_t clip_count() {
    std::lock_guard lg{service().mutex};
    return service().clips.size();
  }
  std::optional<nlohmann::json> trim(std::int64_t start_ms, std::int64_t end_ms,
                                     const std::string& title = {},
                                     const std::string& requester = {},
                                     const std::string& id = {}) {
    code_ = save_error_e::none;
    error_.clear();
    return rewind_track::trim_clip(id.empty() ? source_id_ : id, start_ms, end_ms, title, requester,
                                   code_, error_);
  }
  std::string write_mp4(const rewind_track::clip_t& clip, const std::string& name) {
    const auto path = rewind_test::temp_dir() + "/" + name;
    rewind_test::write_file(path,
                            rewind_test::bytes_t(clip.mp4.data, clip.mp4.data + clip.mp4.size));
    return path;
  }

  test::log_capture_t log_;
  std::string source_id_;
  std::shared_ptr<rewind_track::clip_t> source_;
  save_error_e code_ = save_error_e::none;
  std::string error_;
};

TEST_F(rewind_clip_trim, ACutBetweenKeyFramesIsAPlayableFileOfThatLength) {
  const auto json = trim(2000, 5000, "Best bit");
  ASSERT_TRUE(json) << error_;
  EXPECT_EQ(code_, save_error_e::none);
  std::set<std::string> members;
  for (const auto& [key, value] : json->items()) {
    members.insert(key);
  }
  EXPECT_EQ(members, (std::set<std::string>{"id", "duration_ms", "start_ms", "end_ms",
                                            "fragment_ms", "cuts_ms", "clip"}));
  EXPECT_EQ(json->at("duration_ms"), 3000);
  EXPECT_EQ(json->at("start_ms"), 2000);
  EXPECT_EQ(json->at("end_ms"), 5000);
  EXPECT_EQ(json->at("cuts_ms"), (nlohmann::json{0, 1000, 2000, 3000}));
  const auto& listed = json->at("clip");
  EXPECT_EQ(listed.at("id"), json->at("id"));
  EXPECT_EQ(listed.at("source"), source_id_);
  EXPECT_EQ(listed.at("name"), "Best bit");

  const auto clip = find(json->at("id").get<std::string>());
  ASSERT_TRUE(clip);
  EXPECT_NE(clip->id, source_id_);
  EXPECT_EQ(clip->id.size(), 32u);
  EXPECT_EQ(clip->start_us, source_->start_us + 2'000'000);
  EXPECT_EQ(clip->end_us, source_->start_us + 5'000'000);
  EXPECT_EQ(clip->bytes, clip->mp4.size);
  EXPECT_TRUE(clip->has_sound);
  EXPECT_FALSE(clip->held);
  EXPECT_FALSE(clip->trimmed_by_requester);
  EXPECT_EQ(clip_count(), 2u) << "a trim adds a clip";
  EXPECT_EQ(source_->duration_ms, 10'000u) << "the source stays as it was";
  EXPECT_EQ(log_.count("Rewind: clip " + source_id_ + " trimmed to 3000 ms (Best bit)"), 1);

  // Thumbnails read the kept key frames as Annex B, timed from the new start.
  ASSERT_EQ(clip->keyframes.size(), 3u);
  for (std::size_t i = 0; i < clip->keyframes.size(); ++i) {
    const auto& frame = clip->keyframes[i];
    EXPECT_EQ(frame.pts_us, i * 1'000'000);
    const auto* bytes = clip->keyframe_bytes.data + frame.offset;
    EXPECT_TRUE(bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
  }

  const auto path = write_mp4(*clip, "trimmed.mp4");
  std::string text;
  ASSERT_EQ(rewind_test::run("ffprobe -v error -show_format -show_streams -of json " + path, &text),
            0);
  const auto probe = nlohmann::json::parse(text);
  std::set<std::string> codecs;
  for (const auto& stream : probe.at("streams")) {
    codecs.insert(stream.at("codec_name").get<std::string>());
  }
  EXPECT_EQ(codecs, (std::set<std::string>{"aac", "h264"}));
  // Within one picture (100 ms) of the asked cut.
  EXPECT_NEAR(std::stod(probe.at("format").at("duration").get<std::string>()), 3.0, 0.1);
  ASSERT_EQ(rewind_test::run("ffprobe -v error -select_streams v -show_entries packet=flags "
                             "-of json " +
                                 path,
                             &text),
            0);
  const auto packets = nlohmann::json::parse(text).at("packets");
  ASSERT_EQ(packets.size(), 30u);
  EXPECT_NE(packets[0].at("flags").get<std::string>().find('K'), std::string::npos);
  std::string decoded;
  EXPECT_EQ(rewind_test::run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1", &decoded),
            0);
  EXPECT_EQ(decoded, "");
}

TEST_F(rewind_clip_trim, CutsMoveOutToTheKeyFramesAroundThem) {
  struct case_t {
    std::int64_t start_ms, end_ms;
    std::uint64_t new_start_ms, new_end_ms;
  };
  const case_t cases[] = {
      {300, 2000, 0, 2000},          // inside the first group of pictures
      {2500, 4200, 2000, 5000},      // out to the key frames on both sides
      {2999, 4000, 2000, 4000},      // a key frame exactly at the end is the end
      {8000, 10'000, 8000, 10'000},  // to the clip's end
      {8000, 999'999, 8000, 10'000}, // past the end: the clip's end
      {9100, 9200, 9000, 10'000},    // the last group runs to the clip's end
      {7000, 8000, 7000, 8000},      // exactly one second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms));
    const auto json = trim(c.start_ms, c.end_ms);
    ASSERT_TRUE(json) << error_;
    EXPECT_EQ(json->at("start_ms"), c.new_start_ms);
    EXPECT_EQ(json->at("end_ms"), c.new_end_ms);
    EXPECT_EQ(json->at("duration_ms"), c.new_end_ms - c.new_start_ms);
    EXPECT_EQ(json->at("clip").at("name"), source_->name) << "no title keeps the source's name";
  }
}

TEST_F(rewind_clip_trim, RefusalsLeaveTheClipListAsItWas) {
  const std::string outside = "start_ms and end_ms must lie in the clip, start before end";
  const std::string bad_title = "title must be at most 100 characters on one line";
  std::string euros;
  for (int i = 0; i < 34; ++i) {
    euros += "\xe2\x82\xac";
  }
  struct case_t {
    std::string id;
    std::int64_t start_ms, end_ms;
    std::string title;
    save_error_e code;
    std::string error;
  };
  const case_t cases[] = {
      {"0123456789abcdef0123456789abcdef", 0, 2000, "", save_error_e::not_found, "No such clip"},
      {"", -1, 2000, "", save_error_e::invalid, outside},
      {"", 2000, 2000, "", save_error_e::invalid, outside},
      {"", 3000, 2000, "", save_error_e::invalid, outside},
      {"", 10'000, 12'000, "", save_error_e::invalid, outside},
      {"", 0, 2000, std::string(101, 'a'), save_error_e::invalid, bad_title},
      // Bytes are counted: 34 three-byte characters are 102 bytes.
      {"", 0, 2000, euros, save_error_e::invalid, bad_title},
      {"", 0, 2000, "one\ttwo", save_error_e::invalid, bad_title},
      {"", 0, 2000, "line\nbreak", save_error_e::invalid, bad_title},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + " " + std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms));
    EXPECT_FALSE(trim(c.start_ms, c.end_ms, c.title, {}, c.id));
    EXPECT_EQ(code_, c.code);
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(clip_count(), 1u);
  }
  // Spaces and tabs around a title go, and exactly 100 bytes remain a title.
  const auto json = trim(0, 2000, " \t" + std::string(100, 'b') + "\t ");
  ASSERT_TRUE(json) << error_;
  EXPECT_EQ(json->at("clip").at("name"), std::string(100, 'b'));
  const auto named = trim(0, 2000, "  a/b:c  ");
  ASSERT_TRUE(named) << error_;
  EXPECT_EQ(named->at("clip").at("name"), "a_b_c");
  const auto spaces = trim(0, 2000, "   ");
  ASSERT_TRUE(spaces) << error_;
  EXPECT_EQ(spaces->at("clip").at("name"), source_->name);
}

TEST_F(rewind_clip_trim, AReleasedClipOrAFullMemoryCutsNothing) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.settings.max_mb = 8;
    s.plan.main.kbps = 10'000;
    s.clips.push_back(rewind_test::hand_clip("full", 7'950'000, 10'000));
  }
  EXPECT_FALSE(trim(0, 5000));
  EXPECT_EQ(code_, save_error_e::invalid);
  EXPECT_EQ(error_, "Clips in memory are full. Save or delete one first.");
  EXPECT_EQ(clip_count(), 2u);
  {
    std::lock_guard lg{s.mutex};
    s.clips.pop_back();
  }
  {
    std::lock_guard lg{s.mutex};
    rewind_track::release_bytes(*source_);
  }
  EXPECT_FALSE(trim(0, 5000));
  EXPECT_EQ(code_, save_error_e::released);
  EXPECT_EQ(error_, "This clip is saved; its memory was released");
  EXPECT_EQ(clip_count(), 1u);
}

TEST_F(rewind_clip_trim, NoLockedMemoryLeftForTheCutMakesNoClip) {
  // In a child that may lock little, the room left is taken first, so the cut cannot be kept.
  const auto result = test::run_lock_limited(256 * 1024, [this]() -> std::string {
    const auto taken = test::hold_lockable_pages();
    if (trim(0, 5000)) {
      return "a cut was kept without locked memory";
    }
    return error_ + " / " + std::to_string(clip_count()) + " clip(s)";
  });
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.text, "This computer has no memory to spare for the clip. / 1 clip(s)");
}

TEST_F(rewind_clip_trim, APlayerCutsOnlyItsOwnClipsAndWhatItCut) {
  {
    std::lock_guard lg{service().mutex};
    source_->requester = "player:aa";
  }
  for (const std::string other : {"player:bb", "player:a"}) {
    EXPECT_FALSE(trim(0, 5000, {}, other));
    EXPECT_EQ(code_, save_error_e::not_found);
    EXPECT_EQ(error_, "No such clip");
  }
  EXPECT_EQ(clip_count(), 1u);

  const auto mine = trim(1000, 6000, {}, "player:aa");
  ASSERT_TRUE(mine) << error_;
  const auto cut = find(mine->at("id").get<std::string>());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->requester, "player:aa");
  EXPECT_TRUE(cut->trimmed_by_requester);
  EXPECT_EQ(cut->source, source_id_);

  // A cut of the cut: its source is the clip it was cut from, and its times are that clip's.
  const auto again = trim(1000, 3000, {}, "player:aa", cut->id);
  ASSERT_TRUE(again) << error_;
  EXPECT_EQ(again->at("start_ms"), 1000);
  EXPECT_EQ(again->at("end_ms"), 3000);
  EXPECT_EQ(again->at("clip").at("source"), cut->id);
  EXPECT_FALSE(trim(1000, 3000, {}, "player:bb", cut->id));
  EXPECT_EQ(error_, "No such clip");

  // The host cuts any clip; its cuts are not the player's to delete.
  const auto host = trim(0, 2000);
  ASSERT_TRUE(host) << error_;
  const auto host_cut = find(host->at("id").get<std::string>());
  EXPECT_EQ(host_cut->requester, "player:aa");
  EXPECT_FALSE(host_cut->trimmed_by_requester);
  EXPECT_FALSE(rewind_track::delete_clip(host_cut->id, "player:aa"));
  EXPECT_TRUE(rewind_track::delete_clip(cut->id, "player:aa"));
}

} // namespace
