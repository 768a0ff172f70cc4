// Cloud clip parts over a recording of real pictures and sound: the files a part holds and
// how they describe themselves, as the cloud would pull them by ranges; the wait for the
// newest picture's sound; the memory cap; the host's refusals; progress, results and the idle
// time-out on the test's clock; the pace and size of responses and the range rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "rewind/rewind_track_clips.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_cloud_pictures.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "rewind_service/rewind_cloud_share.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/rewind_worker.h"
#include "rewind_service/tests/clip_fixture.h"
#include "rewind/tests/mp4_media.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using rewind_test::bytes_t;

constexpr const char* clip_id = "abcdefgh2345";

// A clip status as a viewer heard it.
struct heard_t {
  int status = 0;
  int tag = 0;
  std::uint32_t sent_kib = 0;
  std::uint32_t total_kib = 0;
  std::string id;
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& m, std::size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (std::uint32_t{m[at + 3]} << 24);
}

// What the picture makers were handed, and JPEG stand-ins that depend on it.
struct pictures_seen_t {
  std::vector<std::uint8_t> sprite_sps;
  std::vector<std::uint64_t> sprite_times;
  std::uint64_t sprite_start = 0;
  std::uint64_t sprite_end = 0;
};

class cloud_test_t : public rewind_test::clip_test_t {
protected:
  void SetUp() override {
    clip_test_t::SetUp();
    auto& s = rewind_track::service();
    worker_was_started_ = s.worker_started.exchange(true);
    {
      std::lock_guard lg{s.mutex};
      s.cloud_possible = true;
      s.plan.main = {.width = 64, .height = 48, .fps = 10, .kbps = 500, .keyframe_interval = 10};
      s.plan.low = {.width = 32, .height = 24, .fps = 10, .kbps = 100, .keyframe_interval = 10};
    }
    rewind_track::set_cloud_pictures(
        [](auto, auto,
           std::span<const std::uint8_t> keyframe) -> std::optional<rewind_track::cloud_picture_t> {
          if (keyframe.empty()) {
            return std::nullopt;
          }
          rewind_track::cloud_picture_t out;
          out.bytes.assign(3000, 0xd8);
          out.bytes.insert(out.bytes.end(), keyframe.begin(), keyframe.end());
          out.width = 64;
          out.height = 48;
          return out;
        },
        [this](std::span<const std::uint8_t> sps, auto,
               std::span<const rewind_track::cloud_keyframe_t> keyframes, std::uint64_t start,
               std::uint64_t end) -> std::optional<rewind_track::cloud_picture_t> {
          seen_.sprite_sps.assign(sps.begin(), sps.end());
          seen_.sprite_times.clear();
          for (const auto& k : keyframes) {
            seen_.sprite_times.push_back(k.time_us);
          }
          seen_.sprite_start = start;
          seen_.sprite_end = end;
          rewind_track::cloud_picture_t out;
          out.bytes.assign(5000 + keyframes.size(), 0x55);
          out.width = 1600;
          out.height = 90;
          out.count = static_cast<std::int32_t>((end - start + 499'999) / 500'000);
          return out;
        });
  }
  void TearDown() override {
    rewind_track::set_cloud_pictures({}, {});
    rewind_track::service().worker_started = worker_was_started_;
    clip_test_t::TearDown();
  }

  // Rendition 1 beside the main pictures, as the recorder keeps it.
  void record_low(int seconds, std::uint64_t t0_us = 1'000'000) {
    static const auto low = rewind_test::h264_frames(310, rewind_test::clip_gop, 32, 24);
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    for (int i = 0; i < seconds * rewind_test::clip_gop; ++i) {
      ASSERT_TRUE(s.ring.add_video(1, t0_us + i * rewind_test::clip_frame_us, low.frames[i],
                                   low.keys[i], s.epoch, s.size_generation));
    }
  }

  // A viewer whose clip statuses the test reads.
  void attach_listener_viewer(const std::string& id) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    auto& viewer = s.viewers[id];
    viewer.info.id = id;
    viewer.sink.message = [this](std::span<const std::uint8_t> bytes) {
      std::vector<std::uint8_t> m(bytes.begin(), bytes.end());
      if (m.size() >= 42 && m[0] == rewind_track::engine_family && m[2] == 2) {
        heard_.push_back({m[3], m[4] | (m[5] << 8), u32_at(m, 34), u32_at(m, 38),
                          std::string(m.begin() + 18, m.begin() + 30)});
      }
    };
  }

