#include "pill/pill.h"

#include "indicator/indicator.h"

#include <nlohmann/json.hpp>

namespace indicator {

using nlohmann::json;

void install(const webshell::App&) {}

void refresh(const webshell::App&) {}

json view_json(const webshell::App&) { return json::object(); }

json window_json(const webshell::App&) { return {{"open", false}}; }

json rewind_json(const webshell::App&) { return nullptr; }

json prefs_json(bool show_viewers, const std::optional<std::string>& mode) {
  return {{"mode", mode ? json(*mode) : json(nullptr)}, {"show_viewers", show_viewers}};
}

HideSupport hide_support(const Indicator&, const webshell::App&) {
  return {"unsupported", "Needs a newer Kestrove engine"};
}

void close_window(const webshell::App&) {}

std::optional<std::string> set_capture_exclusion(const webshell::App&,
                                                 const std::vector<std::int64_t>&) {
  return "Needs a newer Kestrove engine";
}

std::variant<std::int64_t, std::string> window_number(const webshell::Window&) {
  return std::string{"The window has no number yet"};
}

} // namespace indicator
