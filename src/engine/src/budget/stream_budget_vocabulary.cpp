#include "budget/stream_budget_vocabulary.h"

#include <array>

namespace stream_budget {

namespace {

constexpr std::array<std::string_view, 10> limit_names{
    "none",       "pc_upload", "connection", "screen", "ceiling",
    "client_cap", "network",   "host",       "encoder", "auto_internet"};

} // namespace

bool is_remote(path_e path) {
  return path != path_e::lan;
}

int auto_max_kbps(path_e path) {
  return path == path_e::lan ? 0 : 20000;
}

std::optional<goal_e> parse_goal(std::string_view word) {
  if (word == "performance") {
    return goal_e::performance;
  }
  if (word == "balanced") {
    return goal_e::balanced;
  }
  if (word == "quality") {
    return goal_e::quality;
  }
  return std::nullopt;
}

std::optional<goal_e> goal_from_wire(std::uint8_t wire) {
  switch (wire) {
  case 1:
    return goal_e::performance;
  case 2:
    return goal_e::balanced;
  case 3:
    return goal_e::quality;
  default:
    return std::nullopt;
  }
}

goal_e step_down_goal(goal_e goal, bool height_requested, bool fps_requested) {
  if (height_requested != fps_requested) {
    return height_requested ? goal_e::quality : goal_e::performance;
  }
  return goal;
}

std::string_view to_string(path_e path) {
  switch (path) {
  case path_e::lan:
    return "lan";
  case path_e::relay:
    return "relay";
  case path_e::tcp:
    return "tcp";
  case path_e::internet:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "internet";
}

std::string_view to_string(goal_e goal) {
  switch (goal) {
  case goal_e::performance:
    return "performance";
  case goal_e::quality:
    return "quality";
  case goal_e::balanced:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "balanced";
}

std::string_view to_string(limit_e limit) {
  const int v = static_cast<int>(limit);
  return v >= 1 && v <= 9 ? limit_names[static_cast<std::size_t>(v)] : limit_names[0];
}

std::string_view to_string(state_e state) {
  switch (state) {
  case state_e::probing:
    return "probing";
  case state_e::measured:
    return "measured";
  case state_e::unknown:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "unknown";
}

std::string_view to_string(source_e source) {
  switch (source) {
  case source_e::probe:
    return "probe";
  case source_e::throughput:
    return "throughput";
  case source_e::congestion:
    return "congestion";
  case source_e::none:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "";
}

std::string_view to_string(kind_e kind) {
  switch (kind) {
  case kind_e::player:
    return "player";
  case kind_e::farrowick:
    return "farrowick";
  case kind_e::browser:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "browser";
}

std::uint8_t to_wire(path_e path) {
  switch (path) {
  case path_e::lan:
    return 0;
  case path_e::relay:
    return 2;
  case path_e::tcp:
    return 3;
  case path_e::internet:
    break;
  }
  // The value left, and any value cast from outside the list.
  return 1;
}

std::uint8_t to_wire(goal_e goal) {
  switch (goal) {
  case goal_e::performance:
    return 1;
  case goal_e::quality:
    return 3;
  case goal_e::balanced:
    break;
  }
  // The value left, and any value cast from outside the list.
  return 2;
}

std::uint8_t to_wire(limit_e limit) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(limit) & 0xFFu);
}

source_e source_from_string(std::string_view name) {
  if (name == "probe") {
    return source_e::probe;
  }
  if (name == "throughput") {
    return source_e::throughput;
  }
  if (name == "congestion") {
    return source_e::congestion;
  }
  return source_e::none;
}

} // namespace stream_budget
