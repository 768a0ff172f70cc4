#include "kp_tools/marks_json.h"

#include <cstdio>

#include "kp_coach/scene.h"

namespace kestrove_player::coach {

namespace {

const char* tool_name(std::uint8_t tool) {
  switch (tool) {
  case kp_coach::client::tool::point: return "point";
  case kp_coach::client::tool::draw: return "draw";
  default: return "off";
  }
}

const char* kind_name(std::uint8_t role) {
  switch (role) {
  case 0: return "host";
  case 1: return "owner";
  case 2: return "friend";
  default: return "guest"; // roles this Player does not know yet count as guests
  }
}

std::string colour_text(std::uint8_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", unsigned(kp_coach::client::palette[colour & 7]));
  return text;
}

} // namespace

nlohmann::json marks_json(const kp_coach::client::Status& status) {
  auto people = nlohmann::json::array();
  for (const auto& p : status.people) {
    people.push_back({{"id", p.id},
                      {"name", p.name},
                      {"colour", colour_text(p.colour)},
                      {"kind", kind_name(p.role)},
                      {"you", p.id == status.you}});
  }
  return {{"available", status.available},
          {"tool", tool_name(status.tool)},
          {"can_point", status.can_point},
          {"can_draw", status.can_draw},
          {"session_draws", status.session_draws},
          {"asks_draw", status.asks_draw},
          {"needs_absolute_pointer", status.needs_absolute_pointer},
          {"people", std::move(people)}};
}

} // namespace kestrove_player::coach
