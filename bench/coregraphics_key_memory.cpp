// A long session's keys through the platform keyboard (virtual-key code to CoreGraphics
// event to the posting stand-in): the process's resident memory after a million key events,
// beside the floor (no growth at all) and beside what keeping every post would cost. With
// the stand-in's record off, as in the engine, the growth must stay at the floor; with a
// test's record on, at its fixed maximum. Run from a build without the sanitizers: their
// quarantine of freed blocks would show as growth.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <CoreGraphics/macsim_event_log.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "ovk/devices.h"
#include "ovk/profiles.h"
#include "ovk/runtime.h"

namespace {

constexpr std::int64_t events_per_run = 1'000'000;

std::int64_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
      resident = 0;
    }
    std::fclose(f);
  }
  return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

std::unique_ptr<ovk::Keyboard> platform_keyboard(ovk::Runtime& runtime) {
  ovk::CreateKeyboardOptions options;
  options.profile = ovk::profiles::keyboard();
  options.name = "bench-keyboard";
  return runtime.create_keyboard(options).keyboard;
}

// state.range(0): 1 with a test's record of posts on.
void BM_million_key_events_memory(benchmark::State& state) {
  // Posted into nothing: no X server's round trips in the time, only our own work.
  ::unsetenv("DISPLAY");
  const bool recording = state.range(0) != 0;
  macsim::cg::record_posted_events(recording);
  auto runtime = ovk::Runtime::create({});
  auto keyboard = platform_keyboard(*runtime);
  if (!keyboard) {
    state.SkipWithError("no platform keyboard");
    return;
  }
  // A first round settles the allocator and, with the record on, fills it to its maximum.
  ovk::KeyboardEvent event{0x41, true, false};
  for (std::int64_t i = 0; i < 2 * static_cast<std::int64_t>(macsim::cg::max_recorded_events);
       ++i) {
    event.pressed = (i % 2) == 0;
    keyboard->submit(event);
  }
  std::int64_t growth = 0;
  for (auto _ : state) {
    const std::int64_t before = resident_bytes();
    for (std::int64_t i = 0; i < events_per_run; ++i) {
      event.pressed = (i % 2) == 0;
      benchmark::DoNotOptimize(keyboard->submit(event));
    }
    growth = std::max(growth, resident_bytes() - before);
  }
  macsim::cg::record_posted_events(false);
  state.SetItemsProcessed(state.iterations() * events_per_run);
  state.counters["rss_growth_KiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["floor_KiB"] = 0.0;
  state.counters["every_post_kept_KiB"] =
      static_cast<double>(events_per_run * sizeof(macsim::cg::posted_event_t)) / 1024.0;
}

BENCHMARK(BM_million_key_events_memory)
    ->ArgName("record")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The growth after a million events against what keeping every post would have taken.
class growth_reporter_t : public bench::median_reporter_t {
  void collect(const Run& run) override {
    const auto growth = run.counters.find("rss_growth_KiB");
    const auto kept = run.counters.find("every_post_kept_KiB");
    if (growth != run.counters.end() && kept != run.counters.end()) {
      keep(run, key(run) + " growth", growth->second.value);
      keep(run, key(run) + " kept", kept->second.value);
    }
  }
  void print_ratios() override {
    std::printf("\nresident growth after a million key events / every post kept, KiB:\n");
    for (const char* args : {"record:0", "record:1"}) {
      const std::string name = std::string("BM_million_key_events_memory/") + args;
      const double growth = median(name + " growth");
      const double kept = median(name + " kept");
      if (kept > 0) {
        // A flat run grows by nothing, which the shared row form would leave out.
        std::printf("  %-10s %.0f / %.0f = %.3g\n", args, growth, kept, growth / kept);
      }
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  growth_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}

