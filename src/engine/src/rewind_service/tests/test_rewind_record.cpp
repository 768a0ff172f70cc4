// The record thread's step and the sound sink on a service state of the test's own, fed with
// real H.264 from libx264: what is recorded and when, key-frame hunting and requests, size
// generations, and a ring whose memory the system will not lock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_record.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind/tests/lock_limited_child.h"
#include "testing/encode_support.h"

namespace {

using rewind_track::reason_e;
using rewind_track::service_t;

constexpr std::uint64_t second_us = 1000000;
constexpr std::uint64_t step_frame_us = 33333;

// Frames of one libx264 stream: the first is the only key frame.
std::vector<std::vector<std::uint8_t>> h264(int width, int height, int frames,
                                            int bit_rate = 500000) {
  test::encode_request_t request;
  request.encoder = "libx264";
  request.width = width;
  request.height = height;
  request.frames = frames;
  request.bit_rate = bit_rate;
  return test::encode(request);
}

std::unique_ptr<video::packet_raw_generic> packet(const std::vector<std::uint8_t>& bytes, bool key,
                                                  std::uint64_t t_us) {
  auto p = std::make_unique<video::packet_raw_generic>(bytes, 0, key);
  p->capture_time = video::steady_time_t{} + std::chrono::microseconds{t_us};
  return p;
}

// A service as the recorder leaves it for a running rendition: settings loaded, both key
// requests in place, one viewer attached.
struct recorder_t {
  recorder_t() {
    s.settings.seconds = 60;
    s.settings_loaded = true;
    for (int r = 0; r < 2; ++r) {
      keys[r] = std::make_shared<safe::event_t<bool>>();
      s.key_request[r] = keys[r];
    }
    s.viewers.try_emplace("viewer:one");
  }

  void record(int r, const std::vector<std::uint8_t>& bytes, bool key, std::uint64_t t_us) {
    auto p = packet(bytes, key, t_us);
    rewind_track::record_packet(s, r, *p);
  }

  // Whether a key frame was asked for since the last look; the look takes the request.
  bool asked(int r) {
    const bool raised = keys[r]->peek();
    if (raised) {
      keys[r]->pop();
    }
    return raised;
  }

  std::size_t frames(int r) const {
    std::size_t n = s.ring.open[r] ? s.ring.open[r]->frames.size() : 0;
    for (const auto& chunk : s.ring.chunks[r]) {
      n += chunk->frames.size();
    }
    return n;
  }

