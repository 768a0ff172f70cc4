#include "hosting/actions.h"

#include "notice.h"
#include "share_link.h"

#include "engine/engine.h"
#include "lease/lease.h"
#include "shell/shell.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <future>

namespace host {
namespace detail {
namespace {

using nlohmann::json;

constexpr const char* title_failed = "Couldn't copy your share link";

const std::string* text_at(const json& object, const char* key) {
  const auto it = object.find(key); // end() for a non-object
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool non_empty_text(const json& object, const char* key) {
  const auto* text = text_at(object, key);
  return text && !text->empty();
}

// A guest reach that counts: "pc", "lan" or "wan".
std::optional<std::string> reach_of(const json& object) {
  const auto* text = text_at(object, "webrtc_allowed");
  if (text && (*text == "pc" || *text == "lan" || *text == "wan")) {
    return *text;
  }
  return std::nullopt;
}

// How far guests may reach this computer: some engine builds nest the configuration.
std::string guest_reach(const ShareLinkAnswers& answers) {
  const auto nested = answers.config.find("config");
  if (nested != answers.config.end()) {
    if (auto reach = reach_of(*nested)) {
      return *reach;
    }
  }
  if (auto reach = reach_of(answers.config)) {
    return *reach;
  }
  return reach_of(answers.invites).value_or("lan");
}

json answer_of(const engine::Engine& link, const char* path) {
  auto answer = link.request("GET", path);
  auto* value = std::get_if<json>(&answer);
  return value ? std::move(*value) : json();
}

} // namespace

std::optional<std::string> share_link_refusal(bool lease_held, bool hosting,
                                              const ShareLinkAnswers& answers) {
  if (!lease_held) {
    return "This app isn't linked to the engine, so nothing can be shared";
  }
  if (!hosting) {
    return "Hosting is off. Turn hosting on first";
  }
  const auto reach = guest_reach(answers);
  if (const auto running = reach_of(answers.invites); running && *running != reach) {
    return "Guest access was changed. Restart the engine first";
  }
  if (reach == "pc") {
    return "Guest access is limited to this PC. Change it in Network settings";
  }
  if (const auto* policy = text_at(answers.invites, "invite_link_policy");
      policy && *policy == "runtime_reach") {
    const auto available = answers.invites.find("invite_link_available");
    if (available != answers.invites.end() && available->is_boolean() && available->get<bool>()) {
      return std::nullopt;
    }
    return "No shareable guest address. Check remote access in Network settings";
  }
  const auto* state = text_at(answers.link, "state");
  const bool online = state && *state == "online" && non_empty_text(answers.link, "public_url");
  if (reach == "lan") {
    return online ? "Internet guest links are off. Allow internet guests in Network settings"
                  : "This engine needs an update for private-network share links";
  }
  if (online || non_empty_text(answers.invites, "suggested_host")) {
    return std::nullopt;
  }
  return "Remote access isn't connected. Check Network settings";
}

} // namespace detail

void copy_share_link(const webshell::App& app) {
  using detail::notice;
  const auto link = detail::engine_link(app);
  if (!link) {
    notice(app, detail::title_failed, "Kestrove's engine isn't running.");
    return;
  }
  const auto lease = app.state<lease::Lease>();
  const auto shell = app.state<shell::Shell>();
  const bool lease_held = lease && lease->is_held();
  const bool hosting = shell && shell->hosting_enabled.load();

  // The three answers are asked for together.
  detail::ShareLinkAnswers answers;
  auto invites = webshell::runtime::spawn_blocking(
      [&] { answers.invites = detail::answer_of(*link, "/api/webrtc/invites"); });
  auto link_state = webshell::runtime::spawn_blocking(
      [&] { answers.link = detail::answer_of(*link, "/api/tallowfen/link"); });
  answers.config = detail::answer_of(*link, "/api/config");
  invites.wait();
  link_state.wait();

  if (const auto refusal = detail::share_link_refusal(lease_held, hosting, answers)) {
    notice(app, detail::title_failed, *refusal + ".");
    return;
  }
  const auto answer = link->request("GET", "/api/tallowfen/invite-link");
  if (const auto* error = std::get_if<engine::EngineError>(&answer)) {
    notice(app, detail::title_failed, error->message + ".");
    return;
  }
  const auto* url = detail::text_at(std::get<nlohmann::json>(answer), "url");
  if (!url || url->empty()) {
    notice(app, detail::title_failed, "The engine didn't return a link.");
    return;
  }
  const auto clipboard = app.plugin<webshell::Clipboard>();
  const auto error = clipboard ? clipboard->write_text(*url) : "the clipboard isn't available";
  if (!error.empty()) {
    notice(app, detail::title_failed, error + ".");
    return;
  }
  notice(app, "Share link copied", "Friends will ask to join. You decide who gets in.");
}

} // namespace host
