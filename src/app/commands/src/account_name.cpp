#include "commands/account_name.h"

#include "cloud/cloud.h"
#include "link_proto/cloud.h"
#include "shell/push.h"
#include "webshell/app.h"

#include <cstdio>

namespace commands {

namespace {

using nlohmann::json;
using Reply = std::variant<std::string, cloud::CloudError>;

std::string hex(const cloud::DeviceKey::PublicKey& key) {
  std::string out;
  for (const auto byte : key) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

// Signs this device in with its key, creating an account under `create_as` when given: the
// cloud's answer, or its error.
Reply device_sign_in(const cloud::Cloud& cloud, const std::optional<std::string>& create_as) {
  const auto challenge = cloud.send("POST", "/session/challenge", "{}");
  if (std::holds_alternative<cloud::CloudError>(challenge)) {
    return challenge;
  }
  const auto reply = json::parse(std::get<std::string>(challenge), nullptr, false);
  if (!reply.is_object() || !reply.contains("nonce") || !reply["nonce"].is_string()) {
    return cloud::CloudError{"bad_reply", "Kestrove Cloud sent a bad answer.", "null"};
  }
  if (!cloud.device_key()) {
    return cloud::offline("no device key");
  }
  const auto nonce = reply["nonce"].get<std::string>();
  json body{{"public_key", hex(cloud.device_key()->public_key())},
            {"nonce", nonce},
            {"signature", hex(cloud.device_key()->sign(nonce))},
            {"device_name", cloud.device_name()}};
  if (create_as) {
    body["create_account"] = json{{"name", *create_as}};
  }
  return cloud.send("POST", "/session", body.dump());
}

} // namespace

std::variant<json, std::string> identity_set_name(const webshell::App& app, const std::string& name) {
  const auto cleaned = link_proto::cloud::clean_name(name);
  if (!cleaned) {
    return std::string{"Use 1\u201332 characters."};
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  json answer;
  if (!cloud->signed_in()) {
    auto signed_in = device_sign_in(*cloud, std::nullopt);
    if (const auto* error = std::get_if<cloud::CloudError>(&signed_in); error && error->code == "unknown_device") {
      signed_in = device_sign_in(*cloud, cleaned);
      if (const auto* created = std::get_if<std::string>(&signed_in)) {
        const auto reply = json::parse(*created, nullptr, false);
        json codes = json::array();
        if (reply.is_object() && reply.contains("recovery_codes") && reply["recovery_codes"].is_array()) {
          for (const auto& code : reply["recovery_codes"]) {
            if (code.is_string()) {
              codes.push_back(code);
            }
          }
        }
        answer = json{{"recovery_codes", std::move(codes)}};
      }
    }
    if (const auto* error = std::get_if<cloud::CloudError>(&signed_in)) {
      return error->message;
    }
  }
  if (answer.is_null()) {
    const auto renamed = cloud->send("PATCH", "/me", json{{"name", *cleaned}}.dump());
    if (const auto* error = std::get_if<cloud::CloudError>(&renamed)) {
      return error->message;
    }
  }
  shell::push_state(app);
  return answer;
}

} // namespace commands
