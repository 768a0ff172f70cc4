// Single instance: the application identifier on the session bus (a GApplication). A second
// launch forwards its command line there and ends.

#include "core.h"
#include "webshell/plugins.h"

#include <cstdio>
#include <cstdlib>

namespace webshell {
namespace {

class single_instance_t final : public Plugin {
public:
  explicit single_instance_t(SecondLaunchHandler handler) : m_handler(std::move(handler)) {}
  ~single_instance_t() override {
    if (m_application != nullptr) {
      g_object_unref(m_application);
    }
  }

  std::string name() const override { return "single-instance"; }

  std::string init(const App& app) override {
    m_core = app.core();
    m_application =
        g_application_new(app.context().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* error = nullptr;
    if (!g_application_register(m_application, nullptr, &error)) {
      // No session bus: this launch is the only one that can be found.
      std::fprintf(stderr, "single instance: %s\n", error != nullptr ? error->message : "?");
      if (error != nullptr) {
        g_error_free(error);
      }
      return {};
    }
    if (g_application_get_is_remote(m_application)) {
      auto args = process_arguments();
      std::vector<char*> argv;
      for (auto& arg : args) {
        argv.push_back(arg.data());
      }
      argv.push_back(nullptr);
      const int status =
          g_application_run(m_application, static_cast<int>(args.size()), argv.data());
      std::fflush(stdout);
      std::exit(status);
    }
    g_signal_connect(m_application, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
    return {};
  }

private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<single_instance_t*>(data);
    auto core = self->m_core.lock();
    if (!core || !g_application_command_line_get_is_remote(line)) {
      return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(line);
    const App app = core->app();
    if (self->m_handler) {
      self->m_handler(app, args, cwd != nullptr ? cwd : "");
    }
    for (const auto& plugin : core->plugins) {
      plugin->on_second_launch(app, args);
    }
    return 0;
  }

  // A launcher activated the running app (the dock icon's counterpart).
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<single_instance_t*>(data);
    auto core = self->m_core.lock();
    if (!core) {
      return;
    }
    RunEvent event;
    event.kind = RunEventKind::reopen;
    for (const auto& window : core->app().windows()) {
      event.has_visible_windows = event.has_visible_windows || window.is_visible().value_or(false);
    }
    detail::dispatch_run_event(core, event);
  }

  SecondLaunchHandler m_handler;
  std::weak_ptr<detail::core_t> m_core;
  GApplication* m_application = nullptr;
};

} // namespace

std::shared_ptr<Plugin> single_instance(SecondLaunchHandler handler) {
  return std::make_shared<single_instance_t>(std::move(handler));
}

} // namespace webshell
