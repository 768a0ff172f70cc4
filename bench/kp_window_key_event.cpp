// The second player's window key path per event: one key event of the window (a press or a
// release of "a") through the window's event state, the input handler's key rules and the way
// out to the host (numbering and counting), to its key packet built for the input stream.
// The input stream's own send is gs_input_send's.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "fake_window.h"
#include "gs_input/packet.h"
#include "kp_window/window_events.h"
#include "kp_window/window_platform.h"

namespace {

namespace ev = gs_input::stream;

class PacketTarget final : public kestrove_player::input::InputTarget {
public:
  void send(ev::InputEvent event) override {
    if (const auto* k = std::get_if<ev::KeyEvent>(&event)) {
      auto packet = gs_input::packet::keyboard(k->action == 0, k->key_code, k->modifiers, k->flags);
      benchmark::DoNotOptimize(packet);
    }
  }
  void mark(std::uint32_t) override {}
};

void window_key_event(benchmark::State& state) {
  kp_window_tests::FakeWindow window;
  kp_input::handler::InputHandler handler({}, 0);
  kestrove_player::input::WindowPlatform::Parts parts;
  parts.window = &window;
  parts.target = std::make_shared<PacketTarget>();
  kestrove_player::input::WindowPlatform platform(std::move(parts));
  platform.numbering = true;
  kestrove_player::input::WindowEvents events(1.0);
  kestrove_player::input::PointerShare pointer;
  kestrove_player::input::WindowEvents::Context c{window, handler, platform, &pointer, 0, false, {}, {}};
  bool pressed = true;
  for (auto _ : state) {
    events.event(c, macsim::shell::window_event::KeyboardInput{4, pressed, false, 'a'});
    pressed = !pressed;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(window_key_event);

} // namespace

BENCHMARK_MAIN();
