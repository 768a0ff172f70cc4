// The second player's microphone capture callback per 20 ms frame (two 10 ms blocks of
// speech-like samples: state bookkeeping, the frame buffer, the Opus encode, the audio message
// built and handed to the transport), against libopus encoding the same frame alone with the
// same settings, in the same run. Ends with callback / encode, which must stay near 1.

#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "kp_mic/sender.h"
#include "median_reporter.h"

namespace {

using namespace kestrove_player;

// Two voices' worth of harmonics over 5 s, replayed.
std::vector<std::int16_t> voice() {
  std::vector<std::int16_t> pcm(48000 * 5);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = double(i) / 48000.0;
    const double v = 0.25 * std::sin(2 * std::numbers::pi * 140 * t) + 0.1 * std::sin(2 * std::numbers::pi * 378 * t) +
                     0.05 * std::sin(2 * std::numbers::pi * 910 * t);
    pcm[i] = static_cast<std::int16_t>(v * 32767);
  }
  return pcm;
}

struct ScriptedBackend final : mic::MicBackend {
  struct Handle final : mic::CaptureHandle {};
  mic::SamplesFn callback;
  mic::Opened open(const std::optional<std::string>&, mic::SamplesFn cb) override {
    callback = std::move(cb);
    return {std::make_unique<Handle>(), {}};
  }
};

struct CountingTransport final : mic::MicTransport {
  std::uint64_t bytes = 0;
  void send(std::uint16_t, std::span<const std::uint8_t> b, bool) override { bytes += b.size(); }
};

void BM_capture_callback(benchmark::State& state) {
  const auto pcm = voice();
  auto backend = std::make_shared<ScriptedBackend>();
  auto transport = std::make_shared<CountingTransport>();
  std::uint64_t now = 0;
  mic::MicSender sender(backend, [&] { return now; }, [](mic::MicStatus, std::optional<mic::Ack>) {});
  sender.start(std::nullopt, false, transport);
  std::size_t at = 0;
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      backend->callback(std::span(pcm.data() + at, 480));
      at = (at + 480) % pcm.size();
      now += 10'000;
    }
  }
  benchmark::DoNotOptimize(transport->bytes);
}

void BM_opus_encode(benchmark::State& state) {
  const auto pcm = voice();
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
  std::vector<unsigned char> out(1275);
  std::size_t at = 0;
  for (auto _ : state) {
    const int n = opus_encode(enc, pcm.data() + at, 960, out.data(), 1275);
    benchmark::DoNotOptimize(n);
    at = (at + 960) % pcm.size();
  }
  opus_encoder_destroy(enc);
}

BENCHMARK(BM_opus_encode)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);
BENCHMARK(BM_capture_callback)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double ours = median("BM_capture_callback/");
    const double bare = median("BM_opus_encode/");
    if (ours > 0 && bare > 0)
      std::printf("\nmedian per 20 ms microphone frame: capture callback / bare libopus encode:\n"
                  "  %.2f us / %.2f us = %.3f\n",
                  ours, bare, ours / bare);
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
