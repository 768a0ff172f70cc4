// The sample ring and the audio converter of the sound stand-in.
#include <AudioToolbox/AudioToolbox.h>
#include <TPCircularBuffer/TPCircularBuffer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

TEST(macsim_ring, runs_across_the_end_are_contiguous_and_space_is_whole_pages) {
  TPCircularBuffer ring;
  ASSERT_TRUE(TPCircularBufferInit(&ring, 100));
  const auto page = std::uint32_t(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(ring.length, page);

  // Move the positions near the end, then write a run that wraps.
  std::uint32_t space = 0;
  ASSERT_NE(TPCircularBufferHead(&ring, &space), nullptr);
  EXPECT_EQ(space, page);
  TPCircularBufferProduce(&ring, page - 8);
  TPCircularBufferConsume(&ring, page - 8);
  std::vector<std::uint8_t> run(64);
  std::iota(run.begin(), run.end(), 1);
  std::memcpy(TPCircularBufferHead(&ring, &space), run.data(), run.size());
  TPCircularBufferProduce(&ring, std::uint32_t(run.size()));

  std::uint32_t filled = 0;
  auto* tail = static_cast<std::uint8_t*>(TPCircularBufferTail(&ring, &filled));
  ASSERT_EQ(filled, run.size());
  EXPECT_EQ(std::memcmp(tail, run.data(), run.size()), 0);
  EXPECT_EQ(static_cast<std::uint8_t*>(ring.buffer)[0], 9); // the wrapped part sits at the start
  TPCircularBufferClear(&ring);
  EXPECT_EQ(TPCircularBufferTail(&ring, &filled), nullptr);

  TPCircularBufferCleanup(&ring);
  TPCircularBufferCleanup(&ring); // harmless twice
  EXPECT_EQ(TPCircularBufferHead(&ring, &space), nullptr);
  EXPECT_EQ(space, 0u);
}

TEST(macsim_ring, a_ring_that_was_never_set_up_takes_and_gives_nothing) {
  TPCircularBuffer ring;
  EXPECT_FALSE(TPCircularBufferInit(&ring, 0));
  std::uint32_t n = 1;
  EXPECT_EQ(TPCircularBufferHead(&ring, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(TPCircularBufferTail(&ring, &n), nullptr);
}

AudioStreamBasicDescription pcm(double rate, UInt32 channels) {
  return AudioStreamBasicDescription{rate,
                                     kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                     channels * 4,
                                     1,
                                     channels * 4,
                                     channels,
                                     32,
                                     0};
}

struct feed_t {
  const float* data;
  UInt32 frames;
  UInt32 used;
  UInt32 channels;
};

OSStatus pull(AudioConverterRef, UInt32* io_packets, AudioBufferList* io_data,
              AudioStreamPacketDescription**, void* user) {
  auto* f = static_cast<feed_t*>(user);
  const UInt32 n = std::min(*io_packets, f->frames - f->used);
  io_data->mNumberBuffers = 1;
  io_data->mBuffers[0] = AudioBuffer{f->channels, n * f->channels * 4,
                                     const_cast<float*>(f->data + f->used * f->channels)};
  f->used += n;
  *io_packets = n;
  return 0;
}

std::vector<float> convert(AudioConverterRef c, const std::vector<float>& in, UInt32 in_channels,
                           UInt32 out_channels, UInt32 room) {
  feed_t feed{in.data(), UInt32(in.size() / in_channels), 0, in_channels};
  std::vector<float> out(std::size_t(room) * out_channels);
  AudioBufferList list{1, {{out_channels, UInt32(out.size() * 4), out.data()}}};
  UInt32 frames = room;
  EXPECT_EQ(AudioConverterFillComplexBuffer(c, pull, &feed, &frames, &list, nullptr), 0);
  out.resize(std::size_t(frames) * out_channels);
  return out;
}

TEST(macsim_converter, stereo_to_six_channels_keeps_the_front_pair_and_silences_the_rest) {
  AudioConverterRef c = nullptr;
  const auto src = pcm(48000, 2), dst = pcm(48000, 6);
  ASSERT_EQ(AudioConverterNew(&src, &dst, &c), 0);
  std::vector<float> in;
  for (int i = 0; i < 100; ++i) {
    in.push_back(float(i));
    in.push_back(float(-i));
  }
  auto out = convert(c, in, 2, 6, 400);
  ASSERT_EQ(out.size(), 600u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(out[i * 6 + 0], float(i));
    EXPECT_EQ(out[i * 6 + 1], float(-i));
    for (int ch = 2; ch < 6; ++ch) {
      EXPECT_EQ(out[i * 6 + ch], 0.0f);
    }
  }
  AudioConverterDispose(c);
}

TEST(macsim_converter, rate_conversion_keeps_the_tone_and_the_length) {
  AudioConverterRef c = nullptr;
  const auto src = pcm(44100, 1), dst = pcm(48000, 2);
  ASSERT_EQ(AudioConverterNew(&src, &dst, &c), 0);
  std::vector<float> out_all;
  const double hz = 1000;
  std::size_t t = 0;
  for (int cycle = 0; cycle < 50; ++cycle) { // 441 frames per call, as a device would hand them
    std::vector<float> in(441);
    for (auto& s : in) {
      s = float(std::sin(2 * M_PI * hz * double(t++) / 44100));
    }
    auto out = convert(c, in, 1, 2, 1024);
    out_all.insert(out_all.end(), out.begin(), out.end());
  }
  const double frames = double(out_all.size()) / 2;
  EXPECT_NEAR(frames, 50 * 441 * 48000.0 / 44100, 3);
  // The tone is continuous across calls: every output sample is close to the ideal sine.
  double worst = 0;
  for (std::size_t i = 0; i + 1 < std::size_t(frames); ++i) {
    const double ideal = std::sin(2 * M_PI * hz * double(i) / 48000);
    worst = std::max(worst, std::abs(out_all[i * 2] - ideal));
    EXPECT_EQ(out_all[i * 2], out_all[i * 2 + 1]); // mono feeds both front channels
  }
  EXPECT_LT(worst, 0.03);
  AudioConverterDispose(c);
}

TEST(macsim_converter, refuses_formats_it_cannot_convert) {
  AudioConverterRef c = reinterpret_cast<AudioConverterRef>(1);
  auto int16 = pcm(48000, 2);
  int16.mFormatFlags = kAudioFormatFlagIsPacked;
  int16.mBitsPerChannel = 16;
  const auto good = pcm(48000, 2);
  EXPECT_EQ(AudioConverterNew(&int16, &good, &c), kAudioConverterErr_FormatNotSupported);
  EXPECT_EQ(c, nullptr);
  auto zero_rate = pcm(0, 2);
  EXPECT_EQ(AudioConverterNew(&good, &zero_rate, &c), kAudioConverterErr_FormatNotSupported);
}

} // namespace
