#include "window_driver.h"

#include "kp_input/platform/pad.h"
#include "kp_input/window_input.h"

#include <AppKit/NSPasteboard.h>
#include <AppKit/NSWindow.h>
#include <Metal/macsim_gl_worker.h>
#include <WindowShell/WindowShell.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

namespace kp_input_tests {

namespace shell = macsim::shell;
namespace kh = kp_input::handler;
namespace mod = kp_input::window_input::modifier;
using kp_input::platform::macos::gamepad::GameControllerBackend;
using kp_input::platform::macos::pointer::MacPointer;

namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  Recorded recorded;

  template <typename F> void change(F&& f) {
    {
      const std::lock_guard lock(mutex);
      f(recorded);
    }
    cv.notify_all();
  }
};

class TestPlatform final : public kh::Platform {
public:
  TestPlatform(Shared& shared, shell::Window* window) : shared_(shared), window_(window) {}
  bool is_fullscreen() override { return window_ && window_->is_fullscreen(); }
  std::optional<std::string> clipboard_text() override {
    auto text = NSPasteboard::generalPasteboard().stringForType(NSPasteboardTypeString);
    if (text && text->empty()) return std::nullopt;
    return text;
  }
  void cursor_pointer(float x, float y) override {
    shared_.change([&](Recorded& r) { r.cursor_pointers.emplace_back(x, y); });
  }
  void minimize_window() override {}
  bool coach_mouse_button(bool, float, float) override { return false; }
  void coach_mouse_motion(float x, float y) override {
    shared_.change([&](Recorded& r) { r.coach_motions.emplace_back(x, y); });
  }
  void send(const ev::InputEvent& event) override {
    shared_.change([&](Recorded& r) { r.sent.push_back(event); });
  }
  void set_client_draws(bool draws) override {
    shared_.change([&](Recorded& r) { r.client_draws.push_back(draws); });
  }

private:
  Shared& shared_;
  shell::Window* window_;
};

struct Task final : shell::UserPayload {
  std::function<void()> run;
};

// SDL's mouse buttons (1 left, 2 middle, 3 right, 4 and 5 the side buttons) as the toolkit
// numbers them (0 left, 1 right, 2 middle, 3 back, 4 forward).
std::uint32_t toolkit_button(std::uint8_t sdl) {
  switch (sdl) {
  case 1: return 0;
  case 2: return 2;
  case 3: return 1;
  default: return sdl - 1u;
  }
}

std::uint16_t modifier_bit(std::uint32_t scancode) {
  switch (scancode) {
  case 224: return mod::left_control;
  case 225: return mod::left_shift;
  case 226: return mod::left_option;
  case 227: return mod::left_command;
  case 228: return mod::right_control;
  case 229: return mod::right_shift;
  case 230: return mod::right_option;
  case 231: return mod::right_command;
  default: return 0;
  }
}

} // namespace

struct WindowDriver::Impl final : shell::ApplicationHandler {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  Shared shared;
  std::unique_ptr<shell::Window> window;
  std::unique_ptr<TestPlatform> platform;
  std::shared_ptr<NSWindow> ns_window;
  std::unique_ptr<MacPointer> pointer;
  std::unique_ptr<GameControllerBackend> pads;
  kp_input::platform::pad::PollSchedule schedule;
  std::unique_ptr<kh::InputHandler> handler;
  kp_input::keyboard::KeyboardState keys;
  std::vector<kp_input::mouse::MouseMotion> batch;
  double cursor_x = 0, cursor_y = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> polls{0};
  std::optional<shell::Proxy> proxy;
  std::string error;
  bool stopping = false;

  double scale() const { return window ? window->scale_factor() : 1.0; }

