#include "WindowShell/display_loss.h"

#include "display_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace macsim::shell {

namespace {

std::mutex& handler_mutex() {
  static auto* mutex = new std::mutex; // never destroyed: any thread may need it during exit
  return *mutex;
}
DisplayLostHandler& handler() {
  static auto* h = new DisplayLostHandler;
  return *h;
}
std::atomic<bool> g_ending{false};
std::atomic<bool> g_handled{false};

[[noreturn]] void end_for_lost_display(Display* display) {
  if (g_ending.exchange(true)) {
    // Another thread is ending the process; returning into Xlib would exit() after all.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  DisplayLostHandler told;
  {
    const std::lock_guard lock(handler_mutex());
    told = handler();
  }
  const int code = told ? told(name != nullptr ? name : "") : 1;
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

int on_io_error(Display* display) { end_for_lost_display(display); }

void on_io_error_exit(Display* display, void*) { end_for_lost_display(display); }

} // namespace

void set_display_lost_handler(DisplayLostHandler h) {
  {
    const std::lock_guard lock(handler_mutex());
    handler() = std::move(h);
  }
  g_handled = true;
  XSetIOErrorHandler(on_io_error);
}

void watch_window_display(SDL_Window* window) {
  // Programs that never asked keep Xlib's own ending.
  if (!g_handled) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr)
    return;
  XSetIOErrorExitHandler(info.info.x11.display, on_io_error_exit, nullptr);
}

} // namespace macsim::shell
