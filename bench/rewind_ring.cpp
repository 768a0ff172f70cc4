// Recording one 1080p frame into the rewind ring (add_video: parameter sets at key frames,
// chunk bookkeeping, the copy into locked memory) against the physical floor, a memcpy of the
// same bytes into a buffer that is already locked. The worker's share, the trim of old chunks
// and the locking of the next chunk's memory ahead of its key frame, is left out of the timing
// as it runs on its own thread. Frames of 40 to 80 KB with a 150 KB key
// frame every 60, the key frame carrying a real 1080p SPS and PPS.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "h264_stream.h"
#include "recorded_second.h"
#include "median_reporter.h"
#include "rewind/rewind_locked.h"
#include "rewind/rewind_ring.h"

namespace {

constexpr std::uint64_t frame_us = bench::recorded_frame_us;

const bench::recorded_frames_t& frames() {
  return bench::recorded_1080p_second();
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
      // The worker's part, on its own thread in the engine: the trim, and the next chunk's
      // memory locked ahead of its key frame.
      state.PauseTiming();
      ring.evict(t, 2'000'000, SIZE_MAX);
      ring.give_spare(0, rewind_track::ring_t::make_spare(ring.spare_wanted(0),
                                                          ring.take_returned(0)));
      state.ResumeTiming();
    }
    const auto& frame = f.frames[i];
    benchmark::DoNotOptimize(ring.add_video(0, t, frame, key, 1, 0));
    bytes += frame.size();
    t += frame_us;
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
