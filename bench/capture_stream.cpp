// Frames of the screen-capture stream per second: the built-in 1080p display (no X server)
// converted into the hardware encoder's 8-bit 4:2:0 layout, and into BGRA as delivered.

#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

class counter_t : public SCStreamOutput {
public:
  void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef, SCStreamOutputType) override {
    std::lock_guard lock{mutex};
    ++frames;
    changed.notify_all();
  }
  void wait_for(long target) {
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return frames >= target; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  long frames = 0;
};

void capture_frames(benchmark::State& state, OSType format) {
  ::unsetenv("DISPLAY");
  std::shared_ptr<SCDisplay> display;
  std::mutex mutex;
  std::condition_variable ready;
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      true, true, [&](std::shared_ptr<SCShareableContent> content, SCErrorRef) {
        std::lock_guard lock{mutex};
        display = content->displays.front();
        ready.notify_all();
      });
  {
    std::unique_lock lock{mutex};
    ready.wait(lock, [&] { return display != nullptr; });
  }
  SCStreamConfiguration config;
  config.width = 1920;
  config.height = 1080;
  config.pixelFormat = format;
  config.minimumFrameInterval = CMTimeMake(1, 100000); // as fast as it goes
  auto counter = std::make_shared<counter_t>();
  SCStream stream{SCContentFilter::initWithDisplay(display, {}), config, {}};
  stream.addStreamOutput(counter, SCStreamOutputType::screen, "bench", nullptr);
  stream.startCapture(nullptr);
  long target = 0;
  for (auto _ : state) {
    counter->wait_for(++target);
  }
  stream.stopCapture(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_capture_nv12(benchmark::State& state) {
  capture_frames(state, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
}
void BM_capture_bgra(benchmark::State& state) {
  capture_frames(state, kCVPixelFormatType_32BGRA);
}

BENCHMARK(BM_capture_nv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_capture_bgra)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each captured frame against a 60 Hz display's frame period, the pace the stream must keep.
class period_reporter_t : public bench::median_reporter_t {
  std::string key(const Run& run) const override { return run.run_name.function_name; }
  void print_ratios() override {
    print_ratio("median ms per 1080p frame in 8-bit 4:2:0 / a 60 Hz frame period", median("BM_capture_nv12"),
                1000.0 / 60, "ms");
    print_ratio("median ms per 1080p frame in BGRA / a 60 Hz frame period", median("BM_capture_bgra"),
                1000.0 / 60, "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  period_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}

