// The host's drawing status as the pill shows it, read from the engine's coach status.

#include "indicator/indicator.h"

#include <nlohmann/json.hpp>

namespace indicator {

using nlohmann::json;

namespace {

// Only an object with `mode` is a coach status; anything else (no coach, a failed poll)
// leaves the pill without its Draw control.
json drawing_of(const std::optional<json>& status) {
  if (!status || !status->is_object() || !status->contains("mode")) {
    return nullptr;
  }
  const auto is_true = [&](const char* key) {
    const auto it = status->find(key);
    return it != status->end() && it->is_boolean() && it->get<bool>();
  };
  const auto host_screen = status->find("host_screen");
  const bool host_screen_off = host_screen != status->end() && host_screen->is_boolean() &&
                               !host_screen->get<bool>();
  return {{"drawing", is_true("drawing")},
          {"host_screen", !host_screen_off},
          {"host_screen_supported", is_true("host_screen_supported")},
          {"mode", status->at("mode")}};
}

} // namespace

void Indicator::set_drawing(const std::optional<json>& status) {
  auto text = drawing_of(status).dump();
  std::lock_guard lock(m_coach_mutex);
  m_coach = std::move(text);
}

} // namespace indicator
