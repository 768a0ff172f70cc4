#include "playerbudget.h"

#include <QJsonObject>

// Placeholder until the quality planner reports: no report is ever held, so getBudget answers
// false and nothing announces a budget.
namespace PlayerStatus {

void setBudget(const BudgetReport&) {}

bool getBudget(BudgetReport*)
{
  return false;
}

void clearBudget() {}

QJsonObject budgetJson(const BudgetReport&)
{
  return QJsonObject();
}

} // namespace PlayerStatus