  service_t s;
  std::shared_ptr<safe::event_t<bool>> keys[2];
};

struct condition_case_t {
  const char* what;
  void (*arrange)(service_t&);
  bool own_lease; // the test holds the desktop app's lease
  bool recorded;
};

TEST(rewind_record, RecordsFramesAndSoundOnlyWhileTheConditionsHold) {
  const auto stream = h264(64, 48, 1);
  ASSERT_FALSE(stream.empty()) << "libx264 is missing";
  const std::vector<std::uint8_t> aac{0x21, 0x10, 0x05, 0x00};
  constexpr std::uint64_t t = 5 * second_us;
  const condition_case_t cases[] = {
      {"a viewer attached", [](service_t&) {}, false, true},
      {"no viewer and no own recording", [](service_t& s) { s.viewers.clear(); }, false, false},
      {"rewind off with a viewer", [](service_t& s) { s.settings.seconds = 0; }, false, false},
      {"own recording with rewind off and the lease held",
       [](service_t& s) {
         s.viewers.clear();
         s.settings.seconds = 0;
         s.own_recording = true;
       },
       true, true},
      {"own recording without the lease",
       [](service_t& s) {
         s.viewers.clear();
         s.own_recording = true;
       },
       false, false},
      {"paused for a private app", [](service_t& s) { s.gate = reason_e::is_private; }, false,
       false},
      {"paused while unavailable", [](service_t& s) { s.gate = reason_e::unavailable; }, false,
       false},
      {"captured before record_from_us", [](service_t& s) { s.record_from_us = t + 1; }, false,
       false},
      {"captured at record_from_us", [](service_t& s) { s.record_from_us = t; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_t rec;
    c.arrange(rec.s);
    std::optional<std::uint64_t> lease;
    if (c.own_lease) {
      lease = app_lease::lease().acquire(app_lease::clock::now());
      ASSERT_TRUE(lease.has_value());
    }
    rec.record(0, stream[0], true, t);
    rewind_track::record_sound(rec.s, t, aac, 1024);
    if (lease) {
      app_lease::lease().end(*lease, app_lease::end_reason_e::released);
    }
    EXPECT_EQ(rec.frames(0), c.recorded ? 1u : 0u);
    EXPECT_EQ(rec.s.ring.audio.empty(), !c.recorded);
    // The epoch's base time comes from the first frame recorded in it, and only from one.
    EXPECT_EQ(rec.s.epoch_base_us, c.recorded ? t : 0u);
  }
}

TEST(rewind_record, WaitsForAKeyFrameAskingForOneWithEveryFrameDropped) {
  const auto stream = h264(64, 48, 6);
  ASSERT_GE(stream.size(), 6u);
  recorder_t rec;
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    std::uint64_t t = second_us;
    for (int i = 1; i <= 3; ++i) {
      rec.record(r, stream[i], false, t += step_frame_us);
      EXPECT_TRUE(rec.asked(r)) << "frame " << i;
      EXPECT_EQ(rec.frames(r), 0u);
    }
    rec.record(r, stream[0], true, t += step_frame_us);
    EXPECT_FALSE(rec.s.need_key[r]);
    EXPECT_EQ(rec.s.last_key_us[r], t);
    rec.record(r, stream[4], false, t += step_frame_us);
    rec.record(r, stream[5], false, t += step_frame_us);
    EXPECT_EQ(rec.frames(r), 3u);
    EXPECT_FALSE(rec.asked(r));
  }
}

struct spacing_case_t {
  int rendition;
  std::uint64_t after_key_us;
  bool asks;
};

TEST(rewind_record, AsksForKeyFramesEverySecondOnTheMainRenditionAndHalfSecondOnTheSmall) {
  const auto stream = h264(64, 48, 2);
  ASSERT_GE(stream.size(), 2u);
  const spacing_case_t cases[] = {
      {0, 1200000, true}, {0, 1000000, true}, {0, 900000, false},
      {1, 500000, true},  {1, 400000, false}, {1, 1200000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rendition " << c.rendition << ", " << c.after_key_us);
    recorder_t rec;
    constexpr std::uint64_t key_at = 3 * second_us;
    rec.record(c.rendition, stream[0], true, key_at);
    ASSERT_FALSE(rec.asked(c.rendition));
    rec.record(c.rendition, stream[1], false, key_at + c.after_key_us);
    EXPECT_EQ(rec.frames(c.rendition), 2u);
    EXPECT_EQ(rec.asked(c.rendition), c.asks);
    EXPECT_FALSE(rec.asked(1 - c.rendition)) << "the other rendition was asked";
  }
}

TEST(rewind_record, ANewPictureSizeOnTheMainRenditionStartsASizeGeneration) {
  const auto small = h264(64, 48, 1);
  const auto large = h264(96, 64, 1);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  recorder_t rec;
  std::uint64_t t = second_us;
  // The first size of an epoch is no change.
  rec.record(0, small[0], true, t);
  EXPECT_EQ(rec.s.size_generation, 0u);
  EXPECT_EQ(rec.s.last_size[0], 64);
  EXPECT_EQ(rec.s.last_size[1], 48);
  rec.record(0, small[0], true, t += second_us);
  EXPECT_EQ(rec.s.size_generation, 0u);
  // The small rendition's sizes are not the picture's.
  rec.record(1, large[0], true, t += second_us);
  EXPECT_EQ(rec.s.size_generation, 0u);
  rec.record(0, large[0], true, t += second_us);
  EXPECT_EQ(rec.s.size_generation, 1u);
  EXPECT_EQ(rec.s.last_size[0], 96);
  EXPECT_EQ(rec.s.last_size[1], 64);
  ASSERT_TRUE(rec.s.ring.open[0]);
  EXPECT_EQ(rec.s.ring.open[0]->size_generation, 1u);
  rec.record(0, small[0], true, t += second_us);
  EXPECT_EQ(rec.s.size_generation, 2u);
}

TEST(rewind_record, AKeyFrameWithRewrittenParameterSetsIsRecordedRewritten) {
  const auto stream = h264(64, 48, 1);
  ASSERT_FALSE(stream.empty());
  // The encoder's SPS is swapped for one of another size, as a consumer would send it.
  const auto other = h264(96, 64, 1);
  ASSERT_FALSE(other.empty());
  const auto old_sets = rewind_mp4::parameter_sets(stream[0]);
  const auto new_sets = rewind_mp4::parameter_sets(other[0]);
  ASSERT_FALSE(old_sets.sps.empty());
  ASSERT_FALSE(new_sets.sps.empty());
  const std::string old_bytes{old_sets.sps.begin(), old_sets.sps.end()};
  const std::string new_bytes{new_sets.sps.begin(), new_sets.sps.end()};
  auto rewrites = std::make_shared<video::packet_raw_t::replace_list_t>();
  rewrites->push_back({old_bytes, new_bytes});

  recorder_t rec;
  auto p = packet(stream[0], true, second_us);
  p->rewrites = rewrites;
  rewind_track::record_packet(rec.s, 0, *p);
  ASSERT_TRUE(rec.s.ring.open[0]);
  EXPECT_EQ(rec.s.ring.open[0]->sps, new_sets.sps);
  EXPECT_EQ(rec.s.last_size[0], 96);
  // The encoder's own packet is left as it came.
  EXPECT_EQ(std::vector<std::uint8_t>(p->data(), p->data() + p->data_size()), stream[0]);
}

std::string hunt_after_lock_failure() {
  const auto stream = h264(320, 240, 120, 8000000);
  if (stream.size() < 120) {
    return "libx264 gave " + std::to_string(stream.size()) + " frames";
  }
  recorder_t rec;
  std::uint64_t t = second_us;
  rec.record(0, stream[0], true, t);
  if (rec.frames(0) != 1) {
    return "the first key frame was not stored";
  }
  rec.asked(0);
  // Non-key frames until one cannot be locked.
  std::size_t i = 1;
  for (; i < stream.size() && rec.s.ring.failures == 0; ++i) {
    rec.record(0, stream[i], false, t += step_frame_us);
  }
  if (rec.s.ring.failures == 0) {
    return "the limit was never reached; " + std::to_string(rewind_track::locked_bytes()) +
           " bytes counted as locked, " + std::to_string(test::vm_locked_bytes()) + " locked";
  }
  if (!rec.s.need_key[0] || !rec.asked(0)) {
    return "a failed lock did not start the hunt for a key frame";
  }
  const std::size_t stored = rec.frames(0);
  for (int k = 0; k < 3 && i < stream.size(); ++k, ++i) {
    rec.record(0, stream[i], false, t += step_frame_us);
    if (!rec.asked(0)) {
      return "a dropped frame did not ask for a key frame";
    }
  }
  if (rec.frames(0) != stored) {
    return "non-key frames were stored while hunting";
  }
  rec.record(0, stream[0], true, t += step_frame_us);
  if (rec.s.need_key[0] || rec.s.last_key_us[0] != t) {
    return "the key frame after the failure was not stored";
  }
  rec.record(0, stream[i], false, t += step_frame_us);
  if (!rec.s.ring.open[0] || rec.s.ring.open[0]->frames.size() != 2) {
    return "recording did not go on after the key frame";
  }
  if (rec.asked(0)) {
    return "a key frame was asked for after the hunt ended";
  }
  return {};
}

TEST(rewind_record, MemoryThatCannotBeLockedDropsFramesUntilAKeyFrameIsStored) {
  const auto result = test::run_lock_limited(256 * 1024, hunt_after_lock_failure);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.text, "");
}

} // namespace