  // A ready part of the given file sizes made by hand, for the requesting viewer v1.
  std::shared_ptr<rewind_track::cloud_part_t>
  hand_part(int index, const std::map<std::string, std::size_t>& sizes) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    auto part = std::make_shared<rewind_track::cloud_part_t>();
    part->clip = clip_id;
    part->part = index;
    part->viewer = "v1";
    part->tag = 7;
    part->duration_ms = 4000;
    part->last_activity = s.steady_now();
    for (const auto& [name, size] : sizes) {
      std::vector<std::uint8_t> bytes(size, 0x42);
      part->files.emplace(name, rewind_track::locked_file(bytes, "video/mp4"));
    }
    s.cloud_parts[rewind_track::cloud_key(clip_id, index)] = part;
    return part;
  }

  // Ready parts holding this many bytes, without the memory behind them.
  void occupy(std::uint64_t bytes) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    occupy_locked(s, bytes);
  }
  static void occupy_locked(rewind_track::service_t& s, std::uint64_t bytes) {
    auto file = std::make_shared<rewind_track::cloud_file_t>();
    file->bytes.capacity = bytes; // no data: nothing is freed for it
    auto part = std::make_shared<rewind_track::cloud_part_t>();
    part->clip = "zzzzzzzzzzzz";
    part->last_activity = s.steady_now();
    part->files.emplace("main.mp4", std::move(file));
    s.cloud_parts["zzzzzzzzzzzz/0"] = part;
  }

  // One tick of the service worker, without its thread.
  void tick() {
    auto& s = rewind_track::service();
    rewind_track::callbacks_t callbacks;
    {
      std::lock_guard lg{s.mutex};
      rewind_track::tick_locked(s, rewind_track::now_us(s), callbacks);
    }
    rewind_test::run_all(callbacks);
  }

  // The file as the cloud pulls it: ranges of at most slice bytes, one after the other.
  static bytes_t pull(const rewind_track::cloud_file_t& file, std::uint64_t slice) {
    bytes_t out;
    while (out.size() < file.bytes.size) {
      const auto range = rewind_track::cloud_byte_range("bytes=" + std::to_string(out.size()) + "-",
                                                        file.bytes.size, slice);
      EXPECT_TRUE(range);
      if (!range) {
        break;
      }
      out.insert(out.end(), file.bytes.data + range->first, file.bytes.data + range->second + 1);
    }
    return out;
  }

  static std::string sha256sum(const bytes_t& bytes) {
    const auto path = rewind_test::temp_dir() + "/pulled";
    rewind_test::write_file(path, bytes);
    std::string out;
    EXPECT_EQ(rewind_test::run("sha256sum " + path, &out), 0);
    return out.substr(0, 64);
  }

  bool worker_was_started_ = false;
  pictures_seen_t seen_;
  std::vector<heard_t> heard_;
};

TEST_F(cloud_test_t, a_part_cut_from_the_recording_describes_every_file_as_the_cloud_pulls_it) {
  record_seconds(13);
  record_low(13);
  std::string error;
  const auto result = rewind_track::take_cloud_clip(30, clip_id, 2, "acct-1", error);
  ASSERT_TRUE(result) << error;
  EXPECT_EQ(result->at("state"), "ready");
  EXPECT_EQ(result->at("clip"), clip_id);
  EXPECT_EQ(result->at("part"), 2);
  EXPECT_EQ(result->at("request").get<std::string>().size(), 16u);

  const auto status = rewind_track::cloud_part_status(clip_id, 2);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("v"), 1);
  EXPECT_EQ(status->at("state"), "ready");
  EXPECT_EQ(status->at("approved_by"), "owner");
  EXPECT_EQ(status->at("sound"), true);
  EXPECT_EQ(status->at("tier"), "standard");
  EXPECT_EQ(status->at("requester"), "acct-1");
  EXPECT_EQ(status->at("duration_ms"), result->at("duration_ms"));
  const auto& files = status->at("files");
  EXPECT_EQ(files.size(), 4u) << files.dump();

  std::uint64_t total = 0;
  const std::map<std::string, std::string> names = {
      {"main", "main.mp4"}, {"low", "low.mp4"}, {"poster", "poster.jpg"}, {"sprite", "sprite.jpg"}};
  for (const auto& [member, name] : names) {
    SCOPED_TRACE(name);
    const auto file = rewind_track::cloud_part_file(clip_id, 2, name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, member == "main" || member == "low" ? "video/mp4" : "image/jpeg");
    EXPECT_EQ(file->bytes.capacity, rewind_track::round_to_page(file->bytes.size));
    const auto pulled = pull(*file, 4096);
    EXPECT_EQ(files.at(member).at("bytes"), pulled.size());
    EXPECT_EQ(files.at(member).at("sha256"), sha256sum(pulled));
    total += pulled.size();
    if (member == "main" || member == "low") {
      const auto path = rewind_test::temp_dir() + "/" + name;
      rewind_test::write_file(path, pulled);
      std::string text;
      ASSERT_EQ(
          rewind_test::run("ffprobe -v error -show_format -show_streams -of json " + path, &text),
          0);
      const auto probe = nlohmann::json::parse(text);
      std::set<std::string> codecs;
      for (const auto& stream : probe.at("streams")) {
        codecs.insert(stream.at("codec_name").get<std::string>());
        if (stream.at("codec_type") == "video") {
          EXPECT_EQ(stream.at("width"), files.at(member).at("width"));
          EXPECT_EQ(stream.at("height"), files.at(member).at("height"));
        }
      }
      EXPECT_EQ(codecs, (std::set<std::string>{"aac", "h264"}));
      const auto& meta = files.at(member);
      EXPECT_EQ(meta.at("fps"), 10);
      EXPECT_EQ(meta.at("lead_ms"), 0);
      EXPECT_TRUE(meta.at("codecs").get<std::string>().starts_with("avc1."));
      EXPECT_TRUE(meta.at("codecs").get<std::string>().ends_with(",mp4a.40.2"));
      EXPECT_EQ(meta.at("kbps"),
                pulled.size() * 8 / status->at("duration_ms").get<std::uint64_t>());
    }
  }
  EXPECT_EQ(files.at("main").at("width"), 64);
  EXPECT_EQ(files.at("low").at("width"), 32);
  EXPECT_EQ(result->at("total_kib"), (total + 1023) / 1024);
  EXPECT_EQ(files.at("sprite").at("cols"), 10);
  EXPECT_EQ(files.at("sprite").at("every_ms"), 500);
  EXPECT_EQ(files.at("sprite").at("w"), 160);
  EXPECT_EQ(files.at("sprite").at("h"), 90);
  EXPECT_EQ(files.at("poster").at("width"), 64);

  // The sprite is made of the low rendition's key frames, one per closed chunk.
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(seen_.sprite_sps, s.ring.chunks[1].front()->sps);
  EXPECT_EQ(seen_.sprite_times.size(), 12u);
  EXPECT_EQ(files.at("sprite").at("count"),
            (seen_.sprite_end - seen_.sprite_start + 499'999) / 500'000);
}

