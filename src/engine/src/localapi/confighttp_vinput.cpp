// The virtual input driver status: whether the gamepad broker companion app is installed
// and new enough, what the virtual input library's platform back end reports, and the
// Windows gamepad bus driver, which never exists here.
#include <charconv>
#include <new>

#include <nlohmann/json.hpp>

#include "core/file_handler.h"
#include "core/logging.h"
#include "localapi/confighttp_admin.h"
#include "ovk/runtime.h"

namespace confighttp {

namespace {

constexpr std::string_view broker_minimum = "2026.914.1218";
constexpr std::string_view vigembus_minimum = "1.17.0.0";
// The bundle's short version string is read into a buffer of this size, terminator included.
constexpr std::size_t version_buffer = 64;

// The bundle's information dictionary: "Contents/Info.plist" in its XML form.
std::string bundle_short_version(const std::string& bundle) {
  const auto plist = file_handler::read_file(bundle + "/Contents/Info.plist");
  constexpr std::string_view key = "<key>CFBundleShortVersionString</key>";
  auto at = plist.find(key);
  if (at == std::string::npos) {
    return {};
  }
  at = plist.find_first_not_of(" \t\r\n", at + key.size());
  constexpr std::string_view open = "<string>";
  if (at == std::string::npos || plist.compare(at, open.size(), open) != 0) {
    return {};
  }
  at += open.size();
  const auto end = plist.find("</string>", at);
  return end == std::string::npos ? std::string{} : plist.substr(at, end - at);
}

std::unique_ptr<ovk::Runtime> create_runtime(ovk::BackendKind kind) {
  ovk::RuntimeOptions options;
  options.backend_kind = kind;
  options.log_callback = [](ovk::LogLevel level, const std::string& line) {
    switch (level) {
    case ovk::LogLevel::debug:
      TF_LOG(debug) << line;
      break;
    case ovk::LogLevel::info:
      TF_LOG(info) << line;
      break;
    case ovk::LogLevel::warning:
      TF_LOG(warning) << line;
      break;
    case ovk::LogLevel::error:
      TF_LOG(error) << line;
      break;
    }
  };
  return ovk::Runtime::create(std::move(options));
}

} // namespace

std::string& broker_app_path() {
  static std::string path = "/Applications/MorrowdeckBroker.app";
  return path;
}

std::optional<std::uint32_t> parse_driver_version_part(std::string_view part) {
  std::uint32_t value = 0;
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<std::uint32_t>> parse_driver_version(std::string_view version) {
  std::vector<std::uint32_t> parts;
  while (true) {
    const auto dot = version.find('.');
    auto part = parse_driver_version_part(version.substr(0, dot));
    if (!part) {
      return std::nullopt;
    }
    parts.push_back(*part);
    if (dot == std::string_view::npos) {
      return parts;
    }
    version.remove_prefix(dot + 1);
  }
}

bool is_driver_version_development(std::string_view version) {
  auto parts = parse_driver_version(version);
  return parts && parts->size() >= 3 && (*parts)[0] == 0 && (*parts)[1] == 0;
}

bool is_driver_version_supported(std::string_view installed, std::string_view minimum) {
  if (minimum.empty() || is_driver_version_development(installed)) {
    return true;
  }
  auto have = parse_driver_version(installed);
  auto need = parse_driver_version(minimum);
  if (!have || !need) {
    return false;
  }
  const auto n = std::max(have->size(), need->size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = i < have->size() ? (*have)[i] : 0u;
    const auto b = i < need->size() ? (*need)[i] : 0u;
    if (a != b) {
      return a > b;
    }
  }
  return true;
}

nlohmann::json build_driver_status(bool installed, const std::string& version,
                                   const std::string& minimum) {
  return {{"development_version", installed && is_driver_version_development(version)},
          {"installed", installed},
          {"minimum_version", minimum},
          {"supported_versions", minimum.empty() ? std::string{"Any"} : ">= " + minimum},
          {"version", version},
          {"version_compatible", installed && is_driver_version_supported(version, minimum)}};
}

std::string read_rudidirudidar_broker_version() {
  auto version = bundle_short_version(broker_app_path());
  return version.size() < version_buffer ? version : std::string{};
}

nlohmann::json get_morrowdeck_driver_status() {
  const auto version = read_rudidirudidar_broker_version();
  const bool broker_present = !version.empty();
  const std::string minimum{broker_minimum};
  auto status = build_driver_status(broker_present, version, minimum);
  std::string backend_name;
  bool requires_installed_driver = true;
  std::string error;
  try {
    if (auto runtime = create_runtime(ovk::BackendKind::platform)) {
      const auto& caps = runtime->capabilities();
      backend_name = caps.backend_name;
      requires_installed_driver = caps.requires_installed_driver;
      status = build_driver_status(broker_present || caps.supports_gamepad, version, minimum);
    }
  } catch (const std::bad_alloc& e) {
    error = e.what();
    requires_installed_driver = true;
  }
  status["backend_name"] = backend_name;
  status["requires_installed_driver"] = requires_installed_driver;
  if (!error.empty()) {
    status["error"] = error;
  }
  return status;
}

nlohmann::json get_vigembus_driver_status() {
  auto status = build_driver_status(false, {}, std::string{vigembus_minimum});
  status["error"] = "ViGEmBus is only available on Windows";
  return status;
}

void getVirtualInputStatus(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    send_response(response, nlohmann::json{{"morrowdeck", get_morrowdeck_driver_status()},
                                           {"vigembus", get_vigembus_driver_status()}});
  });
}

} // namespace confighttp
