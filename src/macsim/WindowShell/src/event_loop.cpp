// SDL video has one owner in a process: the Metal stand-in's GL worker thread, which also
// holds the GL context that layers draw with. The shell makes and changes its windows there
// (so a CAMetalLayer can show in them) and reads their events through the worker's event
// sink; the handler still runs on the thread that runs the loop, as on the Mac's main thread.
#include "WindowShell/WindowShell.h"

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>

#include "display_watch.h"
#include "x11_pointer.h"
#include "x11_title.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace macsim::shell {

namespace loop_item {
struct OfWindow {
  std::uint32_t window_id;
  WindowEvent event;
};
using Item = std::variant<OfWindow, RawMouseMotion, std::unique_ptr<UserPayload>>;
} // namespace loop_item

struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<loop_item::Item> items;
  bool alive = true;
  // The worker's last known left (low half) and right (high half) modifier sides; the worker
  // alone touches it. Kept here, as the sink it runs is a fresh copy at each pump.
  std::uint32_t modifiers = 0;

  // False when the loop has ended (the item is dropped).
  bool push(loop_item::Item item) {
    {
      const std::lock_guard lock(mutex);
      if (!alive) return false;
      items.push_back(std::move(item));
    }
    cv.notify_one();
    return true;
  }
};

bool Proxy::send(std::unique_ptr<UserPayload> payload) const { return shared_->push(std::move(payload)); }

namespace {

using Worker = std::shared_ptr<mtl::worker_t>;

// What a window's owner reads of it on every event: its pixel size, scale and state flags,
// as the worker last saw them. The worker refreshes them before it hands on each of the
// window's events and after each change the shell makes, so a read never waits behind the
// frames the worker is presenting (on a loaded machine that held the loop for seconds).
struct Geometry {
  mutable std::mutex mutex;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  double scale = 1.0;
  Uint32 flags = 0;