TEST_F(cloud_test_t, the_poster_and_sprite_are_jpegs_of_the_sizes_the_part_describes) {
  rewind_track::set_cloud_pictures({}, {}); // the thumbnail encoder itself
  record_seconds(13);
  record_low(13);
  std::string error;
  ASSERT_TRUE(rewind_track::take_cloud_clip(12, clip_id, 0, "", error)) << error;
  const auto files = rewind_track::cloud_part_status(clip_id, 0)->at("files");
  ASSERT_TRUE(files.contains("poster") && files.contains("sprite")) << files.dump();
  const auto duration_ms = rewind_track::cloud_part_status(clip_id, 0)->at("duration_ms");
  const auto tiles = (duration_ms.get<std::uint64_t>() + 499) / 500;
  EXPECT_EQ(files.at("sprite").at("count"), tiles);
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>> cases = {
      {"poster", "poster.jpg", 64, 48},
      {"sprite", "sprite.jpg", std::min<std::uint64_t>(tiles, 10) * 160, (tiles + 9) / 10 * 90}};
  for (const auto& [member, name, width, height] : cases) {
    const auto file = rewind_track::cloud_part_file(clip_id, 0, name);
    ASSERT_TRUE(file) << name;
    const auto path = rewind_test::temp_dir() + "/" + name;
    rewind_test::write_file(path, pull(*file, 1 << 22));
    std::string pnm;
    ASSERT_EQ(rewind_test::run("djpeg -pnm " + path + " | head -c 20", &pnm), 0) << name;
    const auto expect = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    EXPECT_TRUE(pnm.starts_with(expect)) << name << ": " << pnm;
    if (member == "poster") {
      EXPECT_EQ(files.at(member).at("width"), width);
      EXPECT_EQ(files.at(member).at("height"), height);
    }
  }
}

TEST_F(cloud_test_t, without_a_low_rendition_the_sprite_comes_from_the_main_one) {
  record_seconds(13);
  std::string error;
  ASSERT_TRUE(rewind_track::take_cloud_clip(30, clip_id, 0, "", error)) << error;
  const auto status = rewind_track::cloud_part_status(clip_id, 0);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->at("files").contains("low"));
  EXPECT_FALSE(status->contains("requester"));
  EXPECT_FALSE(rewind_track::cloud_part_file(clip_id, 0, "low.mp4"));
  rewind_track::cloud_part_sent(clip_id, 0, "main.mp4", 2048);

  // The clip list shows it uploading, and the clips' memory counts its files.
  const auto list = rewind_track::clips_json();
  ASSERT_EQ(list.at("cloud").size(), 1u);
  const auto& listed = list.at("cloud")[0];
  EXPECT_EQ(listed.at("clip"), clip_id);
  EXPECT_EQ(listed.at("part"), 0);
  EXPECT_EQ(listed.at("state"), "uploading");
  EXPECT_EQ(listed.at("approved_by"), "owner");
  EXPECT_EQ(listed.at("uploaded_kib"), 2);
  EXPECT_EQ(listed.at("duration_ms"), status->at("duration_ms"));
  EXPECT_TRUE(listed.at("url").is_null()) << "no link server here";
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(rewind_track::clip_bytes(s), rewind_track::cloud_bytes(s));
  EXPECT_GT(rewind_track::cloud_bytes(s), 0u);
  EXPECT_EQ(seen_.sprite_sps, s.ring.chunks[0].front()->sps);
  EXPECT_EQ(seen_.sprite_times.size(), 12u);
}

TEST_F(cloud_test_t, the_asked_length_is_held_to_ten_to_sixty_seconds) {
  record_seconds(75);
  auto& s = rewind_track::service();
  std::uint64_t end = 0;
  {
    std::lock_guard lg{s.mutex};
    end = s.ring.chunks[0].back()->end_us;
  }
  const std::vector<std::pair<int, std::uint64_t>> cases = {{5, 10}, {25, 25}, {90, 60}};
  int index = 0;
  for (const auto& [seconds, kept] : cases) {
    std::string error;
    ASSERT_TRUE(rewind_track::take_cloud_clip(seconds, clip_id, index, "", error)) << error;
    const auto status = rewind_track::cloud_part_status(clip_id, index++);
    EXPECT_EQ(status->at("end_us"), end) << seconds;
    EXPECT_EQ(status->at("start_us"), end - kept * 1'000'000) << seconds;
  }
}

// Where a file's pictures and its sound end, in seconds of its own timeline, as ffprobe reads
// its packets.
std::pair<double, double> media_ends(const std::string& path) {
  std::string text;
  EXPECT_EQ(rewind_test::run("ffprobe -v error -show_entries packet=codec_type,pts_time,"
                             "duration_time -of csv=p=0 " +
                                 path,
                             &text),
            0);
  std::map<std::string, double> ends;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields{line};
    std::string type;
    std::string pts;
    std::string duration;
    if (std::getline(fields, type, ',') && std::getline(fields, pts, ',') &&
        std::getline(fields, duration, ',')) {
      ends[type] = std::max(ends[type], std::stod(pts) + std::stod(duration));
    }
  }
  return {ends["video"], ends["audio"]};
}

