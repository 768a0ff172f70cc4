// The application builder: eight plugins in order, the two local schemes, the command
// router, the window and menu listeners, the set-up step; then the event loop.

#include "entry/entry.h"

#include "commands/commands.h"
#include "context/context.h"
#include "core/app_state.h"
#include "core/windows.h"
#include "host/events.h"
#include "host/router.h"
#include "indicator/commands.h"
#include "logging/logging.h"
#include "session/window_events.h"
#include "shell/run_events.h"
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

// The local content and join-window protocols are not built yet: their pages answer that.
void not_available(const webshell::App&, const std::string&, webshell::Request,
                   webshell::SchemeResponder responder) {
  webshell::Response response;
  response.status = 503;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", "default-src 'none'"},
                      {"Cache-Control", "no-store"}};
  response.body = "<!doctype html><meta charset=utf-8><title>Kestrove</title>"
                  "<p>This page is not available in this version of Kestrove.</p>";
  responder.respond(std::move(response));
}

} // namespace

std::string setup(const webshell::App& app, const StartOptions& options) {
  app.manage(std::make_shared<core::AppState>());
  app.listen(webshell::deep_link_event, [app](const std::string& payload) {
    app.run_on_main([app, payload] { core::on_open_url(app, payload); });
  });
  // The link the app was opened with: the deep-link plugin's first, else the command line's.
  std::optional<std::string> opening = options.initial_link;
  if (auto links = app.plugin<webshell::DeepLink>()) {
    if (const auto current = links->get_current(); !current.empty()) {
      opening = current.front();
    }
  }
  if (opening) {
    core::handle_deep_link(app, *opening);
  } else if (!options.background) {
    core::show_main_window(app);
  }
  return {};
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
      .register_asynchronous_uri_scheme_protocol("tfhost", not_available)
      .register_asynchronous_uri_scheme_protocol("tfjoin", not_available)
      .invoke_handler(host::command_router(indicator::invoke_handler, commands::invoke_handler))
      .on_window_event(session::on_window_event)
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
