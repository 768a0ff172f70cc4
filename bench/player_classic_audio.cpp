// The classic player's per-packet audio callback (Opus multistream decode, volume, SDL queue)
// against a bare libopus multistream decode of the same 5 ms stereo packets in the same run.
// SDL plays into its disk driver writing to /dev/null as fast as it is fed, so the callback's
// queue bound never waits and only the work per packet is measured.

#include "streaming/audio/sessionaudio.h"

#include <median_reporter.h>

#include <benchmark/benchmark.h>
#include <opus_multistream.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSamples = 240;
constexpr int kPackets = 400;

OPUS_MULTISTREAM_CONFIGURATION stereoConfig() {
  OPUS_MULTISTREAM_CONFIGURATION config{};
  config.sampleRate = 48000;
  config.channelCount = 2;
  config.streams = 1;
  config.coupledStreams = 1;
  config.samplesPerFrame = kSamples;
  config.mapping[0] = 0;
  config.mapping[1] = 1;
  return config;
}

// Two seconds of music-like sound: two tones and a little noise, so no packet is trivial.
const std::vector<std::vector<unsigned char>>& packets() {
  static const auto made = [] {
    std::vector<std::vector<unsigned char>> out;
    const auto config = stereoConfig();
    int error = 0;
    OpusMSEncoder* encoder = opus_multistream_encoder_create(
        48000, 2, 1, 1, config.mapping, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
    std::vector<float> pcm(kSamples * 2);
    unsigned seed = 1;
    long n = 0;
    for (int p = 0; p < kPackets; p++) {
      for (int i = 0; i < kSamples; i++, n++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
        const double t = n / 48000.0;
        pcm[i * 2] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.05 * noise);
        pcm[i * 2 + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t) + 0.05 * noise);
      }
      std::vector<unsigned char> packet(1400);
      const int len = opus_multistream_encode_float(encoder, pcm.data(), kSamples, packet.data(),
                                                    static_cast<opus_int32>(packet.size()));
      packet.resize(len > 0 ? static_cast<size_t>(len) : 0);
      out.push_back(std::move(packet));
    }
    opus_multistream_encoder_destroy(encoder);
    return out;
  }();
  return made;
}

void BM_CallbackDecodeVolumeQueue(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  unsetenv("FW_AUDIO");
  auto& input = packets();
  SessionAudio audio;
  SessionAudio::setActive(&audio);
  auto config = stereoConfig();
  SessionAudio::arInit(AUDIO_CONFIGURATION_STEREO, &config, nullptr, 0);
  if (!audio.hasRenderer()) {
    state.SkipWithError("no SDL audio device");
    SessionAudio::setActive(nullptr);
    return;
  }
  audio.setVolume(0.8f);
  size_t i = 0;
  for (auto _ : state) {
    auto& packet = input[i++ % input.size()];
    SessionAudio::arDecodeAndPlaySample(reinterpret_cast<char*>(const_cast<unsigned char*>(packet.data())),
                                        static_cast<int>(packet.size()));
  }
  SessionAudio::arCleanup();
  SessionAudio::setActive(nullptr);
}
BENCHMARK(BM_CallbackDecodeVolumeQueue);

void BM_RawOpusDecode(benchmark::State& state) {
  auto& input = packets();
  const auto config = stereoConfig();
  int error = 0;
  OpusMSDecoder* decoder = opus_multistream_decoder_create(48000, 2, 1, 1, config.mapping, &error);
  std::vector<float> pcm(kSamples * 2);
  size_t i = 0;
  for (auto _ : state) {
    auto& packet = input[i++ % input.size()];
    benchmark::DoNotOptimize(opus_multistream_decode_float(
        decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), kSamples, 0));
    benchmark::ClobberMemory();
  }
  opus_multistream_decoder_destroy(decoder);
}
BENCHMARK(BM_RawOpusDecode);

// CPU time: on a busy machine the wall clock mostly measures the scheduler.
class ratio_reporter_t : public bench::median_reporter_t {
public:
  ratio_reporter_t() : median_reporter_t(measure_t::cpu_time) {}

private:
  std::string key(const Run& run) const override { return run.run_name.function_name; }
  void print_ratios() override {
    const double ours = median("BM_CallbackDecodeVolumeQueue");
    const double raw = median("BM_RawOpusDecode");
    if (ours > 0 && raw > 0) {
      std::printf("\naudio callback per packet / bare libopus decode, median CPU time: %.2f\n",
                  ours / raw);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