// The host's part ends at the newest picture, whose sound reaches the ring after it: the part
// waits a little for that sound and has it to its end. Sound that does not come holds the part
// up only that little, and the part keeps the sound there is.
TEST_F(cloud_test_t, a_part_ending_at_the_newest_picture_waits_for_its_sound) {
  auto& s = rewind_track::service();
  int index = 0;
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the sound comes" : "no more sound");
    {
      std::lock_guard lg{s.mutex};
      s.ring.clear();
    }
    // Closed chunks up to 13 s, sound so far up to 12 s.
    record_seconds(13, 1'000'000, false);
    record_sound(1'000'000, 11);
    std::thread sound{[&] {
      if (comes) {
        std::this_thread::sleep_for(20ms);
        record_sound(12'000'000, 2);
      }
    }};
    const auto asked = std::chrono::steady_clock::now();
    std::string error;
    const auto result = rewind_track::take_cloud_clip(10, clip_id, index, "", error);
    const auto waited = std::chrono::steady_clock::now() - asked;
    sound.join();
    ASSERT_TRUE(result) << error;
    const auto file = rewind_track::cloud_part_file(clip_id, index++, "main.mp4");
    ASSERT_TRUE(file);
    const auto path = rewind_test::temp_dir() + "/waited.mp4";
    rewind_test::write_file(path, pull(*file, file->bytes.size));
    const auto [picture_end, sound_end] = media_ends(path);
    EXPECT_NEAR(picture_end, 10.0, 0.001);
    if (comes) {
      EXPECT_GE(sound_end, picture_end - 0.001);
    } else {
      EXPECT_LT(sound_end, picture_end - 0.9);
      EXPECT_LT(waited, 5s);
    }
  }
}

