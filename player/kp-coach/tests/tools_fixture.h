#pragma once
// Facts and helpers for driving the tools bar in tests.

#include <string>
#include <utility>
#include <vector>

#include "kp_coach/tools.h"

namespace tools_fixture {

using namespace kp_coach::tools;

using Cmds = std::vector<std::pair<std::uint8_t, std::uint8_t>>; // tag, arg

inline Cmds kinds(ToolsUi& ui) {
  Cmds out;
  for (const Command& c : ui.take_commands()) out.emplace_back(c.tag, c.arg);
  return out;
}

// A coach that lets the user point (and draw, when asked), with the user as the given role.
inline kp_coach::client::Status coach(bool can_point, bool can_draw, std::uint8_t role = 2) {
  kp_coach::client::Status s;
  s.available = true;
  s.can_point = can_point;
  s.can_draw = can_draw;
  s.you = 7;
  kp_coach::client::Person me;
  me.id = 7;
  me.role = role;
  s.people.push_back(me);
  return s;
}

// A streaming crew of three, the user a coach who may point, draw and has marks of their own.
inline kp_coach::client::Status crew_of_three() {
  kp_coach::client::Status s;
  s.available = true;
  s.can_point = true;
  s.can_draw = true;
  s.has_own_marks = true;
  s.you = 2;
  s.people = {{"Marrow", 1, 0, 7, 0}, {"Quillan", 2, 1, 4, 1}, {"Tessaly", 3, 2, 4, 2}};
  return s;
}

inline Facts live_mic(Facts f) {
  f.mic.kind = MicFact::Live;
  return f;
}

inline Facts may_clip(Facts f, bool asks_host = false) {
  f.clip.kind = ClipFact::May;
  f.clip.asks_host = asks_host;
  return f;
}

inline Hit hit(Target t, double x, double y, double w, double h) {
  Hit out;
  out.target = t;
  out.x = x;
  out.y = y;
  out.w = w;
  out.h = h;
  return out;
}

// Every text is 7 points wide per byte: enough to check geometry without a font.
class FixedMeasure : public Measure {
public:
  double text_width(const std::string& text, bool, double) override { return 7.0 * double(text.size()); }
};

} // namespace tools_fixture
