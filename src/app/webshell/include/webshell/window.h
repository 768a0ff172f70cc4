#pragma once
// Windows of the app, each with one web view, known by label. Calls may come from any
// thread; the shell carries them out on the event loop and waits for them.

#include "webshell/types.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace webshell {

class Window;

enum class PageLoadEvent { started, finished };

struct WindowOptions {
  std::string label;
  std::string url; // absolute; app pages through app_url()
  std::string title;
  int width = 800; // inner size, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool transparent = false;
  bool resizable = true;
  bool decorations = true;
  bool fullscreen = false;
  std::optional<Icon> icon; // none: the context's default icon
  // Put into the page world of the top frame of every page, at document start.
  std::vector<std::string> initialization_scripts;
  // Asked before any frame navigates; false refuses the navigation.
  std::function<bool(const std::string& url)> on_navigation;
  // A page asked for a new window. The shell never opens one; the handler gets the URL.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(const Window&, PageLoadEvent, const std::string& url)> on_page_load;
  // Runs on every answer of the app's own origin to this window, before it is sent.
  std::function<void(const Request&, Response&)> on_web_resource;
};

namespace detail {
struct window_state_t;
}

class Window {
public:
  explicit Window(std::shared_ptr<detail::window_state_t> state) : m_state(std::move(state)) {}

  const std::string& label() const;
  // False once the window has been destroyed; every call then does nothing.
  bool alive() const;

  void show() const;
  void hide() const;
  void set_focus() const;
  void minimize() const;
  void unminimize() const;
  void maximize() const;
  void unmaximize() const;
  void set_fullscreen(bool on) const;
  // Maximises or restores the window and waits up to `wait` for the window manager to carry
  // it out: the state then (as asked when it has not answered in time), none when the window
  // is gone.
  std::optional<bool> set_maximized(bool on, std::chrono::milliseconds wait) const;
  // A move of the window by the pointer, as a title bar starts one: empty, or the error.
  std::string start_dragging() const;
  void set_size(int width, int height) const;
  // Asks the window to close, as its close button does.
  void close() const;
  // Destroys the window at once, without asking: no close request is raised.
  void destroy() const;
  // Shows the window kept above the others, off the task bar, without taking the focus.
  void show_above_without_focus() const;
  // The window system's id of the window (its X window id); none when the window is gone,
  // 0 when the display has no such ids.
  std::optional<std::int64_t> native_id() const;

  // None when the window is gone.
  std::optional<bool> is_visible() const;
  std::optional<bool> is_focused() const;
  std::optional<bool> is_fullscreen() const;
  std::optional<bool> is_maximized() const;
  std::optional<bool> is_minimized() const;
  std::optional<std::pair<int, int>> inner_size() const;

  std::string url() const;
  void navigate(const std::string& url) const;
  // Runs the script in the page, not waiting for it.
  void eval(const std::string& script) const;
  // Runs a function body (await allowed) and hands its settled value, as JSON text, or the
  // error to `done` on the event loop.
  void eval_with_result(const std::string& function_body,
                        std::function<void(std::optional<std::string> json,
                                           std::optional<std::string> error)>
                            done) const;

  bool operator==(const Window& other) const { return m_state == other.m_state; }

private:
  std::shared_ptr<detail::window_state_t> m_state;
};

} // namespace webshell
