#pragma once
// The shell's private state: the application core and its windows. Only the shell's own
// sources include this (it brings in GTK).

#include "logging/logging.h"
#include "webshell/app.h"

#include <WebKit/WebKit.h>
#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace webshell::detail {

struct window_state_t : std::enable_shared_from_this<window_state_t> {
  std::weak_ptr<core_t> core;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  std::unique_ptr<WKWebView> view;
  bool destroyed = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool placed = false;
  unsigned state_flags = 0; // GdkWindowState
};

struct core_t : std::enable_shared_from_this<core_t> {
  Context context;
  std::thread::id main_thread;
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::map<std::string, SchemeHandler> schemes;
  CommandHandler command_handler;
  std::vector<WindowEventListener> window_listeners;
  std::vector<MenuEventListener> menu_listeners;
  SetupHandler setup;
  RunEventHandler run_handler;
  bool built = false;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<window_state_t>> windows;

  mutable std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  mutable std::mutex listeners_mutex;
  std::multimap<std::string, EventListener> listeners;

  GMainLoop* loop = nullptr;
  bool exiting = false;
  int exit_code = 0;

  App app() { return App{shared_from_this()}; }

  // GTK objects go on the event loop's thread: a last reference dropped on another one (a task
  // that outlived the app, perhaps while the process exits) hands the windows and plugins there.
  ~core_t();
};

// The shell's own log records.
void log(logging::Level level, const std::string& message);

// Runs on the event loop: at once when called there, else queued.
void on_main(std::function<void()> work);

// window.cpp
Result<Window> build_window(const std::shared_ptr<core_t>& core, WindowOptions options);
void destroy_all_windows(core_t& core);

// app.cpp (main thread)
void request_exit(const std::shared_ptr<core_t>& core, std::optional<int> code);
void dispatch_run_event(const std::shared_ptr<core_t>& core, RunEvent& event);
void dispatch_window_event(const std::shared_ptr<core_t>& core, const std::string& label,
                           const WindowEvent& event);

// bridge.cpp: the invoke bridge of one window (its scripts and message handler).
void add_bridge(WKWebViewConfiguration& configuration, const std::shared_ptr<core_t>& core,
                const std::string& label);

// schemes.cpp: the app's own pages and the app's schemes for one window.
void add_schemes(WKWebViewConfiguration& configuration, const std::shared_ptr<core_t>& core,
                 const std::string& label);

} // namespace webshell::detail
