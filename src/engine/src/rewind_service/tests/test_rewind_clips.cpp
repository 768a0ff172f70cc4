// Clips in memory over recorded pictures and sound: how long a taken clip is, what a size
// change keeps, the clip's JSON, name and cut points, the memory budget, the host's answers
// to viewers' requests and what each kind of viewer receives, the wait of a player's request
// for its sound, the preview, and the MP4 as ffprobe reads it.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "rewind/rewind_wire.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/tests/clip_fixture.h"
#include "rewind/tests/lock_limited_child.h"
#include "rewind/tests/mp4_media.h"
#include "testing/log_capture.h"

namespace {

using rewind_track::clip_status_e;
using rewind_track::clip_sound_wait;
using rewind_track::service;
using namespace std::chrono_literals;

constexpr std::uint64_t clip_second_us = 1'000'000;

class rewind_clips : public rewind_test::clip_test_t {
protected:
  void set_seconds(int seconds) {
    std::lock_guard lg{service().mutex};
    service().settings.seconds = seconds;
  }
  std::shared_ptr<rewind_track::clip_t> newest_clip() {
    std::lock_guard lg{service().mutex};
    return service().clips.empty() ? nullptr : service().clips.back();
  }
  std::size_t clip_count() {
    std::lock_guard lg{service().mutex};
    return service().clips.size();
  }

  // A viewer that keeps every message it is handed.
  void add_viewer(const std::string& id, bool gamestream) {
    rewind_track::viewer_state_t viewer;
    viewer.info.id = id;
    viewer.info.gamestream = gamestream;
    viewer.sink.message = [this, id](const std::vector<std::uint8_t>& bytes) {
      messages_[id].push_back(bytes);
    };
    std::lock_guard lg{service().mutex};
    service().viewers.emplace(id, std::move(viewer));
  }
  // A pending request of the viewer over [start_us, end_us), frozen from the ring.
  std::string add_request(const std::string& viewer, std::uint16_t tag, std::uint64_t start_us,
                          std::uint64_t end_us) {
    const std::string id = "00112233aabbcc" + std::to_string(10 + tag);
    rewind_track::request_t request;
    request.id = id;
    request.viewer = viewer;
    request.guest_id = "guest-7";
    request.name = "Ann";
    request.tag = tag;
    request.start_us = start_us;
    request.end_us = end_us;
    auto& s = service();
    std::lock_guard lg{s.mutex};
    request.created = rewind_track::steady_now(s);
    rewind_track::freeze(s, request, 0);
    s.requests.emplace(id, std::move(request));
    return id;
  }
  std::vector<std::uint8_t> status_bytes(clip_status_e code, std::uint16_t tag,
                                         const rewind_track::clip_t* clip = nullptr) {
    rewind_track::clip_status_t status;
    status.status = static_cast<std::uint8_t>(code);
    status.tag = tag;
    if (clip) {
      status.bytes = static_cast<std::uint32_t>(clip->bytes);
      status.duration_ms = clip->duration_ms;
      for (std::size_t i = 0; i < 16; ++i) {
        status.id[i] = static_cast<std::uint8_t>(std::stoi(clip->id.substr(i * 2, 2), nullptr, 16));
      }
    }
    return rewind_track::encode_clip_status(status);
  }

