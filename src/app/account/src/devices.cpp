#include "account/devices.h"

#include "account/ids.h"
#include "client.h"
#include "link_proto/cloud.h"
#include "shell/account_sections.h"

#include <nlohmann/json.hpp>

namespace account {
namespace {

using nlohmann::json;

constexpr const char* name_refused_text = "Names are 1\u201332 characters.";

} // namespace

Answer devices_list(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  const auto reply = std::get<0>(client)->send("GET", "/devices", std::nullopt);
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  return json{{"devices", shell::device_list(json::parse(std::get<std::string>(reply), nullptr, false))}};
}

Answer device_rename(const webshell::App& app, std::string_view label, std::string_view key,
                     std::string_view name) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  const auto cleaned = link_proto::cloud::clean_name(name);
  if (!cleaned) {
    return std::string{name_refused_text};
  }
  if (auto malformed = check_cloud_id(key)) {
    return std::move(malformed->message);
  }
  return detail::null_or_message(std::get<0>(client)->send(
      "PATCH", "/devices/" + cloud::path_segment(key), json{{"name", *cleaned}}.dump()));
}

Answer device_revoke(const webshell::App& app, std::string_view label, std::string_view key) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  if (auto malformed = check_cloud_id(key)) {
    return std::move(malformed->message);
  }
  auto& cloud = *std::get<0>(client);
  // The cloud refuses this device's own key; the app leaves that to it.
  const auto reply =
      cloud.prove("DELETE", "/devices/" + cloud::path_segment(key), "{}", "remove-device");
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  cloud.edit_account([&](cloud::AccountSnapshot& account) {
    auto devices = json::parse(account.devices_json, nullptr, false);
    if (!devices.is_array()) {
      return;
    }
    json kept = json::array();
    for (auto& device : devices) {
      const auto found = device.is_object() ? device.find("public_key") : device.end();
      if (found == device.end() || !found->is_string() || found->get<std::string>() != key) {
        kept.push_back(std::move(device));
      }
    }
    account.devices_json = kept.dump();
  });
  return json(nullptr);
}

Answer session_revoke(const webshell::App& app, std::string_view label, std::string_view id) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  if (auto malformed = check_cloud_id(id)) {
    return std::move(malformed->message);
  }
  return detail::null_or_message(
      std::get<0>(client)->send("DELETE", "/sessions/" + cloud::path_segment(id), std::nullopt));
}

} // namespace account
