#include "device_link/link_device.h"

#include "cloud/cloud.h"
#include "linked.h"
#include "shell/account_ids.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace device_link {
namespace {

using nlohmann::json;
using Answer = std::variant<json, std::string>;

const char* const switch_unsupported = "This cloud does not support safe account switching yet.";
const char* const account_changed = "The signed-in account changed. Review the device link again.";
const char* const confirm_switch_first =
    "Review and confirm switching this device's account first.";
const char* const link_unsupported =
    "This Kestrove Cloud can't link devices with a Kestrove ID yet.";

std::optional<std::string> signed_in_account(const cloud::Cloud& cloud) {
  const auto snapshot = cloud.account_snapshot();
  return snapshot.account ? std::optional<std::string>{snapshot.account->id} : std::nullopt;
}

// Moves this device from the account it is on to `account` with `code`, as the person confirmed.
Answer switch_account(const webshell::App& app, cloud::Cloud& cloud, const std::string& previous,
                      const std::string& account, const std::string& code) {
  cloud.fetch_info();
  if (!cloud.has_feature("device_switch")) {
    return std::string{switch_unsupported};
  }
  // The person confirmed leaving `previous`; if the device has left it since, that
  // confirmation no longer holds.
  if (signed_in_account(cloud) != previous) {
    return std::string{account_changed};
  }
  json body{{"previous_account", previous}, {"account", account}, {"code", code}};
  if (cloud.confirms_device_links()) {
    body["confirm"] = true;
  }
  const auto reply = cloud.prove("POST", "/devices/switch", body.dump(),
                                 "switch-device:" + previous + ":" + account);
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  const auto& text = std::get<std::string>(reply);
  const auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_object() && parsed.contains("link_request")) {
    // The device stays on its old account until a trusted device approves.
    const auto request = cloud::read_link_request(text);
    if (!request) {
      return cloud::offline("the link request could not be read").message;
    }
    return link_request_answer(*request, code, cloud.public_key_text());
  }
  const auto session = cloud::read_session(text);
  if (!session) {
    return cloud::offline("the account switch answer could not be read").message;
  }
  cloud.forget_session(false);
  cloud.set_session(session->token, session->expires_in);
  cloud.edit_account(
      [&](cloud::AccountSnapshot& snapshot) { snapshot.account = session->account; });
  cloud.notify_session_change();
  announce_linked(app, true);
  return json(nullptr);
}

// Links a device without an account (or one already on `account`) with `code`.
Answer link_new_device(const webshell::App& app, cloud::Cloud& cloud, const std::string& account,
                       const std::string& code) {
  cloud.fetch_info();
  if (const auto current = signed_in_account(cloud); current && *current != account) {
    return std::string{confirm_switch_first};
  }
  if (!cloud.has_feature("link_by_id")) {
    return std::string{link_unsupported};
  }
  cloud::Cloud::SignInMode mode;
  mode.kind = cloud::Cloud::SignInMode::Kind::link;
  mode.account = "#" + account;
  mode.code = code;
  mode.confirm = cloud.confirms_device_links();
  const auto outcome = cloud.sign_in(mode);
  if (const auto* error = std::get_if<cloud::CloudError>(&outcome)) {
    return error->message;
  }
  if (const auto* request = std::get_if<cloud::LinkRequestStarted>(&outcome)) {
    return link_request_answer(*request, code, request->public_key);
  }
  // The sign-in stored the session and the account.
  cloud.notify_session_change();
  announce_linked(app, false);
  return json(nullptr);
}

} // namespace

std::optional<std::string> typed_link_code(std::string_view typed) {
  std::string code;
  for (const char c : typed) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') {
      code.push_back(c);
    }
  }
  const bool six_digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
  return six_digits ? std::optional<std::string>{code} : std::nullopt;
}

Answer identity_link_device(const webshell::App& app, std::string_view account,
                            std::string_view code,
                            const std::optional<std::string>& replace_account) {
  const auto typed_account = shell::typed_account_id(account);
  if (!typed_account) {
    return std::string{"Your Kestrove ID has 6 digits."};
  }
  const auto typed_code = typed_link_code(code);
  if (!typed_code) {
    return std::string{"The link code is 6 digits."};
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  if (replace_account) {
    return switch_account(app, *cloud, *replace_account, *typed_account, *typed_code);
  }
  return link_new_device(app, *cloud, *typed_account, *typed_code);
}

} // namespace device_link
