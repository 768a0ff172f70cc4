#include "account/overview.h"

#include "account/entries.h"
#include "client.h"
#include "shell/account_ids.h"
#include "shell/downloads.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

namespace account {
namespace {

using nlohmann::json;
using Reply = std::variant<std::string, cloud::CloudError>;

// The three overview requests, each answered on its own worker; whoever waits learns of the
// first failure at once, while the others may still be running.
struct overview_wait_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::optional<json>, 3> answers;
  std::optional<cloud::CloudError> failure;
  int done = 0;
};

json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

json entries(const json& reply, const char* list, json (*entry)(const json&)) {
  json out = json::array();
  const auto found = reply.is_object() ? reply.find(list) : reply.end();
  if (found == reply.end() || !found->is_array()) {
    return out;
  }
  for (const auto& item : *found) {
    out.push_back(entry(item));
  }
  return out;
}

json array_or_empty(const json& reply, const char* name) {
  const auto found = reply.is_object() ? reply.find(name) : reply.end();
  return found != reply.end() && found->is_array() ? *found : json::array();
}

json member_or_null(const json& reply, const char* name) {
  const auto found = reply.is_object() ? reply.find(name) : reply.end();
  return found != reply.end() ? *found : json(nullptr);
}

// The reply's JSON, or the error's message for the page.
std::variant<json, std::string> answered(const Reply& reply) {
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  return parsed(std::get<std::string>(reply));
}

} // namespace

Answer account_overview(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  const auto cloud = std::get<0>(client);
  static constexpr std::array<const char*, 3> paths{"/devices", "/sessions", "/me/recovery-codes"};
  auto wait = std::make_shared<overview_wait_t>();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    (void)webshell::runtime::spawn_blocking([cloud, wait, i] {
      auto reply = cloud->send("GET", paths[i], std::nullopt);
      std::lock_guard lock{wait->mutex};
      if (auto* error = std::get_if<cloud::CloudError>(&reply)) {
        if (!wait->failure) {
          wait->failure = std::move(*error);
        }
      } else {
        wait->answers[i] = parsed(std::get<std::string>(reply));
      }
      ++wait->done;
      wait->changed.notify_all();
    });
  }
  std::unique_lock lock{wait->mutex};
  wait->changed.wait(lock, [&] { return wait->failure || wait->done == 3; });
  if (wait->failure) {
    return wait->failure->message;
  }
  const auto& recovery = *wait->answers[2];
  return json{{"devices", entries(*wait->answers[0], "devices", device_entry)},
              {"sessions", entries(*wait->answers[1], "sessions", session_entry)},
              {"recovery",
               {{"remaining", count_of(recovery, "remaining").value_or(0)},
                {"total", count_of(recovery, "total").value_or(0)},
                {"generated_at", member_or_null(recovery, "generated_at")}}}};
}

Answer account_export(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  const auto& cloud = std::get<0>(client);
  const auto id = shell::require_signed_in(cloud.get());
  if (!id) {
    return std::string{shell::not_signed_in_text};
  }
  auto reply = answered(cloud->send("GET", "/me/export", std::nullopt));
  if (auto* error = std::get_if<std::string>(&reply)) {
    return std::move(*error);
  }
  // Held as a key-sorted value, so every object's members come out in byte order.
  const auto text = std::get<json>(reply).dump(2) + "\n";
  return shell::save_to_downloads(app, "kestrove-account-" + *id + ".json", text);
}

Answer recovery_codes_new(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  auto reply = answered(std::get<0>(client)->prove("POST", "/me/recovery-codes", "{}", "recovery-codes"));
  if (auto* error = std::get_if<std::string>(&reply)) {
    return std::move(*error);
  }
  const auto& answer = std::get<json>(reply);
  json codes = json::array();
  for (const auto& code : array_or_empty(answer, "codes")) {
    if (code.is_string()) {
      codes.push_back(code);
    }
  }
  return json{{"codes", std::move(codes)}, {"generated_at", member_or_null(answer, "generated_at")}};
}

Answer sessions_revoke_others(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  auto reply =
      answered(std::get<0>(client)->prove("POST", "/sessions/revoke-others", "{}", "revoke-sessions"));
  if (auto* error = std::get_if<std::string>(&reply)) {
    return std::move(*error);
  }
  return json{{"revoked", count_of(std::get<json>(reply), "revoked").value_or(0)}};
}

Answer device_link_requests(const webshell::App& app, std::string_view label) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  const auto& cloud = std::get<0>(client);
  // Only a cloud known to confirm links is asked; an unread feature list is not enough.
  const auto features = cloud->features();
  if (!features || std::find(features->begin(), features->end(), "device_link_confirm") == features->end()) {
    return json{{"requests", json::array()}, {"refused", json::array()}};
  }
  auto reply = answered(cloud->send("GET", "/devices/link-requests", std::nullopt));
  if (auto* error = std::get_if<std::string>(&reply)) {
    return std::move(*error);
  }
  const auto& answer = std::get<json>(reply);
  return json{{"requests", array_or_empty(answer, "requests")},
              {"refused", array_or_empty(answer, "refused")}};
}

} // namespace account
