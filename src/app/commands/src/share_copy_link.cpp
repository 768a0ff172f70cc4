#include "commands/share_copy_link.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "lease/lease.h"
#include "shell/guards.h"
#include "webshell/app.h"
#include "webshell/plugins.h"

#include <nlohmann/json.hpp>

namespace commands {

std::variant<nlohmann::json, std::string> share_copy_link(const webshell::App& app,
                                                          std::string_view label) {
  if (auto refusal = shell::only_main_window(label)) {
    return std::move(*refusal);
  }
  const auto lease = app.state<lease::Lease>();
  if (!lease || !lease->is_held()) {
    return std::string{share_paused_text};
  }
  const auto state = app.state<core::AppState>();
  auto link = shell::engine_or_error(state.get());
  if (auto* error = std::get_if<std::string>(&link)) {
    return std::move(*error);
  }
  auto answer = std::get<std::shared_ptr<engine::Engine>>(link)->request(
      "GET", "/api/tallowfen/invite-link");
  if (auto* error = std::get_if<engine::EngineError>(&answer)) {
    return std::move(error->message);
  }
  const auto& reply = std::get<nlohmann::json>(answer);
  const auto url = reply.is_object() ? reply.find("url") : reply.end();
  if (url == reply.end() || !url->is_string()) {
    return std::string{"The engine didn't return a link."};
  }
  const auto clipboard = app.plugin<webshell::Clipboard>();
  if (!clipboard) {
    return std::string{"The clipboard isn't available."};
  }
  if (auto error = clipboard->write_text(url->get<std::string>()); !error.empty()) {
    return error;
  }
  // Copied is what the clipboard holds now, not what it was given.
  if (clipboard->read_text() != url->get<std::string>()) {
    return std::string{"The clipboard didn't take the link."};
  }
  return nlohmann::json{{"link", *url}};
}

} // namespace commands
