#pragma once
// What GameStream sessions exchange about the budget: the congestion verdict of a session's
// interval and the budget message to a player (0x5603); the player's FEC loss report (0x5502)
// is read in stream_budget_loss.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "budget/stream_budget_loss.h"
#include "budget/stream_budget_planner.h"

namespace stream_budget {

inline constexpr std::size_t budget_message_size = 20;

// Never in a stream's first 5 s; then when the round-trip time rose well above its lowest,
// loss passed 2 % or the client asked to recover its picture.
bool gamestream_congested(bool recovery_requested, std::optional<int> rtt_ms,
                          std::optional<int> min_rtt_ms, std::chrono::nanoseconds elapsed,
                          double loss);
// The 20-byte budget message (0x5603); capacity and reserve are 0 when unknown.
std::array<std::uint8_t, budget_message_size> encode_budget_message(path_e path,
                                                                    const plan_t& plan,
                                                                    goal_e goal, int capacity_kbps,
                                                                    int reserved_kbps);

} // namespace stream_budget
