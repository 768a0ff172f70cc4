#include "account/recovery.h"

#include "client.h"
#include "core/helpers.h"
#include "shell/account_ids.h"
#include "shell/downloads.h"
#include "shell/guards.h"
#include "shell/push.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace account {
namespace {

using nlohmann::json;

template <typename T> json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

} // namespace

json recovery_report(const cloud::SessionResponse& session) {
  json removed = json::array();
  for (const auto& device : session.removed_devices) {
    removed.push_back(
        {{"key", device.key}, {"name", core::trim_white_space(device.name).empty() ? "Device" : device.name}});
  }
  json friends = json::array();
  for (const auto& person : session.recent_friends) {
    friends.push_back({{"id", person.id},
                       {"name", person.name},
                       {"since", person.since},
                       {"permissions", cloud::permissions_json(person.permissions)},
                       {"permissions_changed_at", optional_json(person.permissions_changed_at)}});
  }
  json computers = json::array();
  for (const auto& computer : session.recent_computers) {
    computers.push_back(
        {{"id", computer.id}, {"name", computer.name}, {"enrolled_at", computer.enrolled_at}});
  }
  json reset = json::array();
  for (const auto& person : session.approval_reset) {
    reset.push_back({{"id", person.id}, {"name", person.name}});
  }
  json invites = json::array();
  for (const auto& invite : session.cancelled_invites) {
    invites.push_back({{"id", invite.id},
                       {"to", {{"id", invite.to.id}, {"name", invite.to.name}}},
                       {"place", optional_json(invite.place)}});
  }
  return {{"recovery_codes_left", optional_json(session.recovery_codes_left)},
          {"removed_devices", std::move(removed)},
          {"recent_friends", std::move(friends)},
          {"recent_computers", std::move(computers)},
          {"approval_reset", std::move(reset)},
          {"cancelled_invites", std::move(invites)}};
}

Answer recovery_sign_in(const webshell::App& app, std::string_view label,
                        std::string_view typed_account, std::string_view code) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  auto& cloud = *std::get<0>(client);
  const auto id = shell::typed_account_id(typed_account);
  if (!id) {
    return std::string{"Your Kestrove ID has 6 digits."};
  }
  // Case, dashes and inner spaces are the cloud's to judge.
  const auto typed_code = core::trim_white_space(code);
  if (typed_code.empty()) {
    return std::string{"Enter one of your recovery codes."};
  }
  cloud.fetch_info();
  if (!cloud.has_feature("recovery_codes")) {
    return std::string{"This Kestrove Cloud doesn't take recovery codes yet."};
  }
  cloud.forget_session(false);
  cloud::Cloud::SignInMode mode;
  mode.kind = cloud::Cloud::SignInMode::Kind::recover;
  mode.account = "#" + *id;
  mode.code = std::string{typed_code};
  auto outcome = cloud.sign_in_direct(mode);
  if (const auto* error = std::get_if<cloud::CloudError>(&outcome)) {
    return error->message;
  }
  cloud.notify_session_change();
  shell::push_state(app);
  return recovery_report(std::get<cloud::SessionResponse>(outcome));
}

std::string recovery_codes_text(std::string_view account_id, const std::vector<std::string>& codes) {
  std::string text = "Kestrove recovery codes for #" + std::string{account_id} + "\n" +
                     "Each code works once. Keep them somewhere safe.\n\n";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    text += (i == 0 ? "" : "\n") + codes[i];
  }
  return text + "\n";
}

Answer recovery_codes_save(const webshell::App& app, std::string_view label,
                           const std::vector<std::string>& codes) {
  if (auto refusal = shell::only_main_window(label)) {
    return std::move(*refusal);
  }
  const auto id = shell::require_signed_in(app.state<cloud::Cloud>().get());
  if (!id) {
    return std::string{shell::not_signed_in_text};
  }
  // The codes live on in that file only.
  auto saved = shell::save_to_downloads(app, "kestrove-recovery-codes-" + *id + ".txt",
                                        recovery_codes_text(*id, codes));
  if (auto* error = std::get_if<std::string>(&saved)) {
    return std::move(*error);
  }
  return std::get<json>(std::move(saved));
}

} // namespace account