TEST_F(cloud_test_t, the_host_is_refused_with_a_sentence_and_nothing_changes) {
  const std::string bad = "cloud_clip must be a clip id and part_index 0-4";
  struct case_t {
    const char* what;
    std::string clip;
    int index;
    std::string message;
  };
  const std::vector<case_t> before_recording = {
      {"an id of 11 characters", "abcdefgh234", 0, bad},
      {"an upper-case id", "ABCDEFGH2345", 0, bad},
      {"index -1", clip_id, -1, bad},
      {"index 5", clip_id, 5, bad},
      {"nothing recorded", clip_id, 0, "Nothing recorded yet"},
  };
  for (const auto& c : before_recording) {
    std::string error;
    EXPECT_FALSE(rewind_track::take_cloud_clip(30, c.clip, c.index, "", error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
  record_seconds(13);
  std::string error;
  ASSERT_TRUE(rewind_track::take_cloud_clip(30, clip_id, 0, "", error)) << error;
  error.clear();
  EXPECT_FALSE(rewind_track::take_cloud_clip(30, clip_id, 0, "", error));
  EXPECT_EQ(error, "This part is already being shared");

  auto& s = rewind_track::service();
  {
    std::lock_guard lg{s.mutex};
    rewind_track::request_t asking;
    asking.id = "00000000000000a1";
    asking.cloud_clip = clip_id;
    asking.part_index = 1;
    asking.created = s.steady_now();
    s.requests[asking.id] = std::move(asking);
  }
  EXPECT_FALSE(rewind_track::take_cloud_clip(30, clip_id, 1, "", error));
  EXPECT_EQ(error, "This part is already being shared");
  {
    std::lock_guard lg{s.mutex};
    s.cloud_possible = false;
  }
  EXPECT_FALSE(rewind_track::take_cloud_clip(30, clip_id, 2, "", error));
  EXPECT_EQ(error, "Clip links need the Kestrove link online");
  {
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.cloud_parts.size(), 1u);
    EXPECT_TRUE(s.cloud_ended.empty());
  }

  // A held clip is only shared while the link is online, which it is not here.
  EXPECT_FALSE(rewind_track::share_clip("00", "abcdefgh234", 0, "", error));
  EXPECT_EQ(error, bad);
  EXPECT_FALSE(rewind_track::share_clip("00", clip_id, 3, "", error));
  EXPECT_EQ(error, "Clip links need the Kestrove link online");
}

TEST_F(cloud_test_t, the_memory_cap_refuses_a_part_that_would_pass_it) {
  record_seconds(13);
  std::string error;
  ASSERT_TRUE(rewind_track::take_cloud_clip(30, clip_id, 0, "", error)) << error;
  std::uint64_t need = 0;
  {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    for (const auto& [name, file] : s.cloud_parts.begin()->second->files) {
      need += file->bytes.size;
    }
  }
  ASSERT_TRUE(rewind_track::cloud_part_done(clip_id, 0, "stored"));

  // The same cut again needs the same bytes: one byte over the cap is refused.
  occupy(rewind_track::cloud_memory_cap - need + 1);
  test::log_capture_t captured;
  EXPECT_FALSE(rewind_track::take_cloud_clip(30, clip_id, 1, "", error));
  EXPECT_EQ(error,
            "Clips waiting to upload fill the memory set aside for them. Try again in a minute.");
  EXPECT_EQ(captured.count("Rewind: cloud clip part abcdefgh2345/1 failed: busy"), 1);
  const auto ended = rewind_track::cloud_part_status(clip_id, 1);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (nlohmann::json{{"v", 1}, {"state", "failed"}, {"reason", "busy"}}));

  // Exactly at the cap it fits, and the new part replaces the ended record.
  occupy(rewind_track::cloud_memory_cap - need);
  ASSERT_TRUE(rewind_track::take_cloud_clip(30, clip_id, 1, "", error)) << error;
  EXPECT_EQ(rewind_track::cloud_part_status(clip_id, 1)->at("state"), "ready");
}

TEST_F(cloud_test_t, a_held_clip_is_shared_with_its_own_mp4_and_pictures) {
  rewind_track::set_cloud_pictures({}, {});
  record_seconds(13);
  std::string error;
  const auto taken = rewind_track::take_clip(10, error);
  ASSERT_TRUE(taken) << error;
  const auto id = taken->at("id").get<std::string>();
  auto& s = rewind_track::service();
  std::optional<nlohmann::json> result;
  bytes_t mp4;
  std::uint32_t duration_ms = 0;
  {
    std::unique_lock lock{s.mutex};
    const auto& clip = *s.clips.back();
    mp4.assign(clip.mp4.data, clip.mp4.data + clip.mp4.size);
    duration_ms = clip.duration_ms;
    result = rewind_track::share_held_clip(s, lock, id, clip_id, 3, "acct-9", error);
  }
  ASSERT_TRUE(result) << error;
  EXPECT_EQ(result->at("state"), "ready");
  EXPECT_EQ(result->at("duration_ms"), duration_ms);
  const auto status = rewind_track::cloud_part_status(clip_id, 3);
  EXPECT_EQ(status->at("start_us"), 0);
  EXPECT_EQ(status->at("end_us"), std::uint64_t{duration_ms} * 1000);
  EXPECT_EQ(status->at("approved_by"), "owner");
  EXPECT_EQ(status->at("requester"), "acct-9");
  const auto& files = status->at("files");
  EXPECT_EQ(files.size(), 3u) << "a shared clip has no low.mp4";
  for (const auto& [member, name] : std::vector<std::pair<std::string, std::string>>{
           {"main", "main.mp4"}, {"poster", "poster.jpg"}, {"sprite", "sprite.jpg"}}) {
    const auto file = rewind_track::cloud_part_file(clip_id, 3, name);
    ASSERT_TRUE(file) << name;
    const auto pulled = pull(*file, 1000);
    EXPECT_EQ(files.at(member).at("bytes"), pulled.size()) << name;
    EXPECT_EQ(files.at(member).at("sha256"), sha256sum(pulled)) << name;
    if (member == "main") {
      EXPECT_EQ(pulled, mp4) << "the clip's own file";
    }
  }
  EXPECT_EQ(files.at("main").at("lead_ms"), 0);
  EXPECT_EQ(files.at("main").at("width"), 64);
  EXPECT_EQ(files.at("main").at("kbps"), mp4.size() * 8 / duration_ms);
  EXPECT_EQ(files.at("sprite").at("count"), (duration_ms + 499) / 500);

  // Refusals leave the service as it was.
  struct case_t {
    const char* what;
    std::function<void(rewind_track::service_t&)> setup;
    std::string clip_id_asked;
    int part;
    std::string message;
  };
  const std::string full = "Clips waiting to upload fill the memory set aside for them";
  const std::vector<case_t> cases = {
      {"the part is ready already", {}, id, 3, "This part is already being shared"},
      {"an unknown clip", {}, "ffff", 0, "This clip is no longer held in memory"},
      {"index 5", {}, id, 5, "cloud_clip must be a clip id and part_index 0-4"},
      {"the mp4 would pass the cap",
       [&](auto& st) {
         occupy_locked(st, rewind_track::cloud_memory_cap - rewind_track::cloud_bytes(st) -
                               mp4.size() + 1);
       },
       id, 0, full},
      {"the pictures would pass the cap",
       [&](auto& st) {
         occupy_locked(st,
                       rewind_track::cloud_memory_cap - rewind_track::cloud_bytes(st) - mp4.size());
       },
       id, 0, full},
      {"no key frames",
       [](auto& st) { st.clips.push_back(rewind_test::hand_clip("k0", 100, 3000)); }, "k0", 0,
       "This clip has no thumbnail keyframes"},
      {"key frames that do not decode",
       [](auto& st) {
         auto clip = rewind_test::hand_clip("k1", 100, 3000);
         const std::vector<std::uint8_t> junk(64, 0x11);
         clip->keyframe_bytes.reserve(4096);
         clip->keyframe_bytes.append(junk);
         clip->keyframes.push_back({.pts_us = 0, .offset = 0, .size = 64, .key = true});
         st.clips.push_back(clip);
       },
       "k1", 0, "This clip's preview could not be decoded"},
      {"a released clip",
       [&](auto& st) {
         st.clips.front()->mp4 = rewind_track::secure_buffer_t{};
         st.clips.front()->file = "/home/someone/Videos/clip.mp4";
       },
       id, 0, "This clip is no longer held in memory"},
  };
  for (const auto& c : cases) {
    std::unique_lock lock{s.mutex};
    std::erase_if(s.cloud_parts, [](const auto& e) { return e.first == "zzzzzzzzzzzz/0"; });
    if (c.setup) {
      c.setup(s);
    }
    const auto parts = s.cloud_parts.size();
    error.clear();
    EXPECT_FALSE(
        rewind_track::share_held_clip(s, lock, c.clip_id_asked, clip_id, c.part, "", error))
        << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_EQ(s.cloud_parts.size(), parts) << c.what;
    EXPECT_TRUE(s.cloud_ended.empty()) << c.what;
  }
}

// While a part's files are made, with the service mutex released, the cloud still sees it
// asked for and nobody can take the same part again.
TEST_F(cloud_test_t, a_part_whose_files_are_being_made_is_asked_for_and_not_taken_twice) {
  record_seconds(13);
  std::optional<nlohmann::json> meanwhile;
  std::optional<nlohmann::json> again;
  std::string again_error;
  rewind_track::set_cloud_pictures(
      [](auto, auto, std::span<const std::uint8_t>) {
        return std::optional<rewind_track::cloud_picture_t>{
            rewind_track::cloud_picture_t{.bytes = bytes_t(3000, 0xd8), .width = 64, .height = 48}};
      },
      [&](auto, auto, auto, std::uint64_t, std::uint64_t) {
        meanwhile = rewind_track::cloud_part_status(clip_id, 1);
        again = rewind_track::take_cloud_clip(30, clip_id, 1, "", again_error);
        return std::optional<rewind_track::cloud_picture_t>{rewind_track::cloud_picture_t{
            .bytes = bytes_t(5000, 0x55), .width = 1600, .height = 90, .count = 20}};
      });
  std::string error;
  ASSERT_TRUE(rewind_track::take_cloud_clip(10, clip_id, 1, "acct-2", error)) << error;
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(meanwhile->at("state"), "asking");
  EXPECT_EQ(meanwhile->at("requester"), "acct-2");
  EXPECT_EQ(meanwhile->at("duration_ms"), 10'000);
  EXPECT_FALSE(again);
  EXPECT_EQ(again_error, "This part is already being shared");
  EXPECT_EQ(rewind_track::cloud_part_status(clip_id, 1)->at("state"), "ready");
}

// The pictures are made with the service mutex released: the host can save the clip meanwhile,
// which releases its memory at once as far as anyone can see, while the bytes the share reads
// stay until it is done.
TEST_F(cloud_test_t, a_clip_saved_while_it_is_being_shared_goes_on_into_the_part_whole) {
  record_seconds(13);
  std::string error;
  const auto taken = rewind_track::take_clip(10, error);
  ASSERT_TRUE(taken) << error;
  const auto id = taken->at("id").get<std::string>();
  auto& s = rewind_track::service();
  std::shared_ptr<rewind_track::clip_t> clip;
  bytes_t mp4;
  {
    std::lock_guard lg{s.mutex};
    s.settings.save_local = true;
    clip = s.clips.back();
    mp4.assign(clip->mp4.data, clip->mp4.data + clip->mp4.size);
  }
  std::optional<nlohmann::json> saved;
  bool released_meanwhile = false;
  rewind_track::set_cloud_pictures(
      [](auto, auto, std::span<const std::uint8_t>) {
        return std::optional<rewind_track::cloud_picture_t>{
            rewind_track::cloud_picture_t{.bytes = bytes_t(3000, 0xd8), .width = 64, .height = 48}};
      },
      [&](auto, auto, auto, std::uint64_t, std::uint64_t) {
        rewind_track::save_error_e code{};
        std::string save_error;
        saved = rewind_track::save_clip(id, "/home/someone/Videos/shared.mp4", code, save_error);
        std::lock_guard lg{s.mutex};
        released_meanwhile = clip->mp4.size == 0 && !clip->retired.empty();
        return std::optional<rewind_track::cloud_picture_t>{rewind_track::cloud_picture_t{
            .bytes = bytes_t(5000, 0x55), .width = 1600, .height = 90, .count = 20}};
      });
  std::optional<nlohmann::json> result;
  {
    std::unique_lock lock{s.mutex};
    result = rewind_track::share_held_clip(s, lock, id, clip_id, 0, "", error);
  }
  ASSERT_TRUE(result) << error;
  ASSERT_TRUE(saved) << "saving did not wait for the pictures";
  EXPECT_FALSE(saved->at("in_memory").get<bool>());
  EXPECT_FALSE(saved->at("share_available").get<bool>()) << "the clip reads released at once";
  EXPECT_TRUE(released_meanwhile);
  const auto file = rewind_track::cloud_part_file(clip_id, 0, "main.mp4");
  ASSERT_TRUE(file);
  EXPECT_EQ(pull(*file, 1000), mp4) << "the part has the clip's whole file";
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(clip->readers, 0u);
  EXPECT_TRUE(clip->retired.empty()) << "the clip's bytes went once the share was done";
  EXPECT_EQ(rewind_track::clip_bytes(s), rewind_track::cloud_bytes(s));
}

TEST_F(cloud_test_t, the_low_rendition_is_frozen_from_the_first_main_chunk_at_its_size) {
  record_seconds(13);
  record_low(14, 0); // a second earlier than the main pictures
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  rewind_track::request_t request;
  request.start_us = 3'500'000;
  request.end_us = 9'000'000;
  rewind_track::freeze_low(s, request, 0);
  EXPECT_TRUE(request.low_chunks.empty()) << "nothing frozen of the main rendition";

  rewind_track::freeze(s, request, 0);
  ASSERT_FALSE(request.chunks.empty());
  ASSERT_EQ(request.chunks.front()->start_us, 3'000'000u);
  s.ring.chunks[1][5]->size_generation += 1; // the one from 5 s is of another picture size
  rewind_track::freeze_low(s, request, 0);
  std::vector<std::uint64_t> starts;
  for (const auto& chunk : request.low_chunks) {
    starts.push_back(chunk->start_us);
  }
  EXPECT_EQ(starts,
            (std::vector<std::uint64_t>{3'000'000, 4'000'000, 6'000'000, 7'000'000, 8'000'000}));
}

TEST_F(cloud_test_t, a_build_with_no_picture_before_the_end_fails_out_of_range) {
  attach_listener_viewer("v1");
  record_seconds(13);
  test::log_capture_t captured;
  auto& s = rewind_track::service();
  rewind_track::callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    rewind_track::request_t request;
    request.viewer = "v1";
    request.tag = 21;
    request.cloud_clip = clip_id;
    request.part_index = 1;
    request.start_us = 3'000'000;
    request.end_us = 6'000'000;
    rewind_track::freeze(s, request, 0);
    ASSERT_FALSE(request.chunks.empty());
    request.end_us = request.chunks.front()->start_us; // its first picture is at the end
    EXPECT_FALSE(rewind_track::build_cloud_part(s, request, "always", true, callbacks));
    EXPECT_TRUE(s.cloud_parts.empty());
  }
  rewind_test::run_all(callbacks);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].status, 6);
  EXPECT_EQ(heard_[0].tag, 21);
  EXPECT_EQ(captured.count("Rewind: cloud clip part abcdefgh2345/1 failed: out_of_range"), 1);
  EXPECT_EQ(*rewind_track::cloud_part_status(clip_id, 1),
            (nlohmann::json{{"v", 1}, {"state", "failed"}, {"reason", "out_of_range"}}));
}

