// The application builder: eight plugins in order, the two local schemes, the command
// router, the window and menu listeners, the set-up step; then the event loop.

#include "entry/entry.h"

#include "commands/commands.h"
#include "context/context.h"
#include "core/app_state.h"
#include "core/protocols.h"
#include "core/windows.h"
#include "host/events.h"
#include "host/router.h"
#include "hosting/shortcuts.h"
#include "pill/commands.h"
#include "logging/logging.h"
#include "setup/setup.h"
#include "shell/run_events.h"
#include "window_events/window_events.h"
#include "webshell/plugins.h"

#include <cstdio>
#include <cstdlib>

namespace entry {
namespace {

webshell::LogOptions log_options() {
  webshell::LogOptions options;
  options.min_level = logging::Level::info;
  options.dropped_targets = {std::string{logging::platform_verifier_target}};
  options.to_stdout = true;
  options.file_name = "Kestrove.log";
  options.max_file_bytes = 40000;
  return options;
}

} // namespace

std::string setup(const webshell::App& app, const StartOptions& options) {
  return setup::setup_app(app, {options.initial_link, options.background});
}

void run() {
  const StartOptions options = read_start_options(webshell::process_arguments());
  webshell::Builder builder;
  builder.plugin(webshell::single_instance(core::on_second_launch))
      .plugin(webshell::deep_link())
      .plugin(webshell::log(log_options()))
      .plugin(webshell::autostart({"--background"}))
      .plugin(webshell::clipboard())
      .plugin(webshell::global_shortcut(host::on_shortcut))
      .plugin(webshell::opener())
      .plugin(webshell::dialog())
      .register_asynchronous_uri_scheme_protocol("tfhost", core::handle_host_request)
      .register_asynchronous_uri_scheme_protocol("tfjoin", core::handle_join_request)
      .invoke_handler(host::command_router(indicator::invoke_handler, commands::invoke_handler))
      .on_window_event(window_events::handler())
      .on_menu_event(host::on_menu_event)
      .setup([options](const webshell::App& app) { return setup(app, options); });
  auto built = builder.build(context::make_context());
  if (!built) {
    std::fprintf(stderr, "error while building Kestrove: %s\n", built.error.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
  }
  webshell::run(*built.value, shell::on_run_event);
}

} // namespace entry
