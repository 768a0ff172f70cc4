#include "shell/device_claim.h"

#include "logger.h"
#include "shell/push.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace shell {

using nlohmann::json;

std::optional<std::string> unclaimed_device_key(const cloud::Cloud& cloud) {
  const auto features = cloud.features();
  if (!features || std::find(features->begin(), features->end(), "device_computer") == features->end()) {
    return std::nullopt;
  }
  const auto devices = json::parse(cloud.account_snapshot().devices_json, nullptr, false);
  if (!devices.is_array()) {
    return std::nullopt;
  }
  for (const auto& device : devices) {
    const auto current = device.is_object() ? device.find("current") : device.end();
    if (current == device.end() || *current != true) {
      continue;
    }
    if (const auto claimed = device.find("computer_id"); claimed != device.end() && claimed->is_string()) {
      return std::nullopt;
    }
    const auto key = device.find("public_key");
    return key != device.end() && key->is_string() ? std::optional{key->get<std::string>()} : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> claim_nonce(cloud::Cloud& cloud) {
  const auto reply = cloud.send("POST", "/session/challenge", std::string{"{}"});
  const auto* text = std::get_if<std::string>(&reply);
  if (text == nullptr) {
    return std::nullopt;
  }
  const auto answer = json::parse(*text, nullptr, false);
  const auto nonce = answer.is_object() ? answer.find("nonce") : answer.end();
  return nonce != answer.end() && nonce->is_string() ? std::optional{nonce->get<std::string>()}
                                                     : std::nullopt;
}

void claim_computer(const webshell::App& app, const std::string& computer, const std::string& nonce,
                    const std::string& signature) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return;
  }
  const json body{{"computer", computer}, {"nonce", nonce}, {"signature", signature}};
  const auto reply = cloud->send("POST", "/devices/computer", body.dump());
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    log.warn("cloud: device_computer claim refused: " + error->message);
  }
  (void)cloud->devices();
  push_state(app);
}

} // namespace shell
