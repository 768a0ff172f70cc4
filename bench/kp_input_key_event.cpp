// The second player's key path on the window's thread, per event: one key press and release
// through the input handler (repeat and chord checks, the key-down list) and the input
// session's way out (inputs-off check, numbering, counting) into the input stream's queue as a
// GameStream key packet, against InputStream::send of the same packets alone in the same run.
// The queue is emptied between batches, as the sender thread would. The stream's send is the
// reference: every key pays it whatever the window does, so the ratio is what the handler and
// the session's way out add on top. Ends with handler path / stream alone per event.

#include <benchmark/benchmark.h>

#include <memory>

#include "median_reporter.h"

#include "gs_input/stream.h"
#include "kp_input/handler.h"
#include "kp_window/input_session.h"

namespace {

namespace ev = gs_input::stream;
namespace kh = kp_input::handler;

constexpr int batch = 64; // key events per batch, well inside the queue's 150

std::shared_ptr<ev::InputStream> started_stream() {
  ev::HostFacts facts;
  facts.version = {7, 1, 431, -1};
  auto stream = ev::InputStream::with_clock(facts, std::make_shared<ev::SystemClock>());
  stream->start();
  return stream;
}

void drain(ev::InputStream& stream) {
  auto locked = stream.lock();
  while (!locked->queue.empty()) (void)locked->queue.pop_front();
}

struct StreamTarget final : kestrove_player::input::InputTarget {
  std::shared_ptr<ev::InputStream> stream;
  void send(ev::InputEvent event) override { (void)stream->send(std::move(event)); }
  void mark(std::uint32_t number) override { (void)stream->send_input_seq_marker(number); }
};

void key_through_handler(benchmark::State& st) {
  auto target = std::make_shared<StreamTarget>();
  target->stream = started_stream();
  // The session's platform without a window: the send rule is all a key needs of it.
  kestrove_player::input::WindowPlatform platform({nullptr, target, nullptr, {}, {}, {}});
  platform.numbering = true;
  platform.has_focus = true;
  kh::InputHandler handler({}, 0);
  kp_input::keyboard::KeyEvent down{'a', 4, 0, true, false};
  kp_input::keyboard::KeyEvent up{'a', 4, 0, false, false};
  for (auto _ : st) {
    for (int i = 0; i < batch / 2; ++i) {
      handler.handle_key_event(platform, down);
      handler.handle_key_event(platform, up);
    }
    st.PauseTiming();
    drain(*target->stream);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * batch);
}

void key_stream_alone(benchmark::State& st) {
  auto stream = started_stream();
  for (auto _ : st) {
    for (int i = 0; i < batch / 2; ++i) {
      (void)stream->send(ev::KeyEvent{0x41, 0, 0, 0});
      (void)stream->send(ev::KeyEvent{0x41, 1, 0, 0});
    }
    st.PauseTiming();
    drain(*stream);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * batch);
}

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per key event: input handler and session into the stream's queue / "
                "InputStream::send alone",
                median("key_through_handler/") / batch, median("key_stream_alone/") / batch, "ns");
  }
};

} // namespace

BENCHMARK(key_through_handler);
BENCHMARK(key_stream_alone);

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