TEST_F(cloud_test_t, the_tier_follows_the_quality_and_the_recording_plan) {
  struct case_t {
    std::string quality;
    int height;
    int fps;
    int tier;
  };
  const std::vector<case_t> cases = {{"standard", 1080, 60, 0}, {"auto", 1440, 60, 0},
                                     {"standard", 1441, 60, 1}, {"standard", 1080, 61, 1},
                                     {"max", 720, 30, 2},       {"no such", 2160, 30, 1}};
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  for (const auto& c : cases) {
    s.settings.quality = c.quality;
    s.plan.main.height = c.height;
    s.plan.main.fps = c.fps;
    EXPECT_EQ(rewind_track::tier_now(s), c.tier) << c.quality << " " << c.height << "p" << c.fps;
  }
}

TEST_F(cloud_test_t, progress_reaches_the_viewer_four_times_a_second_and_always_at_the_end) {
  attach_listener_viewer("v1");
  hand_part(0, {{"main.mp4", 1536}});
  auto sent = [](std::uint64_t bytes) {
    rewind_track::cloud_part_sent(clip_id, 0, "main.mp4", bytes);
  };
  sent(1024);
  sent(1100); // within 250 ms of the last: not told
  advance(249ms);
  sent(900); // going back changes nothing
  advance(1ms);
  sent(1200);
  rewind_track::cloud_part_sent(clip_id, 0, "other.bin", 1 << 20); // not a file: not counted
  sent(1536);                                                      // the end is always told
  ASSERT_EQ(heard_.size(), 3u);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> progress = {{1, 2}, {1, 2}, {2, 2}};
  for (std::size_t i = 0; i < heard_.size(); ++i) {
    EXPECT_EQ(heard_[i].status, 9);
    EXPECT_EQ(heard_[i].tag, 7);
    EXPECT_EQ(heard_[i].id, clip_id);
    EXPECT_EQ(std::pair(heard_[i].sent_kib, heard_[i].total_kib), progress[i]) << i;
  }
}

