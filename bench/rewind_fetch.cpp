// The rewind worker serving browser viewers. (a) Answering one fetch: a recorded 1080p chunk
// of one second cut into an MP4 fragment and its locked pieces, against a memcpy of the
// chunk's bytes in the same run. (b) One worker tick with 16 subscribed viewers that have
// nothing new, against a tick with no viewers. Frames of 40 to 80 KB with a 150 KB key frame
// every 60, the key frame carrying a real 1080p SPS and PPS.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "h264_stream.h"
#include "recorded_second.h"
#include "median_reporter.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_fetch.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_worker.h"

namespace {

constexpr std::uint64_t frame_us = bench::recorded_frame_us;
constexpr std::uint64_t t0 = 1'000'000;

const bench::recorded_frames_t& frames() {
  return bench::recorded_1080p_second();
}

// The service with the given seconds of rendition 0 recorded, rewind on, nothing else.
bool record(int seconds) {
  const auto& f = frames();
  if (f.frames.empty()) {
    return false;
  }
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.settings = {};
  s.settings.seconds = 60;
  s.settings_loaded = true;
  s.viewers.clear();
  s.ring.clear();
  s.plan.main.kbps = 20'000;
  s.plan.low.kbps = 4'000;
  std::uint64_t t = t0;
  for (int second = 0; second <= seconds; ++second) {
    for (std::size_t i = 0; i < f.frames.size(); ++i, t += frame_us) {
      if (!s.ring.add_video(0, t, f.frames[i], i == 0, s.epoch, 0)) {
        return false;
      }
    }
  }
  return true;
}

rewind_track::viewer_state_t browser_viewer(int n) {
  rewind_track::viewer_state_t viewer;
  viewer.info.id = "viewer-" + std::to_string(n);
  viewer.info.owner = true;
  viewer.subscribed = true;
  viewer.sink.message = [](const std::vector<std::uint8_t>&) {};
  viewer.sink.media = [](std::span<const std::uint8_t>) { return true; };
  viewer.sink.bitrate_kbps = [] { return 50'000; };
  return viewer;
}

void answer_fetch(benchmark::State& state) {
  if (!record(2)) {
    state.SkipWithError("libx264 is missing or the ring could not lock its memory");
    return;
  }
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  auto viewer = browser_viewer(0);
  const auto chunk = s.ring.chunks[0].front();
  std::size_t bytes = 0;
  for (auto _ : state) {
    viewer.fetches.push_back({.epoch = s.epoch, .time_us = chunk->start_us, .rendition = 0});
    rewind_track::callbacks_t callbacks;
    rewind_track::serve_fetches(s, viewer, callbacks);
    benchmark::DoNotOptimize(viewer.outgoing.back().bytes.data);
    state.PauseTiming();
    viewer.outgoing.clear();
    state.ResumeTiming();
    bytes += chunk->data.size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(answer_fetch)->Unit(benchmark::kMicrosecond);

void memcpy_chunk(benchmark::State& state) {
  if (!record(2)) {
    state.SkipWithError("libx264 is missing or the ring could not lock its memory");
    return;
  }
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  const auto chunk = s.ring.chunks[0].front();
  std::vector<std::uint8_t> out(chunk->data.size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), chunk->data.data, chunk->data.size);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    bytes += chunk->data.size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(memcpy_chunk)->Unit(benchmark::kMicrosecond);

// One tick over a ring of ten seconds, with the given number of idle subscribed viewers.
void tick(benchmark::State& state) {
  if (!record(10)) {
    state.SkipWithError("libx264 is missing or the ring could not lock its memory");
    return;
  }
  auto& s = rewind_track::service();
  {
    std::lock_guard lg{s.mutex};
    for (int n = 0; n < state.range(0); ++n) {
      auto viewer = browser_viewer(n);
      s.viewers.emplace(viewer.info.id, std::move(viewer));
    }
  }
  const std::uint64_t now = t0 + 11'000'000;
  for (auto _ : state) {
    rewind_track::callbacks_t callbacks;
    {
      std::lock_guard lg{s.mutex};
      rewind_track::tick_locked(s, now, callbacks);
    }
    for (auto& callback : callbacks) {
      callback();
    }
    benchmark::DoNotOptimize(callbacks.data());
  }
  std::lock_guard lg{s.mutex};
  s.viewers.clear();
}
BENCHMARK(tick)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per fetch of one 1080p second: serve_fetches / memcpy of its bytes",
                "answer_fetch/", "memcpy_chunk/", "us");
    print_ratio("median per worker tick: 16 idle subscribed viewers / no viewers", "tick/16",
                "tick/0", "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
