#include "qualityplan.h"

namespace QualityPlan {

const char* goalName(Goal goal)
{
  switch (goal) {
  case Goal::Performance: return "performance";
  case Goal::Balanced: return "balanced";
  case Goal::Quality: return "quality";
  }
  return nullptr;
}

bool parseGoal(std::string_view text, Goal& goal)
{
  for (Goal g : {Goal::Performance, Goal::Balanced, Goal::Quality}) {
    if (text == goalName(g)) {
      goal = g;
      return true;
    }
  }
  return false;
}

} // namespace QualityPlan
