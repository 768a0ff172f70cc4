#pragma once
// The web-view application shell: an event loop on the main thread that owns the app's
// windows, serves URL schemes to their pages, carries command calls from pages to the app
// (the invoke bridge) and runs the plugins.
//
//   auto built = webshell::Builder{}
//                    .plugin(webshell::single_instance(on_second_launch))
//                    .register_asynchronous_uri_scheme_protocol("tfhost", serve)
//                    .invoke_handler(route)
//                    .setup(set_up)
//                    .build(context);
//   webshell::run(*built.value, on_run_event); // never returns

#include "webshell/context.h"
#include "webshell/types.h"
#include "webshell/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace webshell {

class App;
class Plugin;

// ---- Command calls from pages ---------------------------------------------------------------

struct Invoke {
  std::string label{};   // the calling window
  std::string command{}; // as the page sent it
  // The argument object as JSON text ("{}" when the page sent none); empty for a raw call.
  std::string args_json = "{}";
  bool raw = false; // the page sent bytes: `body` holds them, `headers` what goes with them
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
};

// Answers one call, from any thread; only the first answer counts. A call whose responder
// goes away unanswered fails.
class InvokeResponder {
public:
  struct state_t;
  explicit InvokeResponder(std::shared_ptr<state_t> state) : m_state(std::move(state)) {}

  void resolve(std::string json) const;    // one JSON value
  void resolve_raw(std::string bytes) const; // the page receives an ArrayBuffer
  void reject(std::string message) const;    // the page's promise fails with this text

private:
  std::shared_ptr<state_t> m_state;
};

using CommandHandler = std::function<void(const App&, Invoke, InvokeResponder)>;

// "Command <C> not allowed by ACL" and "Command <C> not found".
std::string acl_refusal(std::string_view command);
std::string unknown_command(std::string_view command);

// ---- URL schemes ------------------------------------------------------------------------------

// Answers one request, from any thread; only the first answer counts.
class SchemeResponder {
public:
  struct state_t;
  explicit SchemeResponder(std::shared_ptr<state_t> state) : m_state(std::move(state)) {}
  void respond(Response response) const;

private:
  std::shared_ptr<state_t> m_state;
};

// Called on the event loop with the label of the window whose page made the request.
using SchemeHandler =
    std::function<void(const App&, const std::string& label, Request, SchemeResponder)>;

// ---- Events ---------------------------------------------------------------------------------

enum class RunEventKind { ready, exit_requested, exit, reopen };

class RunEvent {
public:
  RunEventKind kind = RunEventKind::ready;
  std::optional<int> code;          // exit_requested: the code asked for, none for "last window"
  bool has_visible_windows = false; // reopen

  void prevent_exit() { m_prevented = true; }
  bool exit_prevented() const { return m_prevented; }

private:
  bool m_prevented = false;
};

using RunEventHandler = std::function<void(const App&, RunEvent&)>;

enum class WindowEventKind { resized, moved, close_requested, destroyed, focused, unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::resized;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

using WindowEventListener =
    std::function<void(const App&, const std::string& label, const WindowEvent&)>;
using MenuEventListener = std::function<void(const App&, const std::string& id)>;
// Empty on success, else the error.
using SetupHandler = std::function<std::string(const App&)>;
using EventListener = std::function<void(const std::string& payload_json)>;

namespace detail {
struct core_t;
}

// A handle to the running application; cheap to copy, usable from any thread.
class App {
public:
  explicit App(std::shared_ptr<detail::core_t> core) : m_core(std::move(core)) {}

  const Context& context() const;

  std::optional<Window> get_window(const std::string& label) const;
  std::vector<Window> windows() const;
  // Builds the window (and shows it unless asked not to); the error when the label is taken
  // or invalid, or the app is exiting.
  Result<Window> build_window(WindowOptions options) const;

  // Asks the application to exit with `code`; the run-event handler may refuse.
  void exit(int code) const;

  // Runs `work` on the event loop: queued, or at once when called there.
  void run_on_main(std::function<void()> work) const;
  // Runs `work` on the event loop and waits for it.
  void run_on_main_sync(const std::function<void()>& work) const;
  bool on_main_thread() const;

  // The shared state store: one value per type; registering a type again keeps the first.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  // App-wide events (the deep-link plugin's "deep-link://new-url", for one).
  void listen(const std::string& event, EventListener listener) const;
  void emit(const std::string& event, const std::string& payload_json) const;

  // Hands a menu item's activation to the menu-event listeners (the app's menus call it).
  void dispatch_menu_event(const std::string& id) const;

  // A plugin added to the builder, or nullptr.
  template <class P>
  std::shared_ptr<P> plugin() const {
    for (const auto& candidate : plugins()) {
      if (auto typed = std::dynamic_pointer_cast<P>(candidate)) {
        return typed;
      }
    }
    return nullptr;
  }

  const std::shared_ptr<detail::core_t>& core() const { return m_core; }

private:
  void manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  const std::vector<std::shared_ptr<Plugin>>& plugins() const;

  std::shared_ptr<detail::core_t> m_core;
};

// A plugin: set up once while the application is built, in the order plugins were added.
class Plugin {
public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Empty on success, else the error (building then fails).
  virtual std::string init(const App& app) = 0;
  // Scripts for the page world of every page of every window.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // A call "plugin:<name>|<command>" that the permission table let through.
  virtual void invoke(const App&, const std::string& command, const Invoke& /*call*/,
                      InvokeResponder responder) {
    responder.reject(unknown_command("plugin:" + name() + "|" + command));
  }
  // The application is exiting.
  virtual void on_exit(const App&) {}
  // Another launch of the program handed over its arguments (program path first).
  virtual void on_second_launch(const App&, const std::vector<std::string>& /*args*/) {}
};

class Builder {
public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, SchemeHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventListener listener);
  Builder& on_menu_event(MenuEventListener listener);
  Builder& setup(SetupHandler handler);

  // Starts the toolkit and initialises the plugins in order; the error when any fails.
  Result<App> build(Context context);

private:
  std::shared_ptr<detail::core_t> m_core;
};

// Runs the event loop on this (the main) thread. When the loop is ready the set-up runs
// once, then the handler sees `ready`. The process ends from inside with the exit code; a
// failed set-up ends it with "Failed to setup app: <error>" and status 1. SIGTERM and SIGINT
// ask the application to exit with code 0.
[[noreturn]] void run(const App& app, RunEventHandler handler);

// The program's arguments, the program path first.
std::vector<std::string> process_arguments();
// The running executable's path.
std::string executable_path();

} // namespace webshell
