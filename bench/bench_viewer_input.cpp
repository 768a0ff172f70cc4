// Cost of one browser gamepad message from the data channel's bytes to engine input packets
// on the viewer's input queue (dispatch, rate limit, translation, queue hand-over), against
// the guest message translator alone in the same run. The queue is emptied on this thread
// and the limiter's window reset every 512 messages, so that every timed message is accepted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/globals.h"
#include "guest_input/guest_input_translator.h"
#include "input/input.h"
#include "input/input_context.h"
#include "median_reporter.h"
#include "platform/input_interface.h"
#include "viewer_input/viewer_input.h"
#include "viewer_record/viewer_record.h"

namespace {

// A gamepad state of slot 0: a button, both triggers and the sticks.
const std::vector<std::uint8_t> pad_state = {8,    0,    0x01, 0x10, 0, 0, 40, 200,
                                             0x10, 0x27, 0xF0, 0xD8, 0, 0, 0, 0};
const std::vector<std::uint8_t> pad_arrival = {7, 0};

void BM_handle_input(benchmark::State& state) {
  auto guard = input::init();
  auto viewer = std::make_shared<webrtc_viewer::viewer_t>();
  viewer->guest.address = "127.0.0.1";
  viewer->input.input = input::alloc(viewer->media.mail, "guest:bench", 0x1E, "");
  webrtc_viewer::handle_input(viewer, pad_arrival);
  std::size_t packets = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    webrtc_viewer::handle_input(viewer, pad_state);
    // Well inside the limiter's 1000 a second; pausing the timer per message would cost more
    // than the message.
    if (++n % 512 == 0) {
      std::lock_guard lg{viewer->input.input->input_queue_lock};
      packets += viewer->input.input->input_queue.size();
      viewer->input.input->input_queue.clear();
      std::lock_guard vg{viewer->input.lock};
      viewer->input.input_limiter = {};
    }
  }
  {
    std::lock_guard lg{viewer->input.input->input_queue_lock};
    packets += viewer->input.input->input_queue.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["packets"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
  viewer->input.input.reset();
  while (auto task = task_pool.pop()) {
    (*task)->run();
  }
}
BENCHMARK(BM_handle_input);

void BM_translator(benchmark::State& state) {
  guest_input::translator_t translator;
  translator.translate(pad_arrival);
  for (auto _ : state) {
    auto packets = translator.translate(pad_state);
    benchmark::DoNotOptimize(packets);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_translator);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per gamepad state: handle_input to the queue / the translator alone",
                "BM_handle_input/", "BM_translator/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
