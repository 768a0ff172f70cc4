// Cost of one input packet from the control channel's bytes to the platform call: the
// validation, the queue hand-over, the merge scan and the routing, with a back end that
// does nothing. The task pool's queue is drained on this thread so that only our own work
// is timed, not a thread wake-up.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "input/input_context.h"
#include "platform/input_interface.h"

namespace {

class null_backend_t final : public platf::input_backend_t {
public:
  std::uint64_t calls = 0;
  void move_mouse(int, int) override { ++calls; }
  void move_mouse(const platf::touch_port_t&, int, int) override { ++calls; }
  void abs_mouse(const platf::touch_port_t&, float, float) override { ++calls; }
  void button_mouse(int, bool) override { ++calls; }
  void scroll(int) override { ++calls; }
  void hscroll(int) override { ++calls; }
  void keyboard_update(std::uint16_t, bool, std::uint8_t, bool) override { ++calls; }
  void unicode(const char*, int) override { ++calls; }
  void touch_update(std::uint64_t, const platf::touch_port_t&,
                    const platf::touch_input_t&) override {}
  void pen_update(std::uint64_t, const platf::touch_port_t&, const platf::pen_input_t&) override {}
  int alloc_gamepad(const platf::gamepad_id_t&, const platf::gamepad_arrival_t&,
                    const platf::feedback_queue_t&) override {
    return 0;
  }
  int rebind_gamepad(const platf::gamepad_id_t&, const platf::feedback_queue_t&) override {
    return 0;
  }
  void free_gamepad(int) override {}
  void gamepad_update(int, const platf::gamepad_state_t&) override { ++calls; }
  void gamepad_touch(const platf::gamepad_touch_t&) override {}
  void gamepad_motion(const platf::gamepad_motion_t&) override {}
  void gamepad_battery(const platf::gamepad_battery_t&) override {}
};

std::vector<std::uint8_t> key_packet(bool down) {
  return {0, 0, 0, 10, static_cast<std::uint8_t>(down ? 3 : 4), 0, 0, 0, 0, 0x41, 0, 0, 0, 0};
}

std::vector<std::uint8_t> move_packet() {
  return {0, 0, 0, 8, 7, 0, 0, 0, 0, 1, 0, 1};
}

void drain() {
  while (auto task = task_pool.pop()) {
    (*task)->run();
  }
}

struct session_t {
  session_t() : backend{std::make_shared<null_backend_t>()} {
    platf::set_input_backend(backend);
    guard = input::init();
    input = input::alloc(std::make_shared<safe::mail_raw_t>(), "bench", 0x1E, "");
  }
  ~session_t() {
    input.reset();
    input::terminate_gamepads();
    drain();
    guard.reset();
    platf::set_input_backend(nullptr);
  }
  std::shared_ptr<null_backend_t> backend;
  std::unique_ptr<platf::deinit_t> guard;
  std::shared_ptr<input::input_t> input;
};

// One key packet at a time: every packet is its own platform call.
void BM_key_packet_to_platform(benchmark::State& state) {
  session_t s;
  bool down = true;
  for (auto _ : state) {
    input::passthrough(s.input, key_packet(down));
    drain();
    down = !down;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["calls"] = static_cast<double>(s.backend->calls);
}
BENCHMARK(BM_key_packet_to_platform);

// A burst of relative moves queued before the task runs: merged into few platform calls.
void BM_move_burst_to_platform(benchmark::State& state) {
  session_t s;
  const auto burst = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < burst; ++i) {
      input::passthrough(s.input, move_packet());
    }
    drain();
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_move_burst_to_platform)->Arg(8)->Arg(32)->Arg(100);

// The floor of a key packet: its bytes copied once and the platform call made directly.
void BM_key_copy_and_call_floor(benchmark::State& state) {
  const auto backend = std::make_shared<null_backend_t>();
  platf::input_backend_t& platform = *backend;
  const auto down_packet = key_packet(true);
  const auto up_packet = key_packet(false);
  bool down = true;
  for (auto _ : state) {
    const std::vector<std::uint8_t> copy = down ? down_packet : up_packet;
    benchmark::DoNotOptimize(copy.data());
    platform.keyboard_update(copy[9], down, 0, false);
    down = !down;
  }
  benchmark::DoNotOptimize(backend->calls);
}
BENCHMARK(BM_key_copy_and_call_floor);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per key packet: to the platform call / its copy and the call alone", "BM_key_packet_to_platform",
       "BM_key_copy_and_call_floor", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
