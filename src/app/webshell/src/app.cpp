// The application core: building, the event loop, run events, the state store, app events.

#include "core.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <unistd.h>

namespace webshell {
namespace detail {

void log(logging::Level level, const std::string& message) {
  logging::write(level, "webshell", message);
}

void on_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  const auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  const auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (g_main_context_is_owner(g_main_context_default())) {
    run(job);
    drop(job);
    return;
  }
  // Queued, never run here: another thread may take a loop that nobody owns at this moment,
  // and work such as a modal box would then run on the wrong thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run, job, drop);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void dispatch_run_event(const std::shared_ptr<core_t>& core, RunEvent& event) {
  if (core->run_handler) {
    core->run_handler(core->app(), event);
  }
}

void dispatch_window_event(const std::shared_ptr<core_t>& core, const std::string& label,
                           const WindowEvent& event) {
  const App app = core->app();
  for (const auto& listener : core->window_listeners) {
    listener(app, label, event);
  }
}

namespace {

void finish_exit(const std::shared_ptr<core_t>& core, int code) {
  core->exiting = true;
  core->exit_code = code;
  RunEvent exit_event;
  exit_event.kind = RunEventKind::exit;
  exit_event.code = code;
  dispatch_run_event(core, exit_event);
  const App app = core->app();
  for (const auto& plugin : core->plugins) {
    plugin->on_exit(app);
  }
  destroy_all_windows(*core);
  if (core->loop != nullptr) {
    g_main_loop_quit(core->loop);
  }
}

} // namespace

void request_exit(const std::shared_ptr<core_t>& core, std::optional<int> code) {
  if (core->exiting) {
    return;
  }
  RunEvent event;
  event.kind = RunEventKind::exit_requested;
  event.code = code;
  dispatch_run_event(core, event);
  if (event.exit_prevented() || core->exiting) {
    return;
  }
  finish_exit(core, code.value_or(0));
}

} // namespace detail

using detail::core_t;

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string{command} + " not allowed by ACL";
}

std::string unknown_command(std::string_view command) {
  return "Command " + std::string{command} + " not found";
}

// ---- App ----------------------------------------------------------------------------------------

const Context& App::context() const {
  return m_core->context;
}

std::optional<Window> App::get_window(const std::string& label) const {
  std::lock_guard lock(m_core->windows_mutex);
  const auto found = m_core->windows.find(label);
  if (found == m_core->windows.end()) {
    return std::nullopt;
  }
  return Window{found->second};
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(m_core->windows_mutex);
  std::vector<Window> result;
  for (const auto& [label, state] : m_core->windows) {
    result.emplace_back(state);
  }
  return result;
}

Result<Window> App::build_window(WindowOptions options) const {
  Result<Window> result;
  run_on_main_sync([&] { result = detail::build_window(m_core, std::move(options)); });
  return result;
}

void App::exit(int code) const {
  auto core = m_core;
  detail::on_main([core, code] { detail::request_exit(core, code); });
}

void App::run_on_main(std::function<void()> work) const {
  detail::on_main(std::move(work));
}

bool App::on_main_thread() const {
  return std::this_thread::get_id() == m_core->main_thread;
}

