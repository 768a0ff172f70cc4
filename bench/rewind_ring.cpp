// Recording one 1080p frame into the rewind ring (add_video: parameter sets at key frames,
// chunk bookkeeping, the copy into locked memory) against the physical floor, a memcpy of the
// same bytes into a buffer that is already locked. Frames of 40 to 80 KB with a 150 KB key
// frame every 60, the key frame carrying a real 1080p SPS and PPS.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "h264_stream.h"
#include "median_reporter.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_ring.h"

namespace {

constexpr int k_interval = 60;
constexpr std::uint64_t k_frame_us = 16'667;

struct frames_t {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t total = 0;
};

const frames_t& frames() {
  static const frames_t made = [] {
    frames_t out;
    const auto& stream = bench::h264_1080p_stream();
    if (stream.empty()) {
      return out;
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < k_interval; ++i) {
      std::vector<std::uint8_t> frame;
      std::size_t size = 0;
      if (i == 0) {
        frame = *stream.front();
        size = 150'000;
        const std::uint8_t filler[] = {0, 0, 0, 1, 0x0c};
        frame.insert(frame.end(), std::begin(filler), std::end(filler));
      } else {
        seed = seed * 1'103'515'245u + 12'345u;
        size = 40'000 + (seed >> 8) % 40'000;
        frame = {0, 0, 0, 1, 0x41};
      }
      frame.resize(std::max(size, frame.size()), static_cast<std::uint8_t>(0x80 + i));
      out.total += frame.size();
      out.frames.push_back(std::move(frame));
    }
    return out;
  }();
  return made;
}

void ring_add_video(benchmark::State& state) {
  const auto& f = frames();
  if (f.frames.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  rewind_track::ring_t ring;
  // As the recorder sizes it: about one and a half key-frame intervals per chunk.
  ring.set_reserve({f.total * 3 / 2, 0}, 0);
  std::uint64_t t = 0;
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const bool key = i == 0;
    if (key && t > 0) {
      state.PauseTiming();
      ring.evict(t, 2'000'000, SIZE_MAX);  // the worker's trim, on its own thread in the engine
      state.ResumeTiming();
    }
    const auto& frame = f.frames[i];
    benchmark::DoNotOptimize(ring.add_video(0, t, frame, key, 1, 0));
    bytes += frame.size();
    t += k_frame_us;
    i = (i + 1) % f.frames.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(ring_add_video);

void memcpy_into_locked(benchmark::State& state) {
  const auto& f = frames();
  if (f.frames.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  rewind_track::secure_buffer_t buffer;
  if (!buffer.reserve(f.total)) {
    state.SkipWithError("could not lock the buffer");
    return;
  }
  std::size_t offset = 0;
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto& frame = f.frames[i];
    std::memcpy(buffer.data + offset, frame.data(), frame.size());
    benchmark::DoNotOptimize(buffer.data);
    benchmark::ClobberMemory();
    offset += frame.size();
    bytes += frame.size();
    i = (i + 1) % f.frames.size();
    if (i == 0) {
      offset = 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(memcpy_into_locked);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p frame: ring_t::add_video / memcpy into locked memory",
                "ring_add_video/", "memcpy_into_locked/", "ns");
  }
};

}  // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