  // On the worker.
  void refresh(SDL_Window* w) {
    int pw = 0, ph = 0, lw = 0, lh = 0;
    SDL_GetWindowSizeInPixels(w, &pw, &ph);
    SDL_GetWindowSize(w, &lw, &lh);
    const Uint32 f = SDL_GetWindowFlags(w);
    const std::lock_guard lock(mutex);
    pixel_width = static_cast<std::uint32_t>(std::max(pw, 0));
    pixel_height = static_cast<std::uint32_t>(std::max(ph, 0));
    scale = lw > 0 ? static_cast<double>(pw) / lw : 1.0;
    flags = f;
  }
};

// The shell's windows by SDL id; SDL video has one owner in a process, so one table.
std::mutex g_geometries_mutex;
std::unordered_map<std::uint32_t, std::shared_ptr<Geometry>> g_geometries;

// On the worker, before one of the window's events goes to the loop.
void refresh_geometry(std::uint32_t id) {
  std::shared_ptr<Geometry> g;
  {
    const std::lock_guard lock(g_geometries_mutex);
    const auto it = g_geometries.find(id);
    if (it == g_geometries.end()) return;
    g = it->second;
  }
  if (SDL_Window* w = SDL_GetWindowFromID(id)) g->refresh(w);
}

// Runs f on the worker, waiting for its result. Queries and pushed events run ahead of the
// frames queued there: on a slow machine a backlog of presents would hold the window's
// owner (its input among the rest) for seconds per call.
template <typename F> auto run_for(mtl::worker_t& worker, F&& f) {
  decltype(f()) result{};
  worker.run_promptly([&] { result = f(); });
  return result;
}

class SdlWindow final : public Window {
public:
  // On the worker: the window is made and shown.
  SdlWindow(Worker worker, SDL_Window* w) : worker_(std::move(worker)), window_(w), id_(SDL_GetWindowID(w)) {
    geometry_->refresh(w);
    const std::lock_guard lock(g_geometries_mutex);
    g_geometries[id_] = geometry_;
  }
  ~SdlWindow() override {
    {
      const std::lock_guard lock(g_geometries_mutex);
      g_geometries.erase(id_);
    }
    worker_->run([&] { worker_->destroy_window(window_); });
  }
  std::uint32_t id() const override { return id_; }
  std::string title() const override { return run_for(*worker_, [&] { return std::string(SDL_GetWindowTitle(window_)); }); }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    const std::lock_guard lock(geometry_->mutex);
    return {geometry_->pixel_width, geometry_->pixel_height};
  }
  double scale_factor() const override {
    const std::lock_guard lock(geometry_->mutex);
    return geometry_->scale;
  }
  bool is_fullscreen() const override { return (flags() & SDL_WINDOW_FULLSCREEN) != 0; }
  void set_borderless_fullscreen(bool on) override {
    worker_->run([&] {
      SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      geometry_->refresh(window_);
    });
  }
  DisplayInfo current_display() const override {
    return run_for(*worker_, [&] {
      DisplayInfo info;
      info.scale_factor = scale();
      const int index = SDL_GetWindowDisplayIndex(window_);
      SDL_DisplayMode mode{};
      if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) {
        info.refresh_millihertz = mode.refresh_rate > 0 ? static_cast<std::uint32_t>(mode.refresh_rate) * 1000 : 0;
        info.pixel_width = static_cast<std::uint32_t>(mode.w);
        info.pixel_height = static_cast<std::uint32_t>(mode.h);
      }
      return info;
    });
  }
  std::uint32_t display_count() const override {
    return run_for(*worker_, [&] {
      const int n = SDL_GetNumVideoDisplays();
      return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
    });
  }
  bool is_minimized() const override { return (flags() & SDL_WINDOW_MINIMIZED) != 0; }
  void minimize() override {
    worker_->run([&] {
      SDL_MinimizeWindow(window_);
      geometry_->refresh(window_);
    });
  }
  std::optional<std::pair<double, double>> pointer_over() const override {
    return run_for(*worker_, [&]() -> std::optional<std::pair<double, double>> {
      if (SDL_GetMouseFocus() != window_) return std::nullopt;
      // Window points, as SDL's motion events give them; the X server's answer rather than
      // SDL's last event, which a window moved or resized under a resting pointer left behind.
      if (const auto at = x11_pointer::in_window(window_)) {
        const double s = scale();
        return std::pair{at->first / s, at->second / s};
      }
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      return std::pair{static_cast<double>(x), static_cast<double>(y)};
    });
  }
  bool post(const SyntheticMouse& m) override {
    return run_for(*worker_, [&] {
      SDL_Event e{};
      const std::uint32_t id = SDL_GetWindowID(window_);
      // SDL's mouse positions are in window points, as the shell's synthetic ones.
      const int x = static_cast<int>(m.x), y = static_cast<int>(m.y);
      if (m.kind == SyntheticMouse::moved || m.kind == SyntheticMouse::left_dragged) {
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = m.kind == SyntheticMouse::left_dragged ? SDL_BUTTON_LMASK : 0;
      } else {
        e.type = m.kind == SyntheticMouse::left_down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = m.kind == SyntheticMouse::left_down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
      }
      return SDL_PushEvent(&e) == 1;
    });
  }
  bool post(const SyntheticKey& k) override {
    return run_for(*worker_, [&] {
      SDL_Event e{};
      e.type = k.pressed ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = SDL_GetWindowID(window_);
      e.key.state = k.pressed ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.scancode = static_cast<SDL_Scancode>(k.scancode);
      e.key.keysym.sym = static_cast<SDL_Keycode>(k.key_code);
      return SDL_PushEvent(&e) == 1;
    });
  }
  void* native_handle() const override { return window_; }

private:
  double scale() const {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return w > 0 ? static_cast<double>(pw) / w : 1.0;
  }

  Uint32 flags() const {
    const std::lock_guard lock(geometry_->mutex);
    return geometry_->flags;
  }

  Worker worker_;
  SDL_Window* window_;
  std::uint32_t id_;
  std::shared_ptr<Geometry> geometry_ = std::make_shared<Geometry>();
};

std::uint32_t modifiers_of(SDL_Keymod m) {
  std::uint32_t out = 0;
  if (m & KMOD_SHIFT) out |= 0x4;
  if (m & KMOD_CTRL) out |= 0x20;
  if (m & KMOD_ALT) out |= 0x100;
  if (m & KMOD_GUI) out |= 0x800;
  return out;
}

