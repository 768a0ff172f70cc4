// The queue's ring, trim, priming and under-run rules, driven without any device.

#include "kp_audio_out/output.h"
#include "kp_audio_out/ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using kp_audio_out::output::AudioError;
using kp_audio_out::output::Queue;
using kp_audio_out::output::samples_for;

// Stereo 48 kHz queue with the player's settings: max 1,440 frames, target 480, prime 240.
Queue player_queue(std::uint16_t channels = 2) { return Queue{48'000, 10.0f, 30.0f, 5.0f, channels}; }

std::vector<float> ramp(std::size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(KpAudioRing, CapacityIsAPowerOfTwoAndDataSurvivesWrapping) {
  struct Case {
    std::uint64_t asked, capacity;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {19'200, 32'768}, {57'600, 65'536},
               {76'800, 131'072}, {65'536, 65'536}};
  for (const auto& c : cases) {
    EXPECT_EQ(kp_audio_out::ring::ring(c.asked).first.capacity(), c.capacity) << c.asked;
  }
  auto [producer, consumer] = kp_audio_out::ring::ring(8);
  float out[8];
  for (int round = 0; round < 5; ++round) { // crosses the end of the slots each time
    const auto in = ramp(6, float(round * 10));
    producer.push(in.data(), 6);
    EXPECT_EQ(consumer.filled(), 6u);
    ASSERT_EQ(consumer.pop(out, 8), 6u);
    EXPECT_EQ(std::vector<float>(out, out + 6), in);
  }
  EXPECT_EQ(consumer.pop(out, 8), 0u);
  EXPECT_EQ(consumer.skip(3), 0u);
}

TEST(KpAudioQueue, DurationsAndRingSizes) {
  EXPECT_EQ(samples_for(2, 48'000, 30.0), 2'880u);
  EXPECT_EQ(samples_for(2, 48'000, 10.0), 960u);
  EXPECT_EQ(samples_for(1, 48'000, 5.0), 240u);
  EXPECT_EQ(samples_for(1, 44'100, 0.01), 0u); // 0.441 rounds down
  EXPECT_EQ(samples_for(1, 1'000, 2.5), 3u);   // halves round away from zero
  EXPECT_EQ(player_queue(2).capacity(), 32'768u);
  EXPECT_EQ(player_queue(6).capacity(), 65'536u);
  EXPECT_EQ(player_queue(8).capacity(), 131'072u);
  EXPECT_EQ(player_queue(2).state()->prime_threshold(), 480u);
}

// Each case: samples already queued (rendered into place), then one write; the skip asked
// for and what the renderer then finds.
TEST(KpAudioQueue, TrimKeepsTheTargetAndNeverTheNewSamples) {
  struct Case {
    const char* name;
    std::uint64_t queued, write, skip, trimmed;
  } cases[] = {
      {"below the maximum", 1'000, 480, 0, 0},
      {"exactly the maximum", 2'400, 480, 0, 0},
      {"worked example", 2'600, 480, 2'120, 2'120},
      {"write larger than the target keeps the write", 2'000, 1'600, 2'000, 2'000},
      {"write alone above the maximum drops only old samples", 100, 3'000, 100, 100},
      {"odd excess rounds down to whole frames", 2'601, 480, 2'120, 2'120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q = player_queue();
    const auto old = ramp(c.queued, 0);
    q.write(old.data(), old.size());
    const auto fresh = ramp(c.write, 100'000);
    q.write(fresh.data(), fresh.size());
    EXPECT_EQ(q.state()->skip_request.load(), c.skip);
    EXPECT_EQ(q.trimmed_total(), c.trimmed);
    // The renderer skips first, so the newest samples are always the last ones it plays.
    std::vector<float> out(c.queued + c.write - c.skip);
    q.state()->fill(out.data(), out.size(), 1);
    EXPECT_EQ(q.state()->skip_request.load(), 0u);
    ASSERT_GE(out.size(), c.write);
    EXPECT_EQ(std::vector<float>(out.end() - std::ptrdiff_t(c.write), out.end()), fresh);
    EXPECT_EQ(q.state()->under_runs.load(), 0u);
  }
}

TEST(KpAudioQueue, PendingSkipsCountAsGoneButNotAsFree) {
  Queue q = player_queue();
  const auto old = ramp(2'600, 0);
  q.write(old.data(), old.size());
  const auto more = ramp(480, 0);
  q.write(more.data(), more.size()); // asks to skip 2,120: 960 count as queued
  q.write(more.data(), more.size()); // 1,440 ≤ 2,880: no further trim
  EXPECT_EQ(q.state()->skip_request.load(), 2'120u);

  // A full ring drops whole frames of the new data and counts them.
  Queue full = player_queue();
  const auto big = ramp(32'770, 0);
  full.write(big.data(), big.size());
  EXPECT_EQ(full.overflow_total(), 2u);
  const auto four = ramp(4, 0);
  full.write(four.data(), four.size()); // trims, but the skip has not freed anything yet
  EXPECT_EQ(full.overflow_total(), 6u);
  EXPECT_EQ(full.state()->skip_request.load(), 32'768u - 960u + 4u);
}

// Callback sizes in samples; what each plays (P: primed silence, F: full, U: under-run).
TEST(KpAudioRender, PrimingAndUnderRuns) {
  struct Step {
    std::uint64_t write;
    std::uint64_t ask;
    char expect;
  } steps[] = {
      {0, 480, 'P'},   {400, 480, 'P'}, // below the threshold: silent, not an under-run
      {80, 960, 'P'},                   // 480 ≥ threshold but the callback asks for more
      {480, 960, 'F'},                  // flowing
      {200, 480, 'U'},                  // 200 short of 480: silence after, re-priming
      {300, 480, 'P'},                  // 300 < 480 again
      {200, 480, 'F'},
  };
  Queue q = player_queue();
  auto& st = *q.state();
  std::uint64_t runs = 0;
  float next = 1;
  for (const auto& s : steps) {
    const auto in = ramp(s.write, next);
    next += float(s.write);
    q.write(in.data(), in.size());
    std::vector<float> out(s.ask, -1.0f);
    const bool was_priming = st.priming.load();
    const std::uint64_t before = q.state()->under_runs.load();
    st.fill(out.data(), out.size(), 0);
    switch (s.expect) {
    case 'P':
      EXPECT_TRUE(was_priming);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), std::ptrdiff_t(s.ask));
      EXPECT_TRUE(st.priming.load());
      EXPECT_EQ(st.under_runs.load(), before);
      break;
    case 'F':
      EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 0);
      EXPECT_FALSE(st.priming.load());
      break;
    case 'U':
      ++runs;
      EXPECT_EQ(st.under_runs.load(), before + 1);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 280);
      EXPECT_NE(out[199], 0.0f);
      EXPECT_TRUE(st.priming.load());
      break;
    }
  }
  EXPECT_EQ(st.under_runs.load(), runs);
  EXPECT_EQ(st.missing_frames.load(), 140u);
  EXPECT_EQ(st.callbacks.load(), std::size(steps));
  EXPECT_EQ(st.frames_per_callback.load(), 240u);
}

TEST(KpAudioRender, CallbackGapIsTheLargestStepOfHostTime) {
  Queue q = player_queue();
  auto& st = *q.state();
  float out[4];
  for (const std::uint64_t t : {0u, 1'000u, 1'500u, 4'000u, 3'000u, 3'500u}) {
    st.fill(out, 4, t);
  }
  EXPECT_EQ(st.largest_callback_gap.load(), 2'500u); // 0 never counts as a previous time
  EXPECT_EQ(st.last_host_time.load(), 3'500u);
}

TEST(KpAudioError, Texts) {
  EXPECT_EQ(AudioError::no_output_device().text(), "no audio output device");
  EXPECT_EQ(AudioError::call_failed("StreamFormat", -10868).text(),
            "StreamFormat failed: -10868 (0xffffd58c)");
  EXPECT_EQ(AudioError::call_failed("AudioUnitInitialize", 1).text(),
            "AudioUnitInitialize failed: 1 (0x1)");
  EXPECT_EQ(AudioError::unsupported_channel_count(3).text(),
            "unsupported channel count 3 (2, 6 or 8)");
}

} // namespace
