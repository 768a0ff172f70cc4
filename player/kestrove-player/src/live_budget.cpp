#include "live_budget.h"

#include <algorithm>

namespace kestrove_player::live {

std::array<std::uint8_t, 13> prefs_payload(const live_budget::PrefsLimits& limits, std::uint8_t launch_goal) {
  const auto fps = static_cast<std::uint32_t>(std::clamp(limits.max_fps, 0, 65535));
  const auto kbps = static_cast<std::uint32_t>(std::max(limits.max_kbps, 0));
  const auto conn = static_cast<std::uint32_t>(std::max(limits.connection_kbps, 0));
  std::array<std::uint8_t, 13> p{};
  p[0] = 1;
  p[1] = limits.data_saver ? 1 : 0;
  p[2] = static_cast<std::uint8_t>(fps & 0xFF);
  p[3] = static_cast<std::uint8_t>(fps >> 8);
  for (int i = 0; i < 4; ++i) {
    p[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(kbps >> (8 * i));
    p[static_cast<std::size_t>(9 + i)] = static_cast<std::uint8_t>(conn >> (8 * i));
  }
  p[8] = launch_goal > 3 ? 0 : launch_goal;
  return p;
}

session::Applied applied_rates(const live_budget::PrefsLimits& limits) {
  return {static_cast<std::uint32_t>(std::max(limits.fps, 0)), static_cast<std::uint32_t>(std::max(limits.kbps, 0))};
}

} // namespace kestrove_player::live
