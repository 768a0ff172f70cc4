#pragma once
// The budget report: the latest quality-plan outcome that the "budget" event, the "stats"
// event and the statistics overlay show, kept in one process-wide slot under the budget lock.

#include "qualityplan.h"

class QJsonObject;

namespace PlayerStatus {

// A plain record copied whole; the view name points at a constant text.
struct BudgetReport {
  QualityPlan::Goal goal = QualityPlan::Goal::Balanced;
  QualityPlan::HostBudget host;
  QualityPlan::Plan plan;
  int connectionKbps = 0;
  int targetWidth = 0; // goes with the plan's target (maximum) lines
  int playsWidth = 0;  // goes with the lines that play
  QualityPlan::OverlayView viewFacts;
  bool goalFromHost = false;
  bool viewAuto = false;
  int requestedFps = 0;
  int sourceFps = 0;    // 0 unknown
  int effectiveFps = 0; // 0 unknown
};

// Stores a copy and makes it the one getBudget hands out.
void setBudget(const BudgetReport& report);
// A copy of the last report; false (and `report` untouched) before one was set or after
// clearBudget.
bool getBudget(BudgetReport* report);
void clearBudget();
// The report's one JSON form, as both the "budget" and the "stats" events carry it (the
// "budget" event adds "reconnect").
QJsonObject budgetJson(const BudgetReport& report);

} // namespace PlayerStatus