TEST_F(cloud_test_t, the_clouds_result_ends_the_part_and_tells_the_viewer) {
  attach_listener_viewer("v1");
  struct case_t {
    std::string result;
    int status;
    nlohmann::json ended;
  };
  const std::vector<case_t> cases = {
      {"stored", 10, {{"v", 1}, {"state", "stored"}, {"reason", "stored"}}},
      {"quota", 12, {{"v", 1}, {"state", "failed"}, {"reason", "quota"}}},
      {"invalid", 6, {{"v", 1}, {"state", "failed"}, {"reason", "invalid"}}},
      {"removed", 11, {{"v", 1}, {"state", "removed"}, {"reason", "removed"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int index = static_cast<int>(i);
    heard_.clear();
    hand_part(index, {{"main.mp4", 4096}, {"poster.jpg", 1024}});
    rewind_track::cloud_part_sent(clip_id, index, "main.mp4", 1024);
    const auto held = rewind_track::cloud_part_file(clip_id, index, "main.mp4");
    EXPECT_FALSE(rewind_track::cloud_part_done(clip_id, index, "Stored"));
    EXPECT_EQ(rewind_track::cloud_part_status(clip_id, index)->at("state"), "ready");
    EXPECT_TRUE(rewind_track::cloud_part_done(clip_id, index, cases[i].result));
    EXPECT_EQ(*rewind_track::cloud_part_status(clip_id, index), cases[i].ended);
    ASSERT_EQ(heard_.size(), 2u) << cases[i].result;
    EXPECT_EQ(heard_[1].status, cases[i].status);
    // Stored counts everything as sent, however far the reports came.
    EXPECT_EQ(heard_[1].sent_kib, cases[i].result == "stored" ? 5u : 1u);
    EXPECT_EQ(heard_[1].total_kib, 5u);
    EXPECT_FALSE(rewind_track::cloud_part_file(clip_id, index, "main.mp4"));
    // A sender that still holds the file reads it to the end.
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bytes.data[4095], 0x42);
    EXPECT_FALSE(rewind_track::cloud_part_done(clip_id, index, cases[i].result));
  }
}

TEST_F(cloud_test_t, a_part_still_asked_for_ends_only_when_removed) {
  attach_listener_viewer("v1");
  auto& s = rewind_track::service();
  {
    std::lock_guard lg{s.mutex};
    rewind_track::request_t asking;
    asking.id = "00000000000000a1";
    asking.viewer = "v1";
    asking.tag = 3;
    asking.cloud_clip = clip_id;
    asking.part_index = 4;
    asking.account = "acct-2";
    asking.start_us = 2'000'000;
    asking.end_us = 9'500'000;
    asking.created = s.steady_now();
    s.requests[asking.id] = std::move(asking);
  }
  EXPECT_EQ(*rewind_track::cloud_part_status(clip_id, 4),
            (nlohmann::json{{"v", 1},
                            {"state", "asking"},
                            {"start_us", 2'000'000},
                            {"end_us", 9'500'000},
                            {"duration_ms", 7500},
                            {"requester", "acct-2"}}));
  EXPECT_FALSE(rewind_track::cloud_part_done(clip_id, 4, "stored"));
  EXPECT_TRUE(rewind_track::cloud_part_done(clip_id, 4, "removed"));
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].status, 11);
  EXPECT_EQ(*rewind_track::cloud_part_status(clip_id, 4),
            (nlohmann::json{{"v", 1}, {"state", "removed"}}));
  std::lock_guard lg{s.mutex};
  EXPECT_TRUE(s.requests.empty());
}

