// Playout mixer CPU per 10 ms of output with eight microphones talking at once: jitter
// buffer pulls, eight Opus decodes per 20 ms, the mix and the hand-over.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/mic_hub.h"
#include "audio/mic_mixer.h"

namespace {

std::vector<std::vector<std::uint8_t>> encode_voice(int seed, int packets) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  std::vector<float> pcm(960);
  std::vector<std::vector<std::uint8_t>> out;
  const double f0 = 120.0 + 15.0 * seed;
  for (int p = 0; p < packets; ++p) {
    for (int i = 0; i < 960; ++i) {
      const double t = double(p * 960 + i) / 48000.0;
      pcm[std::size_t(i)] =
          float(0.2 * std::sin(2 * M_PI * f0 * t) + 0.1 * std::sin(2 * M_PI * 2.7 * f0 * t));
    }
    std::vector<std::uint8_t> b(1500);
    const int n = opus_encode_float(enc, pcm.data(), 960, b.data(), int(b.size()));
    b.resize(std::size_t(n > 0 ? n : 0));
    out.push_back(std::move(b));
  }
  opus_encoder_destroy(enc);
  return out;
}

void BM_MixEightMicrophones(benchmark::State& state) {
  constexpr int senders = 8;
  constexpr int packets = 250; // 5 s, replayed
  const auto device_rate = std::uint32_t(state.range(0));
  mic_input::hub_t hub{mic_jitter::config_t::standard()};
  mic_input::player_t player{hub, device_rate};
  std::vector<std::uint64_t> ids;
  std::vector<std::vector<std::vector<std::uint8_t>>> streams;
  for (int s = 0; s < senders; ++s) {
    ids.push_back(hub.open("mic " + std::to_string(s)));
    streams.push_back(encode_voice(s, packets));
  }
  std::uint64_t now = 1'000'000;
  std::uint32_t seq = 0;
  const auto feed = [&] {
    for (int s = 0; s < senders; ++s) {
      const auto& p = streams[std::size_t(s)][seq % packets];
      hub.audio(ids[std::size_t(s)], std::uint16_t(seq), now, p, now);
    }
    ++seq;
  };
  for (int i = 0; i < 3; ++i) { // the 60 ms target
    feed();
  }
  std::vector<float> out;
  const std::size_t frames = device_rate / 100;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    if (tick++ % 2 == 0) {
      feed(); // one 20 ms packet per sender every other 10 ms period
    }
    player.render(frames, out, now);
    player.handed_to_device(now, frames, 0);
    benchmark::DoNotOptimize(out.data());
    now += 10'000;
  }
  state.SetLabel("per 10 ms of output");
}
BENCHMARK(BM_MixEightMicrophones)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

// The floor: the same eight voices decoded with bare libopus, one 20 ms packet per voice every
// other 10 ms period, nothing mixed or handed on.
void BM_EightBareDecodes(benchmark::State& state) {
  constexpr int senders = 8;
  constexpr int packets = 250;
  std::vector<OpusDecoder*> decoders;
  std::vector<std::vector<std::vector<std::uint8_t>>> streams;
  for (int s = 0; s < senders; ++s) {
    int err = 0;
    decoders.push_back(opus_decoder_create(48000, 1, &err));
    streams.push_back(encode_voice(s, packets));
  }
  std::vector<float> pcm(960);
  std::uint32_t seq = 0;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    if (tick++ % 2 == 0) {
      for (int s = 0; s < senders; ++s) {
        const auto& p = streams[std::size_t(s)][seq % packets];
        benchmark::DoNotOptimize(
            opus_decode_float(decoders[std::size_t(s)], p.data(), int(p.size()), pcm.data(), 960, 0));
      }
      ++seq;
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  for (auto* decoder : decoders) {
    opus_decoder_destroy(decoder);
  }
  state.SetLabel("per 10 ms of output");
}
BENCHMARK(BM_EightBareDecodes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median CPU per 10 ms of output at 48 kHz: the mixer with eight microphones / their bare libopus decodes",
       "BM_MixEightMicrophones/48000", "BM_EightBareDecodes", "us"},
      {"median CPU per 10 ms of output at 44.1 kHz: the mixer with eight microphones / their bare libopus "
       "decodes",
       "BM_MixEightMicrophones/44100", "BM_EightBareDecodes", "us"},
  }, bench::median_reporter_t::measure_t::cpu_time};
  return bench::run_benchmarks(argc, argv, reporter);
}
