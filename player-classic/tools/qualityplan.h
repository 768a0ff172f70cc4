#pragma once
// The quality plan's vocabulary that the command line and the status lines share: the player's
// quality goals and their names. The planner itself lives here too once it is built.

#include <cstdint>
#include <string_view>

namespace QualityPlan {

// What to keep when the network cannot carry everything; the wire value is the number.
enum class Goal : std::int32_t {
  Performance = 1,
  Balanced = 2,
  Quality = 3,
};

// "performance", "balanced" or "quality"; nullptr for any other value (0 is "no goal").
const char* goalName(Goal goal);

// Exact lower-case names only; `goal` is left alone when the text is not a goal name.
bool parseGoal(std::string_view text, Goal& goal);

} // namespace QualityPlan
