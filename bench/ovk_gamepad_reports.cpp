// Every gamepad packet of a player packs one input report on the input thread (up to a
// thousand a second per pad, sixteen pads); every rumble a game sends decodes one output
// report on the pad's dispatcher thread.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <vector>

#include "ovk/profiles.h"
#include "ovk/reports.h"

namespace {

ovk::GamepadState busy_state() {
  ovk::GamepadState s;
  s.buttons.set(ovk::GamepadButton::a, true);
  s.buttons.set(ovk::GamepadButton::dpad_up, true);
  s.left_stick = {0.5f, -0.25f};
  s.right_stick = {-0.75f, 0.125f};
  s.left_trigger = 0.5f;
  s.acceleration = ovk::Vector3{0.1f, -9.8f, 0.2f};
  s.gyroscope = ovk::Vector3{1.0f, 2.0f, 3.0f};
  s.battery = ovk::GamepadBattery{2, 60};
  s.touchpad[0] = {1, true, 0.3f, 0.6f};
  return s;
}

void pack(benchmark::State& st, ovk::DeviceProfile profile) {
  const ovk::GamepadState state = busy_state();
  for (auto _ : st) {
    benchmark::DoNotOptimize(ovk::reports::pack_input_report(profile, state));
  }
}

BENCHMARK_CAPTURE(pack, generic, ovk::profiles::generic_gamepad());
BENCHMARK_CAPTURE(pack, xbox_series, ovk::profiles::xbox_series());
BENCHMARK_CAPTURE(pack, dualshock4_bluetooth, ovk::profiles::dualshock4_bluetooth());
BENCHMARK_CAPTURE(pack, dualsense_bluetooth, ovk::profiles::dualsense_bluetooth());
BENCHMARK_CAPTURE(pack, switch_pro, ovk::profiles::switch_pro());

void parse_dualsense_bluetooth(benchmark::State& st) {
  const ovk::DeviceProfile profile = ovk::profiles::dualsense_bluetooth();
  std::vector<std::uint8_t> report(78, 0);
  report[0] = 0x31;
  report[1] = 0x02;
  report[2] = 0x0F;
  report[3] = 0x04;
  for (auto _ : st) {
    benchmark::DoNotOptimize(ovk::reports::parse_output_reports(profile, report));
  }
}
BENCHMARK(parse_dualsense_bluetooth);

// The floor of packing: the packed report's bytes copied into a new report.
void copy_packed_dualsense_bluetooth(benchmark::State& st) {
  const auto packed =
      ovk::reports::pack_input_report(ovk::profiles::dualsense_bluetooth(), busy_state());
  for (auto _ : st) {
    auto copy = packed;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(copy_packed_dualsense_bluetooth);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per DualSense input report: packed / a copy of the packed report", "pack/dualsense_bluetooth",
       "copy_packed_dualsense_bluetooth", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