  void resumed(shell::ActiveLoop& loop) override {
    shell::WindowAttributes a;
    a.title = "Input Room";
    a.inner_size = std::pair{options.width, options.height};
    auto made = loop.create_window(a);
    if (auto* e = std::get_if<std::string>(&made)) {
      error = *e;
      loop.exit();
      return;
    }
    window = std::move(std::get<std::unique_ptr<shell::Window>>(made));
    platform = std::make_unique<TestPlatform>(shared, window.get());
    const auto logger = [this](kh::Level, std::string_view, std::string_view line) {
      shared.change([&](Recorded& r) { r.lines.emplace_back(line); });
    };
    if (options.with_pointer) {
      ns_window = NSWindow::macsim_windowWithNativeHandle(window->native_handle());
      if (ns_window) pointer = std::make_unique<MacPointer>(std::make_shared<NSView>(ns_window), logger);
    }
    // The backend comes before the handler, whose initial mask counts the attached pads.
    std::uint32_t attached = 0;
    if (options.with_pads) {
      pads = std::make_unique<GameControllerBackend>(
          options.config.background_gamepad_input,
          [this, p = *proxy] {
            schedule.wake();
            p.send(std::make_unique<Task>());
          },
          logger);
      attached = std::uint32_t(pads->attached_count());
    }
    handler = std::make_unique<kh::InputHandler>(options.config, attached, logger);
    handler->set_clock([this] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      return ms < 0 ? 0u : std::uint32_t(ms);
    });
    platform->mac_pointer = pointer.get();
    platform->coach = options.coach;
    platform->displays_at_start = window->display_count();
    geometry();
  }

  void geometry() {
    const auto [w, h] = window->inner_size();
    platform->scale_factor = scale();
    platform->content_width = kp_input::mouse::points(std::int32_t(w), scale());
    platform->content_height = kp_input::mouse::points(std::int32_t(h), scale());
  }

  void after_event() {
    for (const auto& a : platform->actions) {
      shared.change([&](Recorded& r) { r.actions.push_back(a); });
    }
    platform->actions.clear();
  }

  void key(std::uint32_t scancode, std::uint32_t key_code, bool pressed, bool repeat) {
    if (scancode >= kp_input::keyboard::KeyboardState::scancodes) return;
    if (const std::uint16_t bit = modifier_bit(scancode)) {
      keys.modifiers = pressed ? (keys.modifiers | bit) : (keys.modifiers & ~bit);
    }
    if (pressed) keys.press(std::uint16_t(scancode), key_code);
    else keys.release(std::uint16_t(scancode));
    handler->handle_key_event(*platform, {key_code, std::uint16_t(scancode), keys.modifiers, pressed, repeat});
  }

  void window_event(shell::ActiveLoop&, std::uint32_t, const shell::WindowEvent& event) override {
    namespace we = shell::window_event;
    if (!handler) return;
    if (const auto* k = std::get_if<we::KeyboardInput>(&event)) {
      key(k->scancode, k->key_code, k->pressed, k->repeat);
    } else if (const auto* m = std::get_if<we::CursorMoved>(&event)) {
      cursor_x = m->x / scale();
      cursor_y = m->y / scale();
    } else if (const auto* b = std::get_if<we::MouseButton>(&event)) {
      flush_motion();
      handler->handle_mouse_button_event(*platform, toolkit_button(b->button), b->pressed);
    } else if (const auto* w = std::get_if<we::MouseWheel>(&event)) {
      flush_motion();
      handler->handle_mouse_wheel_event(*platform, {w->dx, w->dy, true});
    } else if (const auto* f = std::get_if<we::Focused>(&event)) {
      platform->has_focus = f->focused;
      if (!f->focused) {
        for (const auto& release : keys.reset()) handler->handle_key_event(*platform, release);
      }
    } else if (std::holds_alternative<we::Resized>(event)) {
      geometry();
    }
    after_event();
  }

  void device_event(shell::ActiveLoop&, const shell::RawMouseMotion& m) override {
    if (!handler) return;
    batch.push_back({std::int32_t(std::floor(cursor_x)), std::int32_t(std::floor(cursor_y)),
                     std::int32_t(m.dx), std::int32_t(m.dy)});
    platform->pointer_x = cursor_x;
    platform->pointer_y = cursor_y;
  }

  void flush_motion() {
    if (batch.empty()) return;
    handler->handle_mouse_motion_event(*platform, batch);
    batch.clear();
    after_event();
  }

  void user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) override {
    if (auto* t = dynamic_cast<Task*>(payload.get()); t && t->run) t->run();
    if (stopping) loop.exit();
  }

  void about_to_wait(shell::ActiveLoop& loop) override {
    if (!handler) return;
    flush_motion();
    if (pads && schedule.start_poll(shell::Clock::now(), pads->has_pads())) {
      pads->poll(*handler, *platform);
      ++polls;
    }
    while (auto timer = handler->take_due_timer(handler->now_ms())) {
      handler->fire_timer(*platform, *timer);
    }
    after_event();
    std::optional<shell::Clock::time_point> wake;
    if (auto deadline = handler->earliest_deadline()) {
      const auto now = handler->now_ms();
      wake = shell::Clock::now() + std::chrono::milliseconds(*deadline > now ? *deadline - now : 0);
    }
    if (pads) {
      if (auto poll_at = schedule.wake_at(pads->has_pads()); poll_at && (!wake || *poll_at < *wake)) {
        wake = std::max(*poll_at, shell::Clock::now());
      }
    }
    loop.set_wait_until(wake);
  }

  void stop() {
    if (!handler) return;
    handler->set_capture_active(*platform, false);
    for (const auto& release : keys.reset()) handler->handle_key_event(*platform, release);
    pads.reset();
    pointer.reset();
    handler.reset();
    window.reset();
  }
};

