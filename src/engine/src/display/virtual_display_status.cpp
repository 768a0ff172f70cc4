// The virtual display status object of the local API.
#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

#include "display/virtual_display.h"

namespace virtual_display {
namespace {

// Texts from clients may hold any bytes; the object must still serialise.
nlohmann::json text_value(std::string_view text) {
  return utf8::replace_invalid(text);
}

} // namespace

nlohmann::json status_to_json(const status_t& status, mode_e mode, driver_e driver) {
  nlohmann::json object = nlohmann::json::object();
  object["status"] = true;
  object["mode"] = std::string{to_string(mode)};
  object["driver"] = std::string{to_string(driver)};

  auto drivers = nlohmann::json::array();
  for (const auto& info : status.drivers) {
    drivers.push_back({{"id", text_value(info.id)}, {"label", text_value(info.label)}});
  }
  object["drivers"] = std::move(drivers);

  // A display re-created from the last run only serves to restore the layout.
  if (status.active && !status.active->from_last_run) {
    const auto& held = *status.active;
    object["active"] = {
        {"driver", text_value(held.driver)},
        {"driver_label", text_value(held.driver_label)},
        {"width", held.shape.mode.width},
        {"height", held.shape.mode.height},
        {"refresh_hz", static_cast<double>(held.shape.mode.refresh_mhz) / 1000.0},
        {"hdr", held.shape.mode.hdr},
        {"placement", held.prep == prep_only_display ? "only_display" : "primary"},
        {"for_owner", held.owner},
        {"client_name", text_value(held.client_name)},
        {"display_name", text_value(held.display_name)},
    };
  } else {
    object["active"] = nullptr;
  }

  object["last_error"] =
      status.last_error.empty() ? nlohmann::json(nullptr) : text_value(status.last_error);
  return object;
}

} // namespace virtual_display
