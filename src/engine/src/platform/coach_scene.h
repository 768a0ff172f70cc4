#pragma once
// What passes between the coach and the host's overlay: desktop points, the host's own
// drawing events and the scene of marks to show. Plain values, kept by either side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platf {

struct coach_point_t {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const coach_point_t&) const = default;
};

struct coach_draw_event_t {
  std::uint32_t kind = 0; // 0 points of a stroke, 1 draw mode ended on the overlay
  std::uint16_t stroke = 0;
  bool begin = false;
  bool end = false;
  std::vector<coach_point_t> points; // desktop
};

struct coach_scene_t {
  struct pointer_t {
    coach_point_t pos;
    std::uint8_t colour = 0;
    std::string name;
    float alpha = 1.0f;      // fades out before the pointer vanishes
    float idle_alpha = 1.0f; // fades while it stands still; the name tag goes with it
  };
  struct ping_t {
    coach_point_t pos;
    std::uint8_t colour = 0;
    float age = 0.0f; // elapsed fraction of the ping's life
  };
  struct stroke_t {
    std::vector<coach_point_t> points; // desktop, one unbroken run
    std::uint8_t colour = 0;
    std::uint8_t style = 0;
    float alpha = 1.0f;
  };
  std::vector<pointer_t> pointers;
  std::vector<ping_t> pings;
  std::vector<stroke_t> strokes;
  std::optional<std::string> toast;
};

} // namespace platf
