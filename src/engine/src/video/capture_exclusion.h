#pragma once
// Keeping the desktop app's own windows out of captured video. The app names its windows
// through the local API; each must belong to the app, and the accepted list is applied
// through the screen-capture exclusion under the app's owner slot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace capture_exclusion {

enum class reason_e : int {
  none = 0,
  not_found = 1,
  not_app_window = 2,
  unsupported = 3,
  filter_failed = 4,
};

struct result_t {
  std::vector<std::uint32_t> windows;
  bool excluded = false;
  bool intact = true;
  reason_e reason = reason_e::none;
};

// Requests hold at most this many windows.
inline constexpr std::size_t max_windows = 16;

bool supported();
// {"windows": [ids]} with 1 <= id <= 2^32-1, sorted and de-duplicated; empty on bad input.
std::optional<std::vector<std::uint32_t>> parse_windows(const nlohmann::json& body);
std::vector<std::uint32_t> union_of(const std::vector<std::vector<std::uint32_t>>& lists);
result_t set_app_windows(const std::vector<std::uint32_t>& ids);
result_t status();
// The app went away: its windows are no longer left out.
void clear_app();
// {"excluded", "intact", "reason" (null for none), "windows"}, in that order.
nlohmann::ordered_json to_json(const result_t& result);
std::string to_string(reason_e reason);

} // namespace capture_exclusion