TEST_F(cloud_test_t, a_part_the_cloud_leaves_alone_is_dropped_after_ten_minutes) {
  attach_listener_viewer("v1");
  hand_part(0, {{"main.mp4", 100}});
  advance(599s);
  tick();
  ASSERT_TRUE(rewind_track::cloud_part_file(clip_id, 0, "main.mp4")); // a fetch restarts it
  advance(599s);
  tick();
  rewind_track::cloud_part_sent(clip_id, 0, "main.mp4", 10); // and so does a report
  heard_.clear();
  advance(599s);
  tick();
  EXPECT_EQ(rewind_track::cloud_part_status(clip_id, 0)->at("state"), "ready");

  test::log_capture_t captured;
  advance(1s);
  tick();
  EXPECT_EQ(captured.count("Rewind: the cloud did not finish pulling clip part abcdefgh2345/0; "
                           "dropped"),
            1);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].status, 6);
  EXPECT_EQ(heard_[0].sent_kib, 0u);
  EXPECT_EQ(*rewind_track::cloud_part_status(clip_id, 0),
            (nlohmann::json{{"v", 1}, {"state", "failed"}, {"reason", "host_timeout"}}));
  EXPECT_FALSE(rewind_track::cloud_part_file(clip_id, 0, "main.mp4"));

  // The ended record is forgotten ten minutes later.
  advance(599s);
  tick();
  EXPECT_TRUE(rewind_track::cloud_part_status(clip_id, 0));
  advance(1s);
  tick();
  EXPECT_FALSE(rewind_track::cloud_part_status(clip_id, 0));
}

TEST_F(cloud_test_t, the_listener_runs_on_a_change_and_every_quarter_second) {
  int calls = 0;
  rewind_track::set_cloud_listener([&] { ++calls; });
  tick(); // the first tick is due
  EXPECT_EQ(calls, 1);
  advance(100ms);
  tick();
  EXPECT_EQ(calls, 1);
  hand_part(0, {{"main.mp4", 100}});
  ASSERT_TRUE(rewind_track::cloud_part_done(clip_id, 0, "stored")); // a change
  tick();
  EXPECT_EQ(calls, 2);
  advance(249ms);
  tick();
  EXPECT_EQ(calls, 2);
  advance(1ms);
  tick();
  EXPECT_EQ(calls, 3);
  rewind_track::set_cloud_listener({});
  advance(1s);
  tick();
  EXPECT_EQ(calls, 3);
}

TEST(cloud_pace, the_rate_leaves_room_for_viewers_and_a_response_carries_twenty_seconds) {
  struct rate_t {
    bool limit;
    std::optional<int> capacity;
    bool viewers;
    int kbps;
  };
  for (const auto& c : std::vector<rate_t>{{true, 10'000, false, 6000},
                                           {true, 10'000, true, 1500},
                                           {true, 1000, false, 1000},
                                           {true, std::nullopt, false, 1000},
                                           {false, 10'000, false, 1000},
                                           {true, 2'000'000'000, false, 1'200'000'000}}) {
    EXPECT_EQ(rewind_track::cloud_transfer_kbps(c.limit, c.capacity, c.viewers), c.kbps)
        << c.capacity.value_or(-1) << (c.viewers ? " with viewers" : "");
  }
  for (const auto& [kbps, bytes] : std::vector<std::pair<int, std::uint64_t>>{
           {1677, 4'194'304}, {1678, 4'195'000}, {8000, 20'000'000}, {-5, 4'194'304}}) {
    EXPECT_EQ(rewind_track::cloud_response_bytes(kbps), bytes) << kbps;
  }
}

TEST(cloud_pace, one_range_of_a_file_capped_to_the_response_size) {
  using range_t = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<std::pair<std::string, range_t>> cases = {
      {"", std::pair{0u, 99u}},
      {"bytes=0-", std::pair{0u, 99u}},
      {"bytes=900-1200", std::pair{900u, 999u}},
      {"bytes=-50", std::pair{950u, 999u}},
      {"bytes=-5000", std::pair{0u, 99u}},
      {"bytes=0010-0019", std::pair{10u, 19u}},
      {"bytes=1000-", std::nullopt},
      {"bytes=5-4", std::nullopt},
      {"bytes=0-1,5-6", std::nullopt},
      {"bytes=+1-2", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=-0", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes= 5-6", std::nullopt},
      {"bytes=99999999999999999999-", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(rewind_track::cloud_byte_range(header, 1000, 100), expected) << header;
  }
  EXPECT_FALSE(rewind_track::cloud_byte_range("", 0, 100));
  EXPECT_FALSE(rewind_track::cloud_byte_range("", 1000, 0));
}

TEST(cloud_pace, progress_counts_whole_kib_and_rounds_the_total_up) {
  rewind_track::cloud_part_t part;
  EXPECT_EQ(rewind_track::cloud_progress(part), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  std::vector<std::uint8_t> bytes(1536, 1);
  part.files.emplace("main.mp4", rewind_track::locked_file(bytes, "video/mp4"));
  EXPECT_EQ(rewind_track::cloud_progress(part), (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  part.sent["main.mp4"] = 1024;
  EXPECT_EQ(rewind_track::cloud_progress(part), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  part.sent["main.mp4"] = 1 << 20; // more than the file counts as the file
  EXPECT_EQ(rewind_track::cloud_progress(part), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
}

} // namespace
