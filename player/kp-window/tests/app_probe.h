#pragma once
// The App under a test's event loop: every event goes to the App, and tasks sent through the
// loop's proxy run on the loop's thread while the test waits for them.

#include <WindowShell/WindowShell.h>

#include <functional>
#include <future>
#include <memory>

#include "kp_window/app.h"

namespace kp_window_tests {

struct LoopTask final : macsim::shell::UserPayload {
  std::function<void()> run;
  std::promise<void> done;
};

class AppProbe final : public macsim::shell::ApplicationHandler {
public:
  explicit AppProbe(kestrove_player::window::App& app) : app_(app) {}
  void resumed(macsim::shell::ActiveLoop& loop) override { app_.resumed(loop); }
  void window_event(macsim::shell::ActiveLoop& loop, std::uint32_t id, const macsim::shell::WindowEvent& e) override {
    app_.window_event(loop, id, e);
  }
  void device_event(macsim::shell::ActiveLoop& loop, const macsim::shell::RawMouseMotion& m) override {
    app_.device_event(loop, m);
  }
  void user_event(macsim::shell::ActiveLoop& loop, std::unique_ptr<macsim::shell::UserPayload> payload) override {
    if (auto* task = dynamic_cast<LoopTask*>(payload.get())) {
      task->run();
      task->done.set_value();
      return;
    }
    app_.user_event(loop, std::move(payload));
  }
  void about_to_wait(macsim::shell::ActiveLoop& loop) override { app_.about_to_wait(loop); }

private:
  kestrove_player::window::App& app_;
};

// Runs f on the loop's thread and waits for it.
inline void on_loop(macsim::shell::Proxy& proxy, std::function<void()> f) {
  auto task = std::make_unique<LoopTask>();
  task->run = std::move(f);
  auto done = task->done.get_future();
  proxy.send(std::move(task));
  done.wait();
}

} // namespace kp_window_tests
