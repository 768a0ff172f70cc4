#pragma once
// The upload budget's words: the paths a stream takes, the goals a user picks, what holds a
// stream back, the state and source of what is known about the upload, and the kinds of
// stream, with their names and wire bytes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace stream_budget {

enum class path_e : int { lan = 0, internet = 1, relay = 2, tcp = 3 };
enum class goal_e : int { performance = 0, balanced = 1, quality = 2 };
enum class limit_e : int {
  none = 0,
  pc_upload = 1,
  connection = 2,
  screen = 3,
  ceiling = 4,
  client_cap = 5,
  network = 6,
  host = 7,
  encoder = 8,
  auto_internet = 9,
};
enum class state_e : int { unknown = 0, probing = 1, measured = 2 };
enum class source_e : int { none = 0, probe = 1, throughput = 2, congestion = 3 };
// player: one of the system's own players; farrowick: another maker's GameStream client.
enum class kind_e : int { browser = 0, player = 1, farrowick = 2 };

// Every path but the LAN is held to the upload budget.
bool is_remote(path_e path);
// The automatic ceiling of a path, 0 for none.
int auto_max_kbps(path_e path);

// Exactly "performance", "balanced" or "quality".
std::optional<goal_e> parse_goal(std::string_view word);
// Wire bytes 1, 2, 3 are the goals performance, balanced, quality.
std::optional<goal_e> goal_from_wire(std::uint8_t wire);
// A viewer that asked for only one of height and frame rate keeps that one first.
goal_e step_down_goal(goal_e goal, bool height_requested, bool fps_requested);

// Values outside the enumerations get the names and bytes the players expect of them.
std::string_view to_string(path_e path);
std::string_view to_string(goal_e goal);
std::string_view to_string(limit_e limit);
std::string_view to_string(state_e state);
std::string_view to_string(source_e source);
std::string_view to_string(kind_e kind);
std::uint8_t to_wire(path_e path);
std::uint8_t to_wire(goal_e goal);
std::uint8_t to_wire(limit_e limit);

// "probe", "throughput" or "congestion"; anything else is none.
source_e source_from_string(std::string_view name);

} // namespace stream_budget