void App::run_on_main_sync(const std::function<void()>& work) const {
  if (on_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  detail::on_main([&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(m_core->state_mutex);
  m_core->states.emplace(type, std::move(value)); // a type registered again keeps its first value
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(m_core->state_mutex);
  const auto found = m_core->states.find(type);
  return found == m_core->states.end() ? nullptr : found->second;
}

void App::listen(const std::string& event, EventListener listener) const {
  std::lock_guard lock(m_core->listeners_mutex);
  m_core->listeners.emplace(event, std::move(listener));
}

void App::emit(const std::string& event, const std::string& payload_json) const {
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(m_core->listeners_mutex);
    const auto [first, last] = m_core->listeners.equal_range(event);
    for (auto it = first; it != last; ++it) {
      targets.push_back(it->second);
    }
  }
  for (const auto& listener : targets) {
    listener(payload_json);
  }
}

void App::dispatch_menu_event(const std::string& id) const {
  auto core = m_core;
  detail::on_main([core, id] {
    const App app = core->app();
    for (const auto& listener : core->menu_listeners) {
      listener(app, id);
    }
  });
}

const std::vector<std::shared_ptr<Plugin>>& App::plugins() const {
  return m_core->plugins;
}

// ---- Builder -------------------------------------------------------------------------------------

core_t::~core_t() {
  if (main_thread == std::thread::id{} || std::this_thread::get_id() == main_thread) {
    return;
  }
  struct leftovers_t {
    std::map<std::string, std::shared_ptr<window_state_t>> windows;
    std::vector<std::shared_ptr<Plugin>> plugins;
  };
  // Destroyed when the loop runs the idle call; kept until the process ends when it no longer
  // runs.
  auto* left = new leftovers_t{std::move(windows), std::move(plugins)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, left,
      [](gpointer data) { delete static_cast<leftovers_t*>(data); });
}

Builder::Builder() : m_core(std::make_shared<core_t>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  m_core->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::register_asynchronous_uri_scheme_protocol(std::string scheme,
                                                            SchemeHandler handler) {
  m_core->schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_core->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  m_core->window_listeners.push_back(std::move(listener));
  return *this;
}

Builder& Builder::on_menu_event(MenuEventListener listener) {
  m_core->menu_listeners.push_back(std::move(listener));
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  m_core->setup = std::move(handler);
  return *this;
}

Result<App> Builder::build(Context context) {
  auto core = m_core;
  if (core->built) {
    return Result<App>::fail("the application was built already");
  }
  core->built = true;
  core->context = std::move(context);
  core->main_thread = std::this_thread::get_id();
  if (core->context.identifier.empty() || !g_application_id_is_valid(core->context.identifier.c_str())) {
    return Result<App>::fail("the application identifier \"" + core->context.identifier +
                             "\" is not a valid identifier");
  }
  g_set_prgname(core->context.identifier.c_str());
  g_set_application_name(core->context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return Result<App>::fail("cannot open the display");
  }
  const App app{core};
  for (const auto& plugin : core->plugins) {
    const std::string error = plugin->init(app);
    if (!error.empty()) {
      return Result<App>::fail("plugin " + plugin->name() + ": " + error);
    }
  }
  return Result<App>::ok(app);
}

// ---- Event loop -----------------------------------------------------------------------------------

void run(const App& app, RunEventHandler handler) {
  auto core = app.core();
  core->run_handler = std::move(handler);
  core->loop = g_main_loop_new(nullptr, FALSE);

  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          auto* owner = static_cast<core_t*>(data);
          detail::request_exit(owner->shared_from_this(), 0);
          return G_SOURCE_CONTINUE;
        },
        core.get());
  }

  // Queued, not run here: the set-up belongs inside the running loop.
  auto* start = new std::function<void()>([core] {
    if (core->setup) {
      const std::string error = core->setup(core->app());
      if (!error.empty()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
        std::fflush(stderr);
        std::exit(EXIT_FAILURE);
      }
    }
    RunEvent ready;
    ready.kind = RunEventKind::ready;
    detail::dispatch_run_event(core, ready);
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });

  g_main_loop_run(core->loop);
  std::fflush(stdout);
  std::exit(core->exit_code);
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    args.push_back(current);
  }
  return args;
}

std::string executable_path() {
  char buffer[4096];
  const auto length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string{};
}

} // namespace webshell

// GTK, GLib, fontconfig and WebKit keep process-lifetime allocations that the leak checker
// of sanitizer builds would report at exit.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk\n"
         "leak:libgdk_pixbuf\n"
         "leak:libX11.so\n"
         "leak:libepoxy.so\n"
         "leak:libEGL\n"
         "leak:libdbus-1.so\n"
         "leak:libsoup-3.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
