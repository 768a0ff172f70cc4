// The trim's cut list over layouts made by hand: where the cut lands around key frames, the
// one-second floor, which sound is kept at both ends, and layouts that point outside the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rewind/rewind_trim.h"

namespace {

using rewind_mp4::layout_t;
using rewind_mp4::trim_cut;
using rewind_mp4::trim_refusal_e;

constexpr std::uint64_t t0 = 5'000'000;

// Pictures at the given times from t0 (µs), 10 bytes each in order; keys as marked.
layout_t layout_of(const std::vector<std::uint64_t>& times, const std::vector<bool>& keys,
                   std::uint64_t end_us) {
  layout_t layout;
  for (std::size_t i = 0; i < times.size(); ++i) {
    layout.video.push_back(
        {.pts_us = t0 + times[i], .offset = i * 10, .size = 10, .duration = 0, .key = keys[i]});
  }
  layout.end_us = t0 + end_us;
  return layout;
}

const std::vector<std::uint8_t> file(4096, 0xab);

TEST(rewind_trim, TheOneSecondFloorIsBetweenTheChosenKeyFrames) {
  // Key frames at 0, 999 999 µs and 1 000 000 µs after a picture at 500 ms.
  const auto layout = layout_of({0, 500'000, 999'999, 1'000'000, 1'500'000},
                                {true, false, true, true, false}, 2'000'000);
  const auto short_cut = trim_cut(layout, file, t0, 2000, 0, 999);
  EXPECT_EQ(short_cut.refusal, trim_refusal_e::too_short);
  EXPECT_TRUE(short_cut.video.empty());
  const auto exact = trim_cut(layout, file, t0, 2000, 0, 1000);
  ASSERT_EQ(exact.refusal, trim_refusal_e::none);
  EXPECT_EQ(exact.first, 0u);
  EXPECT_EQ(exact.stop, 3u);
  EXPECT_EQ(exact.start_us, t0);
  EXPECT_EQ(exact.end_us, t0 + 1'000'000);
  ASSERT_EQ(exact.video.size(), 3u);
  EXPECT_EQ(exact.key_bytes, 20u);
  EXPECT_EQ(exact.video[1].data, file.data() + 10);
  EXPECT_TRUE(exact.video[0].length_prefixed && exact.video[0].key);
}

TEST(rewind_trim, AskedCutsOutsideTheClipAreRefused) {
  const auto layout = layout_of({0, 1'000'000, 2'000'000}, {true, true, true}, 3'000'000);
  struct case_t {
    std::int64_t start_ms, end_ms;
    trim_refusal_e refusal;
  };
  const case_t cases[] = {
      {-1, 2000, trim_refusal_e::outside},
      {1000, 1000, trim_refusal_e::outside},
      {3000, 4000, trim_refusal_e::outside},
      {2999, INT64_MAX, trim_refusal_e::none},
      {0, INT64_MAX, trim_refusal_e::none},
      {2500, 2600, trim_refusal_e::none}, // the last key frame to the clip's end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms));
    const auto cut = trim_cut(layout, file, t0, 3000, c.start_ms, c.end_ms);
    EXPECT_EQ(cut.refusal, c.refusal);
    if (cut.refusal == trim_refusal_e::none) {
      EXPECT_EQ(cut.end_us, layout.end_us);
      EXPECT_EQ(cut.stop, 3u);
    }
  }
  // A clip with no key frame at the start still starts at its first picture.
  const auto no_key = layout_of({0, 1'000'000, 2'000'000}, {false, false, true}, 3'000'000);
  const auto cut = trim_cut(no_key, file, t0, 3000, 1500, 3000);
  ASSERT_EQ(cut.refusal, trim_refusal_e::none);
  EXPECT_EQ(cut.first, 0u);
  EXPECT_EQ(cut.stop, 3u);
}

TEST(rewind_trim, SoundReachingIntoTheCutIsKeptAndSoundAtItsEndIsNot) {
  auto layout =
      layout_of({0, 1'000'000, 2'000'000, 3'000'000}, {true, true, true, true}, 4'000'000);
  const std::uint64_t start = t0 + 1'000'000;
  const std::uint64_t end = t0 + 3'000'000;
  for (const std::uint64_t pts : {start - 21'335, start - 21'334, start, end - 1, end, end + 10}) {
    layout.audio.push_back(
        {.pts_us = pts, .offset = 100, .size = 6, .duration = 1024, .key = false});
  }
  const auto cut = trim_cut(layout, file, t0, 4000, 1000, 3000);
  ASSERT_EQ(cut.refusal, trim_refusal_e::none);
  std::vector<std::uint64_t> kept;
  for (const auto& sample : cut.audio) {
    kept.push_back(sample.pts_us);
    EXPECT_EQ(sample.duration, 1024u);
    EXPECT_EQ(sample.data, file.data() + 100);
  }
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{start - 21'334, start, end - 1}));
}

TEST(rewind_trim, ALayoutPointingOutsideTheFileCutsNothing) {
  auto layout = layout_of({0, 1'000'000, 2'000'000}, {true, true, true}, 3'000'000);
  const std::vector<std::uint8_t> small(25, 0);
  EXPECT_EQ(trim_cut(layout, small, t0, 3000, 0, 3000).refusal, trim_refusal_e::broken);
  // Samples outside the cut are not read, so they may not stop it.
  EXPECT_EQ(trim_cut(layout, small, t0, 3000, 0, 2000).refusal, trim_refusal_e::none);
  layout.video[0].offset = UINT64_MAX - 2;
  EXPECT_EQ(trim_cut(layout, file, t0, 3000, 0, 2000).refusal, trim_refusal_e::broken);
  layout.video[0].offset = 0;
  layout.audio.push_back({.pts_us = t0, .offset = 4090, .size = 7, .duration = 1024, .key = false});
  EXPECT_EQ(trim_cut(layout, file, t0, 3000, 0, 2000).refusal, trim_refusal_e::broken);
  EXPECT_EQ(trim_cut(layout_t{}, file, t0, 3000, 0, 2000).refusal, trim_refusal_e::broken);
}

} // namespace
