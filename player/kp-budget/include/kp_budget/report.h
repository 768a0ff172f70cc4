#pragma once
// The budget as the "budget" status event and the "budget" member of "stats" describe it.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kp_budget/plan.h"

namespace kestrove_player::budget {

enum class ViewName : std::uint8_t { none, fit, fill };

struct BudgetReport {
  Plan plan;
  ViewName view = ViewName::none;
  double source_aspect = 0;
  double screen_aspect = 0;
  std::int32_t target_width = 0;
  std::int32_t plays_width = 0;
  bool goal_from_host = false;
  std::int32_t connection_kbps = 0;
  std::int32_t requested_fps = 0;
  std::int32_t source_fps = 0;
  std::int32_t effective_fps = 0;
  HostBudget host;
  std::uint8_t goal = balanced;
  bool view_auto = false;
};

// The event's object (keys and value types fixed; the caller adds "reconnect" where needed).
nlohmann::json budget_json(const BudgetReport& report);

// "16:9", "32:9", ... or "2.10:1"; empty for 0 and below.
std::string aspect_name(double aspect);

// "Fit · 32:9 source on 16:9 screen" when a fitted source leaves bars; else empty.
std::string aspect_reason(ViewName view, double source_aspect, double screen_aspect);

// Text forms; empty for codes without one.
const char* limit_text(std::uint8_t limit);
const char* goal_text(std::uint8_t goal);
const char* path_text(std::uint8_t path);

} // namespace kestrove_player::budget
