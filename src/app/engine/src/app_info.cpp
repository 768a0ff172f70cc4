#include "engine/app_info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace engine {
namespace {

using json = nlohmann::json;

const json& member(const json& object, const char* key) {
  static const json missing;
  const auto at = object.find(key);
  return at == object.end() ? missing : *at;
}

std::string required_string(const json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_string()) {
    throw std::runtime_error(std::string{"app info: \""} + key + "\" must be a string");
  }
  return value.get<std::string>();
}

std::optional<std::string> optional_string(const json& object, const char* key) {
  const auto& value = member(object, key);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_string()) {
    throw std::runtime_error(std::string{"app info: \""} + key + "\" must be a string or null");
  }
  return value.get<std::string>();
}

std::optional<std::uint64_t> optional_unsigned(const json& object, const char* key,
                                               std::uint64_t max) {
  const auto& value = member(object, key);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw std::runtime_error(std::string{"app info: \""} + key + "\" is out of range");
  }
  return value.get<std::uint64_t>();
}

} // namespace

bool AppInfo::has_feature(std::string_view word) const {
  return std::find(features.begin(), features.end(), word) != features.end();
}

std::variant<AppInfo, std::string> parse_app_info(std::string_view body) {
  try {
    // Repeated keys of the top object are refused rather than silently overwritten.
    std::set<std::string> seen;
    const json::parser_callback_t no_repeats = [&seen](int depth, json::parse_event_t event,
                                                       json& parsed) {
      if (depth == 1 && event == json::parse_event_t::key &&
          !seen.insert(parsed.get<std::string>()).second) {
        throw std::runtime_error("app info: the key \"" + parsed.get<std::string>() +
                                 "\" is repeated");
      }
      return true;
    };
    const json value = json::parse(body, no_repeats);
    if (!value.is_object()) {
      return std::string{"app info: not a JSON object"};
    }
    AppInfo info;
    info.product = required_string(value, "product");
    info.version = required_string(value, "version");
    info.pc_name = optional_string(value, "pc_name");
    const auto port = optional_unsigned(value, "admin_port", 65535);
    if (!port) {
      throw std::runtime_error("app info: \"admin_port\" is missing");
    }
    info.admin_port = static_cast<std::uint16_t>(*port);
    if (auto viewer = optional_unsigned(value, "viewer_port", 65535)) {
      info.viewer_port = static_cast<std::uint16_t>(*viewer);
    }
    info.cert_sha256 = required_string(value, "cert_sha256");
    info.instance_id = optional_string(value, "instance_id");
    if (auto api = optional_unsigned(value, "api_version", UINT32_MAX)) {
      info.api_version = static_cast<std::uint32_t>(*api);
    }
    const auto& features = member(value, "features");
    if (!features.is_null()) {
      if (!features.is_array()) {
        throw std::runtime_error("app info: \"features\" must be a list");
      }
      for (const auto& word : features) {
        if (!word.is_string()) {
          throw std::runtime_error("app info: \"features\" must hold strings");
        }
        info.features.push_back(word.get<std::string>());
      }
    }
    return info;
  } catch (const std::exception& error) {
    return std::string{error.what()};
  }
}

} // namespace engine