// On the worker: one SDL event as the shell's items, in order.
void translate(const SDL_Event& e, Shared& shared) {
  using namespace window_event;
  using loop_item::OfWindow;
  switch (e.type) {
  case SDL_WINDOWEVENT: {
    const std::uint32_t id = e.window.windowID;
    refresh_geometry(id);
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: shared.push(OfWindow{id, CloseRequested{}}); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      int pw = 0, ph = 0;
      if (SDL_Window* w = SDL_GetWindowFromID(id)) SDL_GetWindowSizeInPixels(w, &pw, &ph);
      shared.push(OfWindow{id, Resized{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)}});
      break;
    }
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: shared.push(OfWindow{id, Moved{}}); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: shared.push(OfWindow{id, Focused{true}}); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: shared.push(OfWindow{id, Focused{false}}); break;
    case SDL_WINDOWEVENT_ENTER: shared.push(OfWindow{id, CursorEntered{}}); break;
    case SDL_WINDOWEVENT_LEAVE: shared.push(OfWindow{id, CursorLeft{}}); break;
    default: break;
    }
    break;
  }
  case SDL_MOUSEMOTION:
    shared.push(OfWindow{e.motion.windowID, CursorMoved{static_cast<double>(e.motion.x), static_cast<double>(e.motion.y)}});
    shared.push(RawMouseMotion{static_cast<double>(e.motion.xrel), static_cast<double>(e.motion.yrel)});
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    shared.push(OfWindow{e.button.windowID, MouseButton{e.button.button, e.type == SDL_MOUSEBUTTONDOWN}});
    break;
  case SDL_MOUSEWHEEL: {
    // SDL counts a turn to the right as positive; the toolkit the shell stands in for counts
    // it negative. Flipped wheels report both axes reversed.
    const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    shared.push(OfWindow{e.wheel.windowID, MouseWheel{-e.wheel.preciseX * flip, e.wheel.preciseY * flip}});
    break;
  }
  case SDL_FINGERDOWN:
  case SDL_FINGERMOTION:
  case SDL_FINGERUP: {
    // SDL gives positions as fractions of the window.
    int pw = 0, ph = 0;
    SDL_Window* w = SDL_GetWindowFromID(e.tfinger.windowID);
    if (!w) break;
    SDL_GetWindowSizeInPixels(w, &pw, &ph);
    const Touch::Phase phase = e.type == SDL_FINGERDOWN ? Touch::started
                               : e.type == SDL_FINGERUP ? Touch::ended
                                                        : Touch::moved;
    std::optional<double> force;
    if (e.tfinger.pressure > 0) force = e.tfinger.pressure;
    shared.push(OfWindow{e.tfinger.windowID, Touch{phase, e.tfinger.x * pw, e.tfinger.y * ph, force,
                                                   static_cast<std::uint64_t>(e.tfinger.fingerId)}});
    break;
  }
  case SDL_KEYDOWN:
  case SDL_KEYUP: {
    // A modifier key's own event does not always carry its own change: apply it here.
    int own = 0;
    switch (e.key.keysym.scancode) {
    case SDL_SCANCODE_LCTRL: own = KMOD_LCTRL; break;
    case SDL_SCANCODE_LSHIFT: own = KMOD_LSHIFT; break;
    case SDL_SCANCODE_LALT: own = KMOD_LALT; break;
    case SDL_SCANCODE_LGUI: own = KMOD_LGUI; break;
    case SDL_SCANCODE_RCTRL: own = KMOD_RCTRL; break;
    case SDL_SCANCODE_RSHIFT: own = KMOD_RSHIFT; break;
    case SDL_SCANCODE_RALT: own = KMOD_RALT; break;
    case SDL_SCANCODE_RGUI: own = KMOD_RGUI; break;
    default: break;
    }
    const int raw = e.type == SDL_KEYDOWN ? (e.key.keysym.mod | own) : (e.key.keysym.mod & ~own);
    const auto m = static_cast<SDL_Keymod>(raw);
    const std::uint32_t mods = modifiers_of(m);
    const std::uint32_t left = modifiers_of(static_cast<SDL_Keymod>(m & (KMOD_LSHIFT | KMOD_LCTRL | KMOD_LALT | KMOD_LGUI)));
    const std::uint32_t right = modifiers_of(static_cast<SDL_Keymod>(m & (KMOD_RSHIFT | KMOD_RCTRL | KMOD_RALT | KMOD_RGUI)));
    // The sides count too: a second Shift changes nothing in the plain set.
    const std::uint32_t seen = left | (right << 16);
    if (seen != shared.modifiers) {
      shared.modifiers = seen;
      shared.push(OfWindow{e.key.windowID, ModifiersChanged{mods, left, right}});
    }
    shared.push(OfWindow{e.key.windowID, KeyboardInput{static_cast<std::uint32_t>(e.key.keysym.scancode),
                                                        e.type == SDL_KEYDOWN, e.key.repeat != 0,
                                                        static_cast<std::uint32_t>(e.key.keysym.sym)}});
    break;
  }
  default: break;
  }
}

