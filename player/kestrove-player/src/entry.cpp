#include "entry.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <WindowShell/WindowShell.h>
#include <WindowShell/display_loss.h>

#include "kp_app/identity.h"
#include "kp_app/mediacaps.h"
#include "kp_app/session.h"
#include "kp_app/status.h"
#include "kp_window/app.h"
#include "kp_window/tools_hooks.h"
#include "live_connector.h"
#include "signals.h"
#include "stdin_reader.h"
#include "window_status.h"

namespace kestrove_player {

namespace {

namespace shell = macsim::shell;

constexpr const char* idle_title = "Kestrove Player \xE2\x80\x94 Open Kestrove to play.";

void write_stdout(std::string_view text) { status::stdout_sink().line(text); }

void write_stderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string lost_display_text(const std::string& display) {
  return "The connection to the X display " + (display.empty() ? std::string("(unknown)") : display) + " was lost";
}

// No status names a lost window system: it ends the run as an internal failure. The idle
// window writes no status lines, so it only tells standard error.
void end_runs_on_display_loss(bool status_lines) {
  shell::set_display_lost_handler([status_lines](const std::string& display) {
    const std::string text = lost_display_text(display);
    write_stderr("kestrove-player: " + text + "\n");
    return status_lines ? status::end_abruptly(status::internal, text) : int{status::internal};
  });
}

// The event loop with the App until it ends; the App's exit code, or 1 when it fails.
int run_window(shell::EventLoop& loop, window::App& app) {
  if (auto error = loop.run(app)) {
    write_stderr("kestrove-player: event loop failed: " + *error + "\n");
    return 1;
  }
  return app.exit_code();
}

int idle_window() {
  auto created = shell::EventLoop::create();
  if (auto* error = std::get_if<std::string>(&created)) {
    write_stderr("kestrove-player: no window system: " + *error + "\n");
    return 1;
  }
  auto& loop = *std::get<std::unique_ptr<shell::EventLoop>>(created);
  end_runs_on_display_loss(false);
  window::App app({idle_title, std::nullopt, false}, nullptr, std::nullopt);
  return run_window(loop, app);
}

int identity_command(const std::string& dir) {
  auto result = identity::use_directory(dir);
  if (const auto* error = std::get_if<identity::Error>(&result)) {
    status::emit_error(status::stdout_sink(), status::identity, error->message);
    return status::identity;
  }
  const auto& id = std::get<identity::Identity>(result);
  identity::emit_identity(status::stdout_sink(), id, id.created);
  return 0;
}

void session_thread(options::Options options, identity::Identity identity, std::string cert_pem,
                    std::shared_ptr<window::VideoSurface> surface, shell::Proxy proxy,
                    session::Receiver receiver, session::Sender sender) {
  auto sink = std::make_shared<WindowStatus>(proxy);
  int code;
  {
    live::LiveConnector connector(options, std::move(identity), std::move(cert_pem), surface, sink);
    session::Session session{options, sink};
    code = session.run(connector, receiver, sender);
  }
  surface->post(window::ui_event::Exit{code});
}

} // namespace

int stream_command(options::Options options) {
  auto loaded = identity::use_directory(options.identity_dir);
  if (const auto* error = std::get_if<identity::Error>(&loaded)) {
    status::emit_error(status::stdout_sink(), status::identity, error->message);
    return status::identity;
  }
  identity::Identity id = std::get<identity::Identity>(std::move(loaded));
  if (id.created) identity::emit_identity(status::stdout_sink(), id, true);

  auto cert = identity::read_optional(options.server_cert);
  const auto* cert_text = std::get_if<std::string>(&cert);
  if (!cert_text || !identity::strict_pem_certificate(*cert_text)) {
    status::emit_error(status::stdout_sink(), status::identity,
                       "Unable to read the host certificate (PEM) from " + options.server_cert);
    return status::identity;
  }
  std::string cert_pem = *cert_text;

  auto [sender, receiver] = channel::make<session::Input>();
  signals::start_watcher(sender);
  if (options.control_stdin) stdin_reader::start(sender);

  window::WindowSpec window_setup;
  window_setup.title = options.name + " \xE2\x80\x94 Kestrove";
  if (options.width != 0 && options.height != 0)
    window_setup.size = {static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height)};
  window_setup.full_screen = options.window_mode != options::WindowMode::windowed;
  auto surface = window::VideoSurface::create();

  auto created = shell::EventLoop::create();
  if (auto* error = std::get_if<std::string>(&created)) {
    write_stderr("kestrove-player: no window system: " + *error + "\n");
    surface->mark_failed();
    return 1;
  }
  auto& loop = *std::get<std::unique_ptr<shell::EventLoop>>(created);
  end_runs_on_display_loss(true);
  surface->set_proxy(loop.proxy());
  const shell::Proxy status_proxy = loop.proxy();

  const options::Options& session_options = options;
  try {
    std::thread([options = session_options, id = std::move(id), cert_pem = std::move(cert_pem), surface,
                 status_proxy, receiver = std::move(receiver), sender]() mutable {
      pthread_setname_np(pthread_self(), "session");
      session_thread(std::move(options), std::move(id), std::move(cert_pem), surface, status_proxy,
                     std::move(receiver), sender);
    }).detach();
  } catch (const std::system_error& e) {
    status::emit_error(status::stdout_sink(), status::internal,
                       std::string("Unable to start the session thread: ") + e.what());
    return status::internal;
  }

  window::App app(std::move(window_setup), surface, sender,
                  window::tools_setup(options, std::filesystem::path(options.identity_dir)));
  return run_window(loop, app);
}

int run_program(const std::vector<std::string>& arguments) {
  options::Outcome outcome = options::parse(arguments);
  if (const auto* error = std::get_if<options::ParseError>(&outcome)) {
    status::emit_error(status::stdout_sink(), status::bad_args, error->message);
    const bool exempt = !arguments.empty() && (arguments[0] == "identity" || arguments[0] == "capabilities");
    if (!exempt) write_stderr(std::string(options::help_text()));
    return status::bad_args;
  }
  if (std::holds_alternative<options::HelpRequested>(outcome)) {
    write_stdout(options::help_text());
    return 0;
  }
  if (std::holds_alternative<options::VersionRequested>(outcome)) {
    write_stdout(std::string(options::version_text) + "\n");
    return 0;
  }
  options::Options& o = std::get<options::Options>(outcome);
  switch (o.command) {
  case options::Command::none: return idle_window();
  case options::Command::stream: return stream_command(std::move(o));
  case options::Command::identity: return identity_command(o.identity_dir);
  case options::Command::capabilities: return mediacaps::print_capabilities();
  }
  return status::internal;
}

} // namespace kestrove_player
