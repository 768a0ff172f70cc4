#include "WindowShell/WindowShell.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>

namespace macsim::shell {

struct Shared {
  std::mutex mutex;
  bool alive = true;
  std::uint32_t user_type = 0;
};

bool Proxy::send(std::unique_ptr<UserPayload> payload) const {
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->alive) return false;
  SDL_Event e{};
  e.type = shared_->user_type;
  e.user.data1 = payload.get();
  if (SDL_PushEvent(&e) != 1) return false;
  payload.release();
  return true;
}

namespace {

class SdlWindow final : public Window {
public:
  explicit SdlWindow(SDL_Window* w) : window_(w) {}
  ~SdlWindow() override { SDL_DestroyWindow(window_); }
  std::uint32_t id() const override { return SDL_GetWindowID(window_); }
  std::string title() const override { return SDL_GetWindowTitle(window_); }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  double scale_factor() const override {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return w > 0 ? static_cast<double>(pw) / w : 1.0;
  }
  bool is_fullscreen() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  }
  void set_borderless_fullscreen(bool on) override {
    SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  DisplayInfo current_display() const override {
    DisplayInfo info;
    info.scale_factor = scale_factor();
    const int index = SDL_GetWindowDisplayIndex(window_);
    SDL_DisplayMode mode{};
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) {
      info.refresh_millihertz = mode.refresh_rate > 0 ? static_cast<std::uint32_t>(mode.refresh_rate) * 1000 : 0;
      info.pixel_width = static_cast<std::uint32_t>(mode.w);
      info.pixel_height = static_cast<std::uint32_t>(mode.h);
    }
    return info;
  }
  std::uint32_t display_count() const override {
    const int n = SDL_GetNumVideoDisplays();
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }
  void* native_handle() const override { return window_; }

private:
  SDL_Window* window_;
};

std::uint32_t modifiers_of(SDL_Keymod m) {
  std::uint32_t out = 0;
  if (m & KMOD_SHIFT) out |= 0x4;
  if (m & KMOD_CTRL) out |= 0x20;
  if (m & KMOD_ALT) out |= 0x100;
  if (m & KMOD_GUI) out |= 0x800;
  return out;
}

class Active final : public ActiveLoop {
public:
  std::variant<std::unique_ptr<Window>, std::string> create_window(const WindowAttributes& a) override {
    int w = 1280, h = 720; // the shell's default size
    if (a.inner_size) {
      w = static_cast<int>(a.inner_size->first);
      h = static_cast<int>(a.inner_size->second);
    }
    w = std::max(w, static_cast<int>(a.min_inner_size.first));
    h = std::max(h, static_cast<int>(a.min_inner_size.second));
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (a.borderless_fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, w, h, flags);
    if (!window) return std::string(SDL_GetError());
    SDL_SetWindowMinimumSize(window, static_cast<int>(a.min_inner_size.first),
                             static_cast<int>(a.min_inner_size.second));
    return std::unique_ptr<Window>(std::make_unique<SdlWindow>(window));
  }
  void exit() override { exiting = true; }
  void set_wait_until(std::optional<Clock::time_point> d) override { deadline = d; }

  bool exiting = false;
  std::optional<Clock::time_point> deadline;
  std::uint32_t modifiers = 0;
};

void dispatch(const SDL_Event& e, std::uint32_t user_type, Active& loop, ApplicationHandler& h) {
  using namespace window_event;
  if (e.type == user_type) {
    h.user_event(loop, std::unique_ptr<UserPayload>(static_cast<UserPayload*>(e.user.data1)));
    return;
  }
  switch (e.type) {
  case SDL_WINDOWEVENT: {
    const std::uint32_t id = e.window.windowID;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: h.window_event(loop, id, CloseRequested{}); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      int pw = 0, ph = 0;
      if (SDL_Window* w = SDL_GetWindowFromID(id)) SDL_GetWindowSizeInPixels(w, &pw, &ph);
      h.window_event(loop, id, Resized{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)});
      break;
    }
    case SDL_WINDOWEVENT_MOVED: h.window_event(loop, id, Moved{}); break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: h.window_event(loop, id, Moved{}); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: h.window_event(loop, id, Focused{true}); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: h.window_event(loop, id, Focused{false}); break;
    case SDL_WINDOWEVENT_LEAVE: h.window_event(loop, id, CursorLeft{}); break;
    default: break;
    }
    break;
  }
  case SDL_MOUSEMOTION:
    h.window_event(loop, e.motion.windowID, CursorMoved{static_cast<double>(e.motion.x), static_cast<double>(e.motion.y)});
    h.device_event(loop, RawMouseMotion{static_cast<double>(e.motion.xrel), static_cast<double>(e.motion.yrel)});
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    h.window_event(loop, e.button.windowID, MouseButton{e.button.button, e.type == SDL_MOUSEBUTTONDOWN});
    break;
  case SDL_MOUSEWHEEL:
    h.window_event(loop, e.wheel.windowID, MouseWheel{e.wheel.preciseX, e.wheel.preciseY});
    break;
  case SDL_KEYDOWN:
  case SDL_KEYUP: {
    const std::uint32_t mods = modifiers_of(static_cast<SDL_Keymod>(e.key.keysym.mod));
    if (mods != loop.modifiers) {
      loop.modifiers = mods;
      h.window_event(loop, e.key.windowID, ModifiersChanged{mods});
    }
    h.window_event(loop, e.key.windowID,
                   KeyboardInput{static_cast<std::uint32_t>(e.key.keysym.scancode), e.type == SDL_KEYDOWN, e.key.repeat != 0});
    break;
  }
  default: break;
  }
}

} // namespace

EventLoop::EventLoop() : shared_(std::make_shared<Shared>()) {}

EventLoop::~EventLoop() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
  }
  // Payloads still queued belong to nobody now.
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, shared_->user_type, shared_->user_type) == 1)
    delete static_cast<UserPayload*>(e.user.data1);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::variant<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  // The process handles SIGINT and SIGTERM itself; windows are X11 windows.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string(SDL_GetError());
  const Uint32 type = SDL_RegisterEvents(1);
  if (type == static_cast<Uint32>(-1)) {
    std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return error;
  }
  std::unique_ptr<EventLoop> loop(new EventLoop());
  loop->shared_->user_type = type;
  return loop;
}

Proxy EventLoop::proxy() const { return Proxy(shared_); }

std::optional<std::string> EventLoop::run(ApplicationHandler& handler) {
  Active loop;
  handler.resumed(loop);
  while (!loop.exiting) {
    handler.about_to_wait(loop);
    if (loop.exiting) break;
    SDL_Event e;
    int got;
    if (loop.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*loop.deadline - Clock::now());
      got = SDL_WaitEventTimeout(&e, static_cast<int>(std::max<long long>(0, left.count())));
    } else {
      got = SDL_WaitEvent(&e);
      if (!got) return std::string(SDL_GetError());
    }
    if (!got) continue;
    dispatch(e, shared_->user_type, loop, handler);
    while (!loop.exiting && SDL_PollEvent(&e)) dispatch(e, shared_->user_type, loop, handler);
  }
  const std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  return std::nullopt;
}

} // namespace macsim::shell
