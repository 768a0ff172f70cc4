// The second player's window key path per event: one key event of the window (a press or a
// release of "a") through the window's event state, the input handler's key rules and the way
// out to the host (numbering and counting), to its key packet built for the input stream.
// The input stream's own send is gs_input_send's.
//
// The reference, in the same run: the window system bringing the same key to the program. A
// key press or release of "a" is sent through the X server to a bare SDL window and taken off
// SDL's queue as its key event, which is how the shell's SDL/X11 stand-in receives every key
// before the window's code sees it. No window code can make a key cheaper than the system's
// delivery of it, so that trip is the floor the window's own handling is held against. It
// uses $DISPLAY, or starts a private Xvfb when none is set. Ends with window / SDL and X.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "fake_window.h"
#include "gs_input/packet.h"
#include "kp_window/window_events.h"
#include "kp_window/window_platform.h"
#include "median_reporter.h"
#include "private_display.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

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

// One key event of "a" from the X server to the program through SDL: sent to the SDL window's
// X window, read from the connection, translated and queued by SDL, and taken off its queue.
void sdl_x_key_event(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no X display (is Xvfb installed?)");
    return;
  }
  SDL_Window* sdl_window = SDL_CreateWindow("bench", 0, 0, 320, 200, SDL_WINDOW_SHOWN);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl_window == nullptr || !SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) {
    state.SkipWithError("no SDL window on X");
    if (sdl_window != nullptr) {
      SDL_DestroyWindow(sdl_window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  Display* display = info.info.x11.display;
  const Window x_window = info.info.x11.window;
  // What showing the window queued is not part of a key's trip.
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
  }
  XKeyEvent key{};
  key.display = display;
  key.window = x_window;
  key.root = DefaultRootWindow(display);
  key.subwindow = None;
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, XK_a);
  bool pressed = true;
  for (auto _ : state) {
    key.type = pressed ? KeyPress : KeyRelease;
    XSendEvent(display, x_window, True, KeyPressMask | KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    XFlush(display);
    const Uint32 wanted = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    bool seen = false;
    while (!seen) {
      if (SDL_WaitEventTimeout(&e, 1000) == 0) {
        break;
      }
      seen = e.type == wanted && e.key.keysym.sym == SDLK_a;
    }
    if (!seen) {
      state.SkipWithError("the key did not arrive");
      break;
    }
    pressed = !pressed;
  }
  state.SetItemsProcessed(state.iterations());
  SDL_DestroyWindow(sdl_window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
// Real time: most of the trip is the X server's and SDL's waiting, not this thread's CPU.
BENCHMARK(sdl_x_key_event)->UseRealTime();

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per key event: window handling to its key packet / SDL and X bringing the key",
                "window_key_event/", "sdl_x_key_event/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  bench::private_display_t display;
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
