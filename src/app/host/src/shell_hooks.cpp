#include "host/shell_hooks.h"

#include "engine/engine.h"
#include "string_at.h"

#include <nlohmann/json.hpp>

#include <variant>

namespace host {
namespace {

// Presence is reported at least this often while the engine runs.
constexpr std::int64_t presence_interval_s = 240;

// Claims this computer for this device once the engine vouched for the device's key with the
// cloud's nonce; a step that fails ends the claim until the next link poll.
void claim_device(const ShellHooks& hooks, engine::Engine& link) {
  if (!hooks.claim_nonce || !hooks.claim_computer || !link.info().has_feature("link_attest_device")) {
    return;
  }
  const auto key = call_hook(hooks.unclaimed_device_key).value_or(std::nullopt);
  if (!key) {
    return;
  }
  const auto nonce = hooks.claim_nonce();
  if (!nonce) {
    return;
  }
  const nlohmann::json body{{"device_key", *key}, {"nonce", *nonce}};
  const auto answer = link.request("POST", "/api/tallowfen/link/attest-device", &body);
  const auto* attested = std::get_if<nlohmann::json>(&answer);
  const auto* computer = attested ? string_at(*attested, "computer") : nullptr;
  const auto* signature = attested ? string_at(*attested, "signature") : nullptr;
  if (computer == nullptr || signature == nullptr) {
    return;
  }
  hooks.claim_computer(*computer, *nonce, *signature);
}

} // namespace

bool is_link_refusal(const std::string& state) {
  return state == "rejected" || state == "not_enrolled";
}

LinkInfo read_link_reply(const nlohmann::json& reply, const LinkInfo& previous,
                         bool update_feature) {
  LinkInfo info = previous;
  const auto* state = string_at(reply, "state");
  info.state = state ? *state : std::string{};
  const auto* host = string_at(reply, "host");
  if (host && !host->empty()) {
    info.engine_cloud_id = *host;
  } else if (info.state == "disabled" || info.state == "rejected" || info.state == "not_enrolled") {
    info.engine_cloud_id.reset();
  }
  const auto update = reply.find("update_required");
  info.update_required =
      update_feature && update != reply.end() && update->is_boolean() && update->get<bool>();
  return info;
}

void indicator_tick(const ShellHooks& hooks, engine::Engine& link,
                    const RecordingStatus& recording) {
  call_hook(hooks.set_recording, recording);
  if (hooks.set_drawing && call_hook(hooks.indicator_window).value_or(false)) {
    auto answer = link.request("GET", "/api/tallowfen/coach");
    const auto* drawing = std::get_if<nlohmann::json>(&answer);
    hooks.set_drawing(drawing ? std::optional<nlohmann::json>{*drawing} : std::nullopt);
  }
}

void shell_tick(const ShellHooks& hooks, engine::Engine& link, const nlohmann::json& guests,
                std::uint64_t guests_rev, bool hosting, std::uint64_t hosting_rev) {
  const bool was_hosting = call_hook(hooks.hosting_enabled).value_or(hosting);
  call_hook(hooks.store_engine_status, guests, guests_rev, hosting, hosting_rev);

  if (hooks.platform && hooks.set_platform && !hooks.platform()) {
    auto answer = link.request("GET", "/api/config");
    if (const auto* config = std::get_if<nlohmann::json>(&answer); config && config->is_object()) {
      if (const auto* platform = string_at(*config, "platform")) {
        hooks.set_platform(*platform);
      }
    }
  }
  // The engine's name for this computer, as its link last read it: a name changed there (it
  // takes an engine restart, and a new link) shows without restarting the app.
  if (const auto& name = link.info().pc_name;
      name && hooks.computer_name && hooks.set_computer_name && hooks.computer_name() != name) {
    hooks.set_computer_name(name);
  }

  const auto age = call_hook(hooks.presence_age_s).value_or(std::nullopt);
  const bool presence_due = !age || *age >= presence_interval_s || was_hosting != hosting;
  if (presence_due && hooks.link_info && hooks.set_link_info) {
    auto answer = link.request("GET", "/api/tallowfen/link");
    if (const auto* reply = std::get_if<nlohmann::json>(&answer); reply && reply->is_object()) {
      const auto before = hooks.link_info();
      const auto after =
          read_link_reply(*reply, before, link.info().has_feature("link_update_required"));
      hooks.set_link_info(after);
      if (is_link_refusal(after.state) && after.state != before.state && hooks.enroll_this_pc) {
        start_enroll_retry(hooks.enroll_this_pc, hooks.enroll_this_pc(), hooks.retry_clock);
      }
    }
    claim_device(hooks, link);
  }
  call_hook(hooks.report_presence, false);
  call_hook(hooks.push_state);
}

} // namespace host
