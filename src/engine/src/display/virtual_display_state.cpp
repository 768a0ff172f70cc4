// Reading and writing the virtual display state file.
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "display/virtual_display_state.h"

#include "atomic_file/atomic_file.h"

namespace virtual_display::state {
namespace {

using json = nlohmann::json;

std::uint32_t read_u32(const json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_number()) {
    // Let the reader describe the type problem in its own words.
    return value.get<std::uint32_t>();
  }
  const double number = value.get<double>();
  if (number < 0 || number > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    throw std::out_of_range{std::string{key} + " is out of range"};
  }
  return value.is_number_float() ? static_cast<std::uint32_t>(number) : value.get<std::uint32_t>();
}

// An optional member: absent gives the default, present must have the default's type.
std::string read_text(const json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : it->get<std::string>();
}

} // namespace

std::string to_text(const active_t& active, std::string_view backend) {
  json object = json::object();
  object["backend"] = std::string{backend};
  object["client_name"] = active.client_name;
  object["device_id"] = active.device_id;
  object["display_name"] = active.display_name;
  object["driver"] = active.driver;
  object["guid"] = guid_string(active.shape.guid);
  object["hdr"] = active.shape.mode.hdr;
  object["height"] = active.shape.mode.height;
  object["identity"] = active.identity;
  object["name"] = active.shape.name;
  object["owner"] = active.owner;
  object["prep"] = active.prep == prep_only_display ? "only_display" : "primary";
  object["refresh_mhz"] = active.shape.mode.refresh_mhz;
  object["serial"] = active.shape.serial;
  object["width"] = active.shape.mode.width;
  // A client name can carry any bytes; the default handler would throw on them.
  return object.dump(2, ' ', false, json::error_handler_t::replace);
}

read_t from_text(std::string_view text) {
  read_t result;
  json object;
  try {
    object = json::parse(text);
  } catch (const std::exception& e) {
    result.problem = read_t::problem_e::unreadable;
    result.reason = e.what();
    return result;
  }

  try {
    auto& active = result.active;
    active.from_last_run = true;
    active.driver = object.at("driver").get<std::string>();
    const auto guid = parse_guid(object.at("guid").get<std::string>());
    if (!guid) {
      result.problem = read_t::problem_e::incomplete;
      result.reason = "bad guid";
      return result;
    }
    active.shape.guid = *guid;
    active.shape.mode.width = read_u32(object, "width");
    active.shape.mode.height = read_u32(object, "height");
    active.shape.mode.refresh_mhz = read_u32(object, "refresh_mhz");
    active.shape.mode.hdr = object.at("hdr").get<bool>();
    active.shape.name = read_text(object, "name", "Tallowfen");
    active.shape.serial = read_text(object, "serial", monitor_serial(*guid));
    active.prep = read_text(object, "prep") == "only_display" ? prep_only_display : prep_primary;
    active.identity = read_text(object, "identity");
    active.client_name = read_text(object, "client_name");
    if (const auto owner = object.find("owner"); owner != object.end()) {
      active.owner = owner->get<bool>();
    }
    active.device_id = read_text(object, "device_id");
    active.display_name = read_text(object, "display_name");
  } catch (const std::exception& e) {
    result.problem = read_t::problem_e::incomplete;
    result.reason = e.what();
    return result;
  }

  try {
    result.backend = read_text(object, "backend");
  } catch (const std::exception& e) {
    result.backend_error = e.what();
  }
  return result;
}

bool write_file(const std::filesystem::path& path, std::string_view text) {
  return !atomic_file::replace(path, text, 0644);
}

} // namespace virtual_display::state
