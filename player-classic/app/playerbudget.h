#pragma once
// The budget report: the latest quality-plan outcome that the "budget" event and the
// statistics overlay show, kept under the status writer's budget lock.

class QJsonObject;

namespace PlayerStatus {

// The report's members (goal, host budget, plan, estimates, widths, view facts, frame rates)
// are filled by the launcher's planner.
struct BudgetReport {};

void setBudget(const BudgetReport& report);
// A copy of the last report; false before one was set or after clearBudget.
bool getBudget(BudgetReport* report);
void clearBudget();
// The "budget" event's object without "reconnect".
QJsonObject budgetJson(const BudgetReport& report);

} // namespace PlayerStatus
