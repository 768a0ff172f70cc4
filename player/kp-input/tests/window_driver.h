#pragma once
// The suite's stand-in for the window's input session: one real window of the window shell
// under a private X server, whose loop runs on the test's thread and turns window events
// into input handler calls as the player's window does (key state and modifiers, motion
// batches, buttons, wheel, focus, timers, the pad backend's polling), while a script on a
// second thread drives the X server and reads what the handler sent.

#include "kp_input/handler.h"
#include "kp_input/platform/macos/backend.h"
#include "kp_input/platform/macos/pointer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSWindow;

namespace kp_input_tests {

namespace ev = gs_input::stream;
using namespace std::chrono_literals;

// What the handler asked of the window, recorded across threads.
struct Recorded {
  std::vector<ev::InputEvent> sent;
  std::vector<std::string> lines;
  std::vector<std::pair<float, float>> cursor_pointers;
  std::vector<std::pair<float, float>> coach_motions;
  std::vector<bool> client_draws;
  std::vector<kp_input::handler::Action> actions;
};

class WindowDriver {
public:
  struct Options {
    kp_input::handler::Config config;
    std::uint32_t width = 640, height = 480;
    bool with_pointer = true;   // a MacPointer on the window
    bool with_pads = false;     // a GameController backend polled by the loop
    kp_input::handler::CoachClient* coach = nullptr;
  };

  explicit WindowDriver(Options options);
  ~WindowDriver();

  // Runs the loop on this thread until `script` (on a thread of its own) returns; false with
  // the reason when the window could not be made.
  bool run(const std::function<void(WindowDriver&)>& script, std::string* error);

  // Script side.
  std::uint64_t x11_window() const { return x11_window_; }
  // Runs f on the loop's thread with the handler and the window's platform, and waits.
  void on_loop(const std::function<void(kp_input::handler::InputHandler&,
                                        kp_input::handler::Platform&)>& f);
  // Waits until the loop has finished what it was doing (an event's effects follow its logs).
  void sync() {
    on_loop([](kp_input::handler::InputHandler&, kp_input::handler::Platform&) {});
  }
  Recorded recorded();
  void clear();
  // Waits until pred(recorded) holds.
  bool wait_for(const std::function<bool(const Recorded&)>& pred,
                std::chrono::milliseconds timeout = 10s);
  // The window as AppKit sees it.
  NSWindow* ns_window() const;
  // Polls of the pad backend so far.
  std::uint64_t polls() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
  std::uint64_t x11_window_ = 0;
};

// Whether another X client could take the keyboard now.
bool keyboard_free(const std::string& display);

template <typename T> std::vector<T> of_kind(const std::vector<ev::InputEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
  }
  return out;
}

} // namespace kp_input_tests