  // A fresh ring whose closed chunks reach 12 s while its sound so far reaches only 11 s, as
  // the newest picture's sound is still on its way.
  void record_sound_behind() {
    {
      std::lock_guard lg{service().mutex};
      service().ring.clear();
      service().clips.clear();
    }
    record_seconds(12, clip_second_us, false);
    record_sound(clip_second_us, 10);
  }
  // A clip of that ring ending at 12 s: sound to its end when the rest came, else to 11 s.
  static void expect_sound_end(const rewind_track::clip_t& clip, bool came) {
    EXPECT_EQ(clip.end_us, 12 * clip_second_us);
    ASSERT_FALSE(clip.layout.audio.empty());
    const auto sound_end = clip.layout.audio.back().pts_us + 21'334;
    if (came) {
      EXPECT_GE(sound_end, 12 * clip_second_us);
    } else {
      EXPECT_LT(sound_end, 11 * clip_second_us + 21'334);
    }
  }

  // The worker's step that hands held clip messages on, and what it collected.
  static void hand_on() {
    rewind_track::callbacks_t callbacks;
    {
      std::lock_guard lg{service().mutex};
      rewind_track::hand_on_clip_messages(service(), callbacks);
    }
    rewind_test::run_all(callbacks);
  }

  std::map<std::string, std::vector<std::vector<std::uint8_t>>> messages_;
  test::log_capture_t log_;
};

TEST_F(rewind_clips, TakenClipsAreClampedToTheLimitAndToWhatTheRingHolds) {
  struct case_t {
    int seconds;
    int rewind_seconds;
    int recorded_seconds; // the last second is still being recorded
    std::uint32_t duration_ms;
  };
  const case_t cases[] = {
      {5, 60, 131, 10'000},      {-3, 60, 131, 10'000},   {25, 60, 131, 25'000},
      {1000, 120, 131, 120'000}, {1000, 30, 131, 60'000}, {1000, 30, 41, 40'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s of " << c.recorded_seconds
                                    << " s recorded, rewind " << c.rewind_seconds);
    {
      std::lock_guard lg{service().mutex};
      service().ring.clear();
      service().clips.clear();
    }
    set_seconds(c.rewind_seconds);
    record_seconds(c.recorded_seconds, clip_second_us, false);
    std::string error;
    const auto json = rewind_track::take_clip(c.seconds, error);
    ASSERT_TRUE(json) << error;
    const std::uint64_t newest = clip_second_us + (c.recorded_seconds - 1) * clip_second_us;
    EXPECT_EQ((*json)["duration_ms"], c.duration_ms);
    EXPECT_EQ((*json)["end_us"], newest);
    EXPECT_EQ((*json)["start_us"], newest - c.duration_ms * 1000ull);
    ASSERT_EQ(clip_count(), 1u);
    EXPECT_EQ(newest_clip()->id, (*json)["id"]);
  }
}

// In a child that may lock 1 MiB, all but a page of it held by the ring and by a hog: the
// stretch's sound finds its room in the ring's oldest chunks, as a clip's file does, and is
// frozen whole. Only a stretch that holds the whole ring, so that nothing can be given up,
// keeps less, and the log says so.
TEST_F(rewind_clips, AtTheLockLimitTheRingGivesUpItsOldestChunksForTheFrozenSound) {
  constexpr std::size_t limit = 1 << 20;
  const auto result = test::run_lock_limited(limit, [this]() -> std::string {
    auto& s = service();
    const auto base = rewind_track::locked_bytes();
    record_seconds(30, clip_second_us, true);
    const auto hog = test::hold_lockable_pages();
    std::ostringstream out;
    // "chunks C sound F/N gave_up G": F of the N sound frames of the stretch were frozen.
    const auto freeze = [&](std::uint64_t from_s, std::uint64_t to_s) {
      rewind_track::request_t request;
      request.start_us = from_s * clip_second_us;
      request.end_us = to_s * clip_second_us;
      std::lock_guard lg{s.mutex};
      s.lock_limited = true;
      s.lock_limit_bytes = base + limit;
      std::size_t frames = 0;
      // From 50 ms before the first chunk, which starts at the stretch's start.
      s.ring.visit_audio_between(request.start_us - 50'000, request.end_us,
                                 [&](std::uint64_t, auto, std::uint32_t) {
                                   ++frames;
                                   return true;
                                 });
      const auto oldest = s.ring.chunks[0].front()->start_us;
      rewind_track::freeze(s, request, 0);
      out << "chunks " << request.chunks.size() << " sound " << request.audio.size() << "/"
          << frames << " gave_up " << (s.ring.chunks[0].front()->start_us > oldest) << " warnings "
          << log_.count("no locked memory left for the clip's sound") << "\n";
    };
    freeze(1, 30);  // every chunk the ring still has: none to give up
    freeze(19, 30); // the last eleven seconds, beside eighteen older ones
    return out.str();
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  std::istringstream lines{result.text};
  std::string all;
  std::string eleven;
  std::getline(lines, all);
  std::getline(lines, eleven);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      all, m, std::regex{"chunks ([0-9]+) sound ([0-9]+)/([0-9]+) gave_up 0 warnings 1"}))
      << result.text;
  EXPECT_GT(std::stoi(m[1]), 11) << "the ring keeps more than the eleven seconds";
  EXPECT_LT(std::stoi(m[2]), std::stoi(m[3])) << result.text;
  ASSERT_TRUE(std::regex_match(
      eleven, m, std::regex{"chunks 11 sound ([0-9]+)/([0-9]+) gave_up 1 warnings 1"}))
      << result.text;
  EXPECT_EQ(m[1], m[2]) << result.text;
  EXPECT_GT(std::stoi(m[1]), 500) << "eleven seconds of 1024-sample frames";
}

TEST_F(rewind_clips, NothingRecordedYetWhileNoChunkIsClosed) {
  for (int frames : {0, 5}) {
    SCOPED_TRACE(frames);
    auto& s = service();
    {
      std::lock_guard lg{s.mutex};
      const auto h264 = rewind_test::h264_frames(frames == 0 ? 1 : frames, rewind_test::clip_gop);
      for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(s.ring.add_video(0, clip_second_us + i * rewind_test::clip_frame_us,
                                     h264.frames[i], h264.keys[i], s.epoch, s.size_generation));
      }
    }
    std::string error;
    EXPECT_FALSE(rewind_track::take_clip(30, error));
    EXPECT_EQ(error, "Nothing recorded yet");
    EXPECT_EQ(clip_count(), 0u);
  }
}

TEST_F(rewind_clips, AStretchAcrossASizeChangeKeepsTheNewestSizeAndSoundFromJustBefore) {
  // 64x48 from 1 s to 7 s, then 96x64 from 7 s; sound throughout.
  record_seconds(6, clip_second_us, false);
  record_sound(clip_second_us, 10);
  {
    std::lock_guard lg{service().mutex};
    service().size_generation = 1;
  }
  record_sized(4, 7 * clip_second_us, 96, 64);

  auto& s = service();
  {
    rewind_track::request_t request;
    request.start_us = 0;
    request.end_us = 10 * clip_second_us;
    std::lock_guard lg{s.mutex};
    rewind_track::freeze(s, request, 0);
    ASSERT_EQ(request.chunks.size(), 3u);
    for (const auto& chunk : request.chunks) {
      EXPECT_EQ(chunk->size_generation, 1u);
      EXPECT_EQ(chunk->width, 96);
    }
    EXPECT_EQ(request.chunks.front()->start_us, 7 * clip_second_us);
    ASSERT_FALSE(request.audio.empty());
    const auto first_sound = request.audio.front().pts_us;
    EXPECT_GE(first_sound, 7 * clip_second_us - 50'000);
    EXPECT_LT(first_sound, 7 * clip_second_us - 30'000) << "frames are 21.3 ms apart";
    EXPECT_EQ(request.audio_config, s.audio_config);
    EXPECT_EQ(request.audio_bytes.size, [&] {
      std::size_t n = 0;
      for (const auto& frame : request.audio) {
        n += frame.size;
      }
      return n;
    }());
    // Locked once at its size, not grown by doubling.
    EXPECT_EQ(request.audio_bytes.capacity, rewind_track::round_to_page(request.audio_bytes.size));
    // A floor after the chunk start leaves the chunk out; the sound never starts below it.
    rewind_track::request_t floored;
    floored.end_us = 10 * clip_second_us;
    rewind_track::freeze(s, floored, 7 * clip_second_us + 1);
    ASSERT_EQ(floored.chunks.size(), 2u);
    EXPECT_GE(floored.audio.front().pts_us, 7 * clip_second_us + 1);
  }

  std::string error;
  const auto json = rewind_track::take_clip(30, error);
  ASSERT_TRUE(json) << error;
  EXPECT_EQ((*json)["width"], 96);
  EXPECT_EQ((*json)["height"], 64);
  EXPECT_EQ((*json)["start_us"], 7 * clip_second_us);
  EXPECT_EQ((*json)["duration_ms"], 3000);
  const auto clip = newest_clip();
  EXPECT_TRUE(clip->has_sound);
  EXPECT_TRUE(clip->codecs.starts_with("avc1.")) << clip->codecs;
  EXPECT_TRUE(clip->codecs.ends_with(",mp4a.40.2")) << clip->codecs;
  // The file keeps only the sound that still overlaps the first picture.
  ASSERT_FALSE(clip->layout.audio.empty());
  EXPECT_GE(clip->layout.audio.front().pts_us, 7 * clip_second_us - 21'334);
  EXPECT_LT(clip->layout.audio.front().pts_us, 7 * clip_second_us);
  // One thumbnail per key frame, each an Annex B access unit.
  ASSERT_EQ(clip->keyframes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& key = clip->keyframes[i];
    EXPECT_EQ(key.pts_us, i * clip_second_us);
    EXPECT_TRUE(key.key);
    ASSERT_LE(key.offset + key.size, clip->keyframe_bytes.size);
    const auto* at = clip->keyframe_bytes.data + key.offset;
    EXPECT_TRUE(at[0] == 0 && at[1] == 0 && (at[2] == 1 || (at[2] == 0 && at[3] == 1)));
  }
}

// The sound of the newest picture reaches the ring after it: a clip ending there waits a
// little for it and has sound to its end. Sound that does not come holds the clip up only
// that little, and the clip keeps the sound there is.
TEST_F(rewind_clips, AClipEndingAtTheNewestPictureWaitsForItsSound) {
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the sound comes" : "no more sound");
    record_sound_behind();
    std::thread sound{[&] {
      if (comes) {
        std::this_thread::sleep_for(20ms);
        record_sound(11 * clip_second_us, 2);
      }
    }};
    const auto asked = std::chrono::steady_clock::now();
    std::string error;
    const auto json = rewind_track::take_clip(10, error);
    const auto waited = std::chrono::steady_clock::now() - asked;
    sound.join();
    ASSERT_TRUE(json) << error;
    EXPECT_EQ((*json)["end_us"], 12 * clip_second_us);
    expect_sound_end(*newest_clip(), comes);
    if (!comes) {
      EXPECT_LT(waited, 5s);
    }
  }
}

// A player's request is handed over on the thread that carries every player's input, so it
// waits for its last picture's sound on the worker instead: nothing is answered until the
// sound is in, then the clip has sound to its end. Sound that does not come holds the request
// up only half a second, and the clip keeps the sound there is.
TEST_F(rewind_clips, APlayersClipEndingAtTheNewestPictureWaitsForItsSoundOnTheWorker) {
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the sound comes" : "no more sound");
    auto& s = service();
    {
      std::lock_guard lg{s.mutex};
      s.viewers.clear();
    }
    messages_.clear();
    record_sound_behind();
    add_viewer("player:aa", true);
    {
      std::lock_guard lg{s.mutex};
      s.viewers.at("player:aa").info.owner = true; // made at once, without asking the host
    }
    rewind_track::page_message_now(
        "player:aa", rewind_track::encode_page_message({.kind = 2,
                                                        .tag = 6,
                                                        .clip_epoch = s.epoch,
                                                        .start_us = 0,
                                                        .end_us = 20 * clip_second_us}));
    hand_on();
    EXPECT_TRUE(messages_["player:aa"].empty());
    // Pictures recorded meanwhile do not move the clip's end away from its sound.
    record_seconds(1, 13 * clip_second_us, false);
    if (comes) {
      record_sound(11 * clip_second_us, 2);
    } else {
      advance(clip_sound_wait - 1ms);
      hand_on();
      EXPECT_TRUE(messages_["player:aa"].empty());
      advance(1ms);
    }
    hand_on();
    const auto clip = newest_clip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(messages_["player:aa"], (std::vector<std::vector<std::uint8_t>>{
                                          status_bytes(clip_status_e::allowed, 6),
                                          status_bytes(clip_status_e::ready, 6, clip.get())}));
    expect_sound_end(*clip, comes);
  }
}

// The viewer's clip messages after a held request wait behind it, so a cancel still finds the
// request it takes back; a request whose sound is in is not held; a viewer that leaves takes
// its held messages along.
TEST_F(rewind_clips, HeldClipMessagesKeepTheirOrderAndGoWithTheirViewer) {
  auto& s = service();
  record_sound_behind();
  add_viewer("player:aa", true);
  add_viewer("player:bb", true);
  const auto ask = [&](const std::string& viewer, std::uint16_t tag, std::uint64_t end_us) {
    rewind_track::page_message_now(
        viewer, rewind_track::encode_page_message(
                    {.kind = 2, .tag = tag, .clip_epoch = s.epoch, .end_us = end_us}));
  };
  const auto held = [&] {
    std::lock_guard lg{s.mutex};
    return s.held_clip_messages.size();
  };
  ask("player:aa", 1, 12 * clip_second_us);
  rewind_track::page_message_now("player:aa", rewind_track::encode_page_message(
                                                  {.kind = 3, .tag = 1}));
  EXPECT_EQ(held(), 2u);
  // Another viewer's request within the sound there is goes on at once.
  ask("player:bb", 2, 8 * clip_second_us);
  EXPECT_EQ(messages_["player:bb"],
            (std::vector<std::vector<std::uint8_t>>{status_bytes(clip_status_e::asking, 2)}));
  EXPECT_EQ(held(), 2u);

  record_sound(11 * clip_second_us, 2);
  hand_on();
  EXPECT_EQ(messages_["player:aa"],
            (std::vector<std::vector<std::uint8_t>>{status_bytes(clip_status_e::asking, 1),
                                                    status_bytes(clip_status_e::cancelled, 1)}));
  EXPECT_EQ(held(), 0u);

  // A held request goes with its viewer, unanswered.
  record_seconds(2, 13 * clip_second_us, false);
  ask("player:bb", 3, 20 * clip_second_us);
  EXPECT_EQ(held(), 1u);
  rewind_track::detach_viewer_now("player:bb");
  EXPECT_EQ(held(), 0u);
}

TEST_F(rewind_clips, TheHostsOwnClipDescribesItself) {
  const auto host_name = config::nvhttp.brindlow_name;
  config::nvhttp.brindlow_name = "Den";
  {
    std::lock_guard lg{service().mutex};
    service().plan.main.fps = 10;
    service().plan.main.kbps = 800;
    service().recorded_quality = "high";
  }
  record_seconds(12);
  std::string error;
  const auto json = rewind_track::take_clip(10, error);
  config::nvhttp.brindlow_name = host_name;
  ASSERT_TRUE(json) << error;
  const auto clip = newest_clip();

  std::vector<std::string> keys;
  for (const auto& [key, value] : json->items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes",       "created_unix_ms",
                                            "cuts_ms",     "duration_ms",
                                            "end_us",      "expires_in_ms",
                                            "file",        "fps",
                                            "fragment_ms", "guest",
                                            "guest_name",  "height",
                                            "held",        "id",
                                            "in_memory",   "kbps",
                                            "name",        "quality",
                                            "requester",   "share_available",
                                            "source",      "start_us",
                                            "title",       "width"}));
  EXPECT_TRUE(std::regex_match((*json)["id"].get<std::string>(), std::regex{"[0-9a-f]{32}"}));
  EXPECT_TRUE(std::regex_match((*json)["name"].get<std::string>(),
                               std::regex{R"(Den - You - \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)"}))
      << (*json)["name"];
  const nlohmann::json expected = {
      {"held", false},
      {"expires_in_ms", 0},
      {"share_available", true},
      {"guest", ""},
      {"guest_name", ""},
      {"duration_ms", 10'000},
      {"bytes", clip->mp4.size},
      {"width", 64},
      {"height", 48},
      {"fps", 10},
      {"kbps", 800},
      {"quality", "high"},
      {"in_memory", true},
      {"file", nullptr},
      {"start_us", 2 * clip_second_us},
      {"end_us", 12 * clip_second_us},
      {"fragment_ms", 1000},
      {"title", nullptr},
      {"source", nullptr},
      {"requester", nullptr},
  };
  for (const auto& [key, value] : expected.items()) {
    EXPECT_EQ((*json)[key], value) << key;
  }
  EXPECT_EQ((*json)["cuts_ms"],
            nlohmann::json({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}));
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_NEAR((*json)["created_unix_ms"].get<double>(), static_cast<double>(now_ms), 60'000);
  EXPECT_EQ(clip->bytes, clip->mp4.size);
  EXPECT_EQ(clip->requester, "");
}

TEST_F(rewind_clips, ClipJsonFollowsHoldsSavesAndWhoAsked) {
  auto clip = rewind_test::hand_clip("c1", 100, 3000);
  struct case_t {
    std::string requester;
    nlohmann::json shown;
  };
  const case_t requesters[] = {
      {"player:ab12", "player"}, {"browser:9", "browser"}, {"", nullptr},
      {"guest:x", nullptr},      {"player", nullptr},
  };
  const auto& s = service();
  for (const auto& c : requesters) {
    clip->requester = c.requester;
    EXPECT_EQ(rewind_track::clip_json(s, *clip)["requester"], c.shown) << c.requester;
  }

  clip->held = true;
  clip->hold_until = now() + 1500ms;
  EXPECT_EQ(rewind_track::clip_json(s, *clip)["expires_in_ms"], 1500);
  advance(2s);
  EXPECT_EQ(rewind_track::clip_json(s, *clip)["expires_in_ms"], 0) << "never below 0";

  clip->file = "/home/me/Videos/c1.mp4";
  clip->title = "Best bit";
  clip->source = "c0";
  const auto json = rewind_track::clip_json(s, *clip);
  EXPECT_EQ(json["in_memory"], false);
  EXPECT_EQ(json["file"], "/home/me/Videos/c1.mp4");
  EXPECT_EQ(json["title"], "Best bit");
  EXPECT_EQ(json["source"], "c0");
  EXPECT_EQ(json["held"], true);
}

TEST_F(rewind_clips, CutPointsAreKeyFramesFromTheStartAndTheEnd) {
  struct case_t {
    std::vector<std::uint64_t> key_ms; // from the clip's start_us
    std::uint32_t duration_ms;
    std::vector<std::uint32_t> cuts;
    std::uint32_t fragment;
  };
  const case_t cases[] = {
      {{0, 1000, 2000}, 2500, {0, 1000, 2000, 2500}, 1000},
      {{}, 2500, {0, 2500}, 2500},
      {{300, 1300}, 1300, {0, 300, 1300}, 1000},
      {{0, 0, 1000}, 1000, {0, 1000}, 1000},
  };
  for (const auto& c : cases) {
    auto clip = rewind_test::hand_clip("c", 10, c.duration_ms, c.key_ms);
    EXPECT_EQ(rewind_track::cuts_ms(*clip), c.cuts);
    EXPECT_EQ(rewind_track::fragment_ms(rewind_track::cuts_ms(*clip)), c.fragment);
  }
  // A key sample before start_us and one in the same millisecond as the last count once or
  // not at all; samples that are not key frames never count.
  auto clip = rewind_test::hand_clip("c", 10, 2000, {0, 1000});
  clip->layout.video.insert(clip->layout.video.begin(),
                            {.pts_us = clip->start_us - 1000, .key = true});
  clip->layout.video.push_back({.pts_us = clip->start_us + 1'000'400, .key = true});
  clip->layout.video.push_back({.pts_us = clip->start_us + 1'500'000, .key = false});
  EXPECT_EQ(rewind_track::cuts_ms(*clip), (std::vector<std::uint32_t>{0, 1000, 2000}));

  // The upper median of the gaps, at least 1.
  struct fragment_t {
    std::vector<std::uint32_t> cuts;
    std::uint32_t fragment;
  };
  const fragment_t fragments[] = {
      {{}, 1},
      {{0}, 1},
      {{0, 1, 2}, 1},
      {{0, 0, 0}, 1},
      {{0, 100, 300}, 200},
      {{0, 100, 300, 600}, 200},
      {{0, 100, 200, 1000}, 100},
  };
  for (const auto& f : fragments) {
    EXPECT_EQ(rewind_track::fragment_ms(f.cuts), f.fragment) << testing::PrintToString(f.cuts);
  }
}

TEST_F(rewind_clips, ClipNamesCanServeAsFileNames) {
  const auto host_name = config::nvhttp.brindlow_name;
  const char* tz = std::getenv("TZ");
  const std::string old_tz = tz ? tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  config::nvhttp.brindlow_name = "Den: PC";
  // 2026-03-04 05:06:07 UTC
  const auto when = std::chrono::system_clock::from_time_t(1'772'600'767);
  struct case_t {
    std::string who;
    std::string title;
    std::string name;
  };
  const case_t cases[] = {
      {"", "", "Den_ PC - You - 2026-03-04 05.06.07"},
      {"Ann/Bo", "", "Den_ PC - Ann_Bo - 2026-03-04 05.06.07"},
      {"Ann", "a\"b*c/d:e<f>g?h\\i|j\tk\x01l", "a_b_c_d_e_f_g_h_i_j_k_l"},
      {"Ann", "Bäm — über", "Bäm — über"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_track::clip_name(c.who, c.title, when), c.name);
  }
  config::nvhttp.brindlow_name = host_name;
  if (tz) {
    ::setenv("TZ", old_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(rewind_clips, IdsAreRandomLowerCaseHexAndWipedBytesAreGone) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f, 0xf0};
  EXPECT_EQ(rewind_track::to_hex(bytes), "00ab0ff0");
  std::array<std::uint8_t, 16> a{}, b{};
  rewind_track::random_bytes(a);
  rewind_track::random_bytes(b);
  EXPECT_NE(a, b);

  std::vector<std::uint8_t> temporary(5000, 0x5a);
  rewind_track::wipe(temporary);
  EXPECT_TRUE(temporary.empty());
  EXPECT_EQ(temporary.capacity(), 0u);
}

TEST_F(rewind_clips, ClipsMayNotCrowdOutTheRecording) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.settings.max_mb = 5; // a budget of 5 000 000 bytes
    s.plan.main = {.width = 64, .height = 48, .fps = 10, .kbps = 100, .keyframe_interval = 10};
  }
  // Ten seconds of the plan stay free: 10 × (one page + (100 × 1.5 + 160) × 125) bytes.
  const double headroom = 10.0 * (static_cast<double>(rewind_track::page_size()) + 310 * 125.0);
  const auto room = static_cast<std::uint64_t>(5'000'000 - headroom);
  std::string error;
  {
    std::lock_guard lg{s.mutex};
    EXPECT_TRUE(rewind_track::clip_fits(s, room - 2, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(rewind_track::clip_fits(s, room + 2, error));
    EXPECT_EQ(error, "Clips in memory are full. Save or delete one first.");
    EXPECT_EQ(s.last_clip_error, error);
    s.last_clip_error.clear();
    s.settings.max_mb = 8;
    s.plan.main.kbps = 10'000;
  }
  // At the plan's bitrate ten seconds of headroom alone would pass 8 MB and refuse every clip;
  // the ring's small pictures cost a fraction of that, and the clip fits.
  record_seconds(12);
  error.clear();
  EXPECT_TRUE(rewind_track::take_clip(10, error)) << error;
  EXPECT_EQ(clip_count(), 1u);
  // Clips that really fill the memory refuse the next one.
  {
    std::lock_guard lg{s.mutex};
    s.clips.push_back(rewind_test::hand_clip("full", 7'950'000, 10'000));
  }
  EXPECT_FALSE(rewind_track::take_clip(10, error));
  EXPECT_EQ(error, "Clips in memory are full. Save or delete one first.");
  EXPECT_EQ(clip_count(), 2u);
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(s.last_clip_error, error);
}

TEST_F(rewind_clips, AnUnknownRequestIsNoAnswerAndNoPreview) {
  EXPECT_FALSE(rewind_track::answer_clip("ffffffffffffffff", true, false, true));
  EXPECT_FALSE(rewind_track::answer_clip("ffffffffffffffff", false, false, true));
  EXPECT_FALSE(rewind_track::clip_preview("ffffffffffffffff"));
}

TEST_F(rewind_clips, ADeniedRequestMakesNoClip) {
  record_seconds(8);
  add_viewer("player:aa", true);
  const auto id = add_request("player:aa", 3, 2 * clip_second_us, 6 * clip_second_us);
  EXPECT_TRUE(rewind_track::answer_clip(id, false, false, true));
  EXPECT_EQ(log_.count("Rewind: clip request denied"), 1);
  EXPECT_EQ(clip_count(), 0u);
  std::lock_guard lg{service().mutex};
  EXPECT_FALSE(service().requests.contains(id));
}

TEST_F(rewind_clips, AnAllowedRequestReachesAPlayerAsStatusesAndABrowserAsTheFile) {
  record_seconds(8);
  add_viewer("player:aa", true);
  add_viewer("browser:bb", false);
  const auto for_player = add_request("player:aa", 3, 2 * clip_second_us, 6 * clip_second_us);
  const auto for_browser = add_request("browser:bb", 4, 3 * clip_second_us, 5 * clip_second_us);

  ASSERT_TRUE(rewind_track::answer_clip(for_player, true, false, true));
  EXPECT_EQ(log_.count("Rewind: clip request allowed"), 1);
  auto clip = newest_clip();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->requester, "player:aa");
  EXPECT_EQ(clip->guest, "guest-7");
  EXPECT_EQ(clip->guest_name, "Ann");
  EXPECT_TRUE(clip->name.find(" - Ann - ") != std::string::npos) << clip->name;
  EXPECT_EQ(clip->duration_ms, 4000u);
  EXPECT_EQ(messages_["player:aa"], (std::vector<std::vector<std::uint8_t>>{
                                        status_bytes(clip_status_e::allowed, 3),
                                        status_bytes(clip_status_e::ready, 3, clip.get())}));
  {
    std::lock_guard lg{service().mutex};
    EXPECT_FALSE(service().requests.contains(for_player));
    EXPECT_TRUE(service().viewers.at("player:aa").outgoing.empty());
  }

  ASSERT_TRUE(rewind_track::answer_clip(for_browser, true, false, true));
  clip = newest_clip();
  ASSERT_EQ(clip_count(), 2u);
  EXPECT_EQ(clip->requester, "browser:bb");
  EXPECT_EQ(messages_["browser:bb"],
            (std::vector<std::vector<std::uint8_t>>{status_bytes(clip_status_e::allowed, 4)}));
  std::lock_guard lg{service().mutex};
  const auto& s = service();
  const auto& outgoing = s.viewers.at("browser:bb").outgoing;
  const auto pieces = rewind_track::piece_count(clip->mp4.size);
  ASSERT_EQ(outgoing.size(), pieces + 1);
  rewind_track::piece_header_t header;
  header.kind = 3;
  header.seq = 4;
  header.epoch = s.epoch;
  header.time_us = 3 * clip_second_us;
  header.span_us = 2'000'000;
  header.size_generation = 0;
  std::vector<std::uint8_t> file;
  for (std::size_t i = 0; i < pieces; ++i) {
    const auto& piece = outgoing[i];
    EXPECT_TRUE(piece.keep_on_live);
    EXPECT_FALSE(piece.keep_on_new_epoch);
    ASSERT_GE(piece.bytes.size, rewind_track::piece_header_size);
    const auto head = rewind_track::piece_header_bytes(header, static_cast<std::uint16_t>(i),
                                                       static_cast<std::uint16_t>(pieces));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), piece.bytes.data)) << "piece " << i;
    file.insert(file.end(), piece.bytes.data + rewind_track::piece_header_size,
                piece.bytes.data + piece.bytes.size);
  }
  EXPECT_TRUE(file.size() == clip->mp4.size && std::equal(file.begin(), file.end(), clip->mp4.data))
      << "the pieces carry the clip's file";
  const auto& last = outgoing.back();
  EXPECT_TRUE(last.keep_on_live);
  EXPECT_TRUE(last.keep_on_new_epoch);
  const auto ready = status_bytes(clip_status_e::ready, 4, clip.get());
  EXPECT_EQ(std::vector<std::uint8_t>(last.bytes.data, last.bytes.data + last.bytes.size), ready);
}

TEST_F(rewind_clips, WhatViewersHearWhenNothingCanBeMadeOrKept) {
  // Nothing frozen: the player hears allowed, then failed.
  add_viewer("player:aa", true);
  const auto empty = add_request("player:aa", 9, 0, 5 * clip_second_us);
  ASSERT_TRUE(rewind_track::answer_clip(empty, true, false, true));
  EXPECT_EQ(messages_["player:aa"],
            (std::vector<std::vector<std::uint8_t>>{status_bytes(clip_status_e::allowed, 9),
                                                    status_bytes(clip_status_e::failed, 9)}));
  EXPECT_EQ(clip_count(), 0u);

  // Clips full: the player hears failed, a browser still gets the file and ready.
  record_seconds(8);
  {
    std::lock_guard lg{service().mutex};
    service().settings.max_mb = 8;
    service().plan.main.kbps = 10'000;
    service().clips.push_back(rewind_test::hand_clip("full", 7'950'000, 10'000));
  }
  messages_.clear();
  add_viewer("browser:bb", false);
  const auto for_player = add_request("player:aa", 5, 2 * clip_second_us, 6 * clip_second_us);
  const auto for_browser = add_request("browser:bb", 6, 2 * clip_second_us, 6 * clip_second_us);
  ASSERT_TRUE(rewind_track::answer_clip(for_player, true, false, true));
  ASSERT_TRUE(rewind_track::answer_clip(for_browser, true, false, true));
  EXPECT_EQ(clip_count(), 1u) << "only the clip that filled the memory";
  EXPECT_EQ(messages_["player:aa"],
            (std::vector<std::vector<std::uint8_t>>{status_bytes(clip_status_e::allowed, 5),
                                                    status_bytes(clip_status_e::failed, 5)}));
  {
    std::lock_guard lg{service().mutex};
    const auto& outgoing = service().viewers.at("browser:bb").outgoing;
    ASSERT_GE(outgoing.size(), 2u);
    const auto& last = outgoing.back();
    ASSERT_GE(last.bytes.size, 4u);
    EXPECT_EQ(last.bytes.data[3], static_cast<std::uint8_t>(clip_status_e::ready));
    EXPECT_EQ(service().last_clip_error, "Clips in memory are full. Save or delete one first.");
  }

  // The viewer left before the answer: the clip is still made.
  {
    std::lock_guard lg{service().mutex};
    service().clips.clear();
    service().settings.max_mb = 0;
    service().plan.main.kbps = 0;
  }
  const auto gone = add_request("player:gone", 1, 2 * clip_second_us, 6 * clip_second_us);
  ASSERT_TRUE(rewind_track::answer_clip(gone, true, false, true));
  ASSERT_EQ(clip_count(), 1u);
  EXPECT_EQ(newest_clip()->requester, "player:gone");
}

TEST_F(rewind_clips, ACloudRequestAllowedAlwaysRemembersItsAccount) {
  record_seconds(8);
  add_viewer("browser:bb", false);
  const auto id = add_request("browser:bb", 2, 2 * clip_second_us, 6 * clip_second_us);
  {
    std::lock_guard lg{service().mutex};
    auto& request = service().requests.at(id);
    request.cloud_clip = "0123456789abcdef";
    request.account = "acct-1";
  }
  ASSERT_TRUE(rewind_track::answer_clip(id, true, true, false));
  EXPECT_EQ(
      log_.count_exact(::info.severity, "Rewind: cloud clip part allowed (always) without sound"),
      1);
  EXPECT_EQ(clip_count(), 0u) << "a cloud part is no clip in memory";
  std::lock_guard lg{service().mutex};
  EXPECT_TRUE(service().always_accounts.contains("acct-1"));
  EXPECT_FALSE(service().requests.contains(id));
}

TEST_F(rewind_clips, APreviewShowsThePendingStretchAndLeavesTheRequest) {
  record_seconds(8);
  add_viewer("player:aa", true);
  const auto id = add_request("player:aa", 3, 2 * clip_second_us, 6 * clip_second_us);
  const auto nothing = add_request("player:aa", 4, 20 * clip_second_us, 30 * clip_second_us);
  EXPECT_FALSE(rewind_track::clip_preview(nothing));

  const auto preview = rewind_track::clip_preview(id);
  ASSERT_TRUE(preview);
  ASSERT_GT(preview->size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(preview->data) + 4, 4), "ftyp");
  // The same file the answer would make, and the request still waits.
  std::lock_guard lg{service().mutex};
  ASSERT_TRUE(service().requests.contains(id));
  const auto& request = service().requests.at(id);
  EXPECT_EQ(request.chunks.size(), 4u);
  std::uint32_t duration_ms = 0;
  std::uint64_t first_us = 0;
  const auto mp4 = rewind_track::mux_frozen(request, request.chunks, true, duration_ms, first_us);
  ASSERT_TRUE(mp4);
  std::vector<std::uint8_t> file(mp4->size());
  mp4->write(file);
  EXPECT_TRUE(file.size() == preview->size && std::equal(file.begin(), file.end(), preview->data));
  EXPECT_EQ(duration_ms, 4000u);
  EXPECT_EQ(first_us, 2 * clip_second_us);
  EXPECT_TRUE(messages_["player:aa"].empty());
}

TEST_F(rewind_clips, ATakenClipIsAPlayableFileStartingAtAKeyFrame) {
  record_seconds(15);
  std::string error;
  const auto json = rewind_track::take_clip(10, error);
  ASSERT_TRUE(json) << error;
  const auto clip = newest_clip();
  const auto path = rewind_test::temp_dir() + "/clip.mp4";
  rewind_test::write_file(path,
                          rewind_test::bytes_t(clip->mp4.data, clip->mp4.data + clip->mp4.size));

  std::string text;
  ASSERT_EQ(rewind_test::run("ffprobe -v error -show_format -show_streams -of json " + path, &text),
            0);
  const auto probe = nlohmann::json::parse(text);
  std::set<std::string> codecs;
  for (const auto& stream : probe.at("streams")) {
    codecs.insert(stream.at("codec_name").get<std::string>());
    if (stream.at("codec_type") == "video") {
      EXPECT_EQ(stream.at("width"), 64);
      EXPECT_EQ(stream.at("height"), 48);
    }
  }
  EXPECT_EQ(codecs, (std::set<std::string>{"aac", "h264"}));
  EXPECT_NEAR(std::stod(probe.at("format").at("duration").get<std::string>()), 10.0, 0.1);

  ASSERT_EQ(rewind_test::run("ffprobe -v error -select_streams v -show_entries packet=flags "
                             "-of json " +
                                 path,
                             &text),
            0);
  const auto packets = nlohmann::json::parse(text).at("packets");
  ASSERT_EQ(packets.size(), 100u);
  EXPECT_NE(packets[0].at("flags").get<std::string>().find('K'), std::string::npos);
  std::string decoded;
  EXPECT_EQ(rewind_test::run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1", &decoded),
            0);
  EXPECT_EQ(decoded, "");
}

} // namespace