class Active final : public ActiveLoop {
public:
  explicit Active(Worker worker) : worker_(std::move(worker)) {}

  std::variant<std::unique_ptr<Window>, std::string> create_window(const WindowAttributes& a) override {
    int w = 1280, h = 720; // the shell's default size
    if (a.inner_size) {
      w = static_cast<int>(a.inner_size->first);
      h = static_cast<int>(a.inner_size->second);
    }
    w = std::max(w, static_cast<int>(a.min_inner_size.first));
    h = std::max(h, static_cast<int>(a.min_inner_size.second));
    // OpenGL windows, so that the worker's context draws a layer's pictures into them.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (a.borderless_fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = nullptr;
    std::unique_ptr<SdlWindow> made;
    std::string error;
    worker_->run([&] {
      // Shown only once its names and size limits are set, so the window manager never sees
      // the window without them.
      window = SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                flags | SDL_WINDOW_HIDDEN);
      if (!window) {
        error = SDL_GetError();
        return;
      }
      SDL_SetWindowMinimumSize(window, static_cast<int>(a.min_inner_size.first),
                               static_cast<int>(a.min_inner_size.second));
      x11_title::apply(window, a.title);
      watch_window_display(window);
      SDL_ShowWindow(window);
      made = std::make_unique<SdlWindow>(worker_, window);
    });
    if (!window) return error;
    return std::unique_ptr<Window>(std::move(made));
  }
  void exit() override { exiting = true; }
  void set_wait_until(std::optional<Clock::time_point> d) override { deadline = d; }

  bool exiting = false;
  std::optional<Clock::time_point> deadline;

private:
  Worker worker_;
};

void dispatch(loop_item::Item& item, Active& loop, ApplicationHandler& h) {
  if (auto* w = std::get_if<loop_item::OfWindow>(&item)) {
    h.window_event(loop, w->window_id, w->event);
  } else if (const auto* m = std::get_if<RawMouseMotion>(&item)) {
    h.device_event(loop, *m);
  } else {
    h.user_event(loop, std::move(std::get<std::unique_ptr<UserPayload>>(item)));
  }
}

} // namespace

struct EventLoop::Impl {
  Worker worker;
};

EventLoop::EventLoop() : shared_(std::make_shared<Shared>()), impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() {
  impl_->worker->set_event_sink({});
  // Payloads still queued belong to nobody now.
  std::deque<loop_item::Item> left;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
    left.swap(shared_->items);
  }
}

std::variant<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  // The process handles SIGINT and SIGTERM itself; windows are X11 windows.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  std::string error;
  Worker worker = mtl::shared_worker(&error);
  if (!worker) return error;
  std::unique_ptr<EventLoop> loop(new EventLoop());
  loop->impl_->worker = worker;
  worker->set_event_sink([shared = loop->shared_](const void* e) {
    translate(*static_cast<const SDL_Event*>(e), *shared);
  });
  return loop;
}

Proxy EventLoop::proxy() const { return Proxy(shared_); }

std::optional<std::string> EventLoop::run(ApplicationHandler& handler) {
  Active loop(impl_->worker);
  handler.resumed(loop);
  while (!loop.exiting) {
    handler.about_to_wait(loop);
    if (loop.exiting) break;
    std::deque<loop_item::Item> batch;
    {
      std::unique_lock lock(shared_->mutex);
      const auto ready = [&] { return !shared_->items.empty(); };
      if (loop.deadline) shared_->cv.wait_until(lock, *loop.deadline, ready);
      else shared_->cv.wait(lock, ready);
      batch.swap(shared_->items);
    }
    for (auto& item : batch) {
      if (loop.exiting) break;
      dispatch(item, loop, handler);
    }
  }
  std::deque<loop_item::Item> left;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
    left.swap(shared_->items);
  }
  return std::nullopt;
}

} // namespace macsim::shell
