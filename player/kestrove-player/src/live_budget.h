#pragma once
// The run's live budget behind the one mutex that the connector, the decoder thread and the
// stream control share, and the stream preferences message built from it.

#include <array>
#include <cstdint>
#include <mutex>

#include "kp_app/session.h"
#include "kp_budget/live_budget.h"

namespace kestrove_player::live {

struct RunBudget {
  explicit RunBudget(live_budget::BudgetOptions options) : budget(std::move(options)) {}
  std::mutex mutex;
  live_budget::LiveBudget budget; // only with the mutex held
};

// The 13-byte stream preferences message (0x5602); a goal above 3 is sent as none.
std::array<std::uint8_t, 13> prefs_payload(const live_budget::PrefsLimits& limits, std::uint8_t launch_goal);
// The frame rate and bitrate in force.
session::Applied applied_rates(const live_budget::PrefsLimits& limits);

} // namespace kestrove_player::live
