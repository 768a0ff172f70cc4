#pragma once
// The window and event-loop shell: one event loop on the main thread that creates windows
// and calls an application handler with window events, raw device events, user events and
// an idle step. Other threads reach the loop only through a proxy.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace macsim::shell {

using Clock = std::chrono::steady_clock;

struct WindowAttributes {
  std::string title;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size; // logical points
  std::pair<std::uint32_t, std::uint32_t> min_inner_size{0, 0};       // logical points
  bool borderless_fullscreen = false;
};

// Test modes: events pushed into the window system's own queue, which the window then
// receives as ordinary events. Positions are logical points from the content's top left.
struct SyntheticMouse {
  enum Kind : std::uint8_t { moved, left_down, left_up, left_dragged } kind = moved;
  double x = 0, y = 0;
};
struct SyntheticKey {
  std::uint32_t scancode = 0; // USB HID usage
  std::uint32_t key_code = 0; // the layout's key code
  bool pressed = true;
};

struct DisplayInfo {
  std::uint32_t refresh_millihertz = 0; // 0 when unknown
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  double scale_factor = 1.0;
};

class Window {
public:
  virtual ~Window() = default;
  virtual std::uint32_t id() const = 0;
  virtual std::string title() const = 0;
  // Physical pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_borderless_fullscreen(bool on) = 0;
  virtual DisplayInfo current_display() const = 0;
  virtual std::uint32_t display_count() const = 0;
  virtual bool is_minimized() const = 0;
  virtual void minimize() = 0;
  // Where the pointer is over the window's content, in the units of cursor-moved events;
  // nothing when it is not over the window.
  virtual std::optional<std::pair<double, double>> pointer_over() const = 0;
  // False when the window system would not take the event.
  virtual bool post(const SyntheticMouse& event) = 0;
  virtual bool post(const SyntheticKey& event) = 0;
  // The platform window underneath, for the layer that draws into it.
  virtual void* native_handle() const = 0;
};

namespace window_event {
struct CloseRequested {};
struct Resized {
  std::uint32_t width, height; // physical pixels
};
struct Moved {};
struct ScaleFactorChanged {
  double scale_factor;
};
struct Focused {
  bool focused;
};
struct CursorMoved {
  double x, y; // physical pixels
};
struct CursorEntered {};
struct CursorLeft {};
struct MouseButton {
  std::uint8_t button; // 1 left, 2 middle, 3 right
  bool pressed;
};
// Line (notch) deltas in the toolkit's signs: up is positive, and so is a turn to the LEFT.
struct MouseWheel {
  double dx, dy;
};
struct KeyboardInput {
  std::uint32_t scancode; // USB HID usage
  bool pressed;
  bool repeat;
  // The layout's key code: the character the key types unshifted (letters in lower case), or
  // 0x40000000 | scancode for a key without one.
  std::uint32_t key_code = 0;
};
// One finger on a touch screen.
struct Touch {
  enum Phase : std::uint8_t { ended = 0, started = 1, moved = 2, cancelled = 3 } phase;
  double x, y;                 // physical pixels in the window
  std::optional<double> force; // normalised 0 to 1, when the device measures it
  std::uint64_t id;
};
struct ModifiersChanged {
  std::uint32_t modifiers; // Shift 0x4, Control 0x20, Alt 0x100, Super 0x800
  // Which side of each is down, in the same bits, when the system knows it.
  std::uint32_t left = 0, right = 0;
};
} // namespace window_event

using WindowEvent =
    std::variant<window_event::CloseRequested, window_event::Resized, window_event::Moved,
                 window_event::ScaleFactorChanged, window_event::Focused, window_event::CursorMoved,
                 window_event::CursorEntered, window_event::CursorLeft, window_event::MouseButton,
                 window_event::MouseWheel, window_event::KeyboardInput, window_event::ModifiersChanged,
                 window_event::Touch>;

struct RawMouseMotion {
  double dx, dy;
};

// What a user event carries; the application defines its own.
class UserPayload {
public:
  virtual ~UserPayload() = default;
};

struct Shared;

// Any thread.
class Proxy {
public:
  explicit Proxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // False when the loop has ended (the payload is dropped).
  bool send(std::unique_ptr<UserPayload> payload) const;

private:
  std::shared_ptr<Shared> shared_;
};

// The running loop, as the handler sees it (main thread only).
class ActiveLoop {
public:
  virtual ~ActiveLoop() = default;
  virtual std::variant<std::unique_ptr<Window>, std::string> create_window(const WindowAttributes& attributes) = 0;
  virtual void exit() = 0;
  // The idle wait ends at this instant at the latest; none waits for the next event.
  virtual void set_wait_until(std::optional<Clock::time_point> deadline) = 0;
};

class ApplicationHandler {
public:
  virtual ~ApplicationHandler() = default;
  virtual void resumed(ActiveLoop& loop) = 0;
  virtual void window_event(ActiveLoop& loop, std::uint32_t window_id, const WindowEvent& event) = 0;
  virtual void device_event(ActiveLoop&, const RawMouseMotion&) {}
  virtual void user_event(ActiveLoop& loop, std::unique_ptr<UserPayload> payload) = 0;
  virtual void about_to_wait(ActiveLoop&) {}
};

// Windows are made and pumped on the Metal stand-in's GL worker, which owns SDL video, so a
// CAMetalLayer can be shown in them (CAMetalLayer::macsim_showInWindow with native_handle).
class EventLoop {
public:
  // The window system's error text when there is none.
  static std::variant<std::unique_ptr<EventLoop>, std::string> create();
  ~EventLoop();
  Proxy proxy() const;
  // Until the handler calls exit; the error text when the loop fails.
  std::optional<std::string> run(ApplicationHandler& handler);

private:
  struct Impl;
  EventLoop();
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Impl> impl_;
};

} // namespace macsim::shell
