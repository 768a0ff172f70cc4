#pragma once
// The engine's answer to GET /api/app/info: who it is, where it listens and what it can do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

struct AppInfo {
  std::string product;
  std::string version;
  std::optional<std::string> pc_name;
  std::uint16_t admin_port = 0;
  std::optional<std::uint16_t> viewer_port;
  std::string cert_sha256;
  std::optional<std::string> instance_id;
  std::optional<std::uint32_t> api_version;
  std::vector<std::string> features;

  bool has_feature(std::string_view word) const;
};

// Unknown keys are ignored; a missing required key, a wrong type or a repeated key is an error
// (its text).
std::variant<AppInfo, std::string> parse_app_info(std::string_view body);

} // namespace engine