WindowDriver::WindowDriver(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
WindowDriver::~WindowDriver() = default;

bool WindowDriver::run(const std::function<void(WindowDriver&)>& script, std::string* error) {
  auto created = shell::EventLoop::create();
  if (auto* e = std::get_if<std::string>(&created)) {
    *error = *e;
    return false;
  }
  auto& loop = *std::get<std::unique_ptr<shell::EventLoop>>(created);
  impl_->proxy = loop.proxy();
  std::promise<std::uint64_t> ready;
  auto started = ready.get_future();
  std::thread scripted([&] {
    if (started.wait_for(20s) == std::future_status::ready && started.get() != 0) {
      x11_window_ = 0;
      on_loop([&](kh::InputHandler&, kh::Platform&) {
        std::string e;
        auto w = macsim::mtl::shared_worker(&e);
        w->run([&] { x11_window_ = w->x11_window(impl_->window->native_handle()); });
      });
      script(*this);
    }
    auto done = std::make_unique<Task>();
    done->run = [this] {
      impl_->stop();
      impl_->stopping = true;
    };
    impl_->proxy->send(std::move(done));
  });
  auto first = std::make_unique<Task>();
  first->run = [&] { ready.set_value(impl_->window ? 1 : 0); };
  impl_->proxy->send(std::move(first));
  const auto failed = loop.run(*impl_);
  scripted.join();
  if (!impl_->error.empty() || failed) {
    *error = !impl_->error.empty() ? impl_->error : *failed;
    return false;
  }
  return true;
}

void WindowDriver::on_loop(const std::function<void(kh::InputHandler&, kh::Platform&)>& f) {
  std::promise<void> done;
  auto task = std::make_unique<Task>();
  task->run = [&] {
    if (impl_->handler) {
      impl_->flush_motion();
      f(*impl_->handler, *impl_->platform);
      impl_->after_event();
    }
    done.set_value();
  };
  impl_->proxy->send(std::move(task));
  done.get_future().wait();
}

Recorded WindowDriver::recorded() {
  const std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.recorded;
}

void WindowDriver::clear() {
  impl_->shared.change([](Recorded& r) { r = Recorded{}; });
}

bool WindowDriver::wait_for(const std::function<bool(const Recorded&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->shared.mutex);
  return impl_->shared.cv.wait_for(lock, timeout, [&] { return pred(impl_->shared.recorded); });
}

NSWindow* WindowDriver::ns_window() const { return impl_->ns_window.get(); }

std::uint64_t WindowDriver::polls() const { return impl_->polls; }

bool keyboard_free(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const int result = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XUngrabKeyboard(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return result == GrabSuccess;
}

} // namespace kp_input_tests
