#pragma once
// A rectangle in whole desktop points: a crop of a captured display (relative to its
// origin) or a window's place on the desktop.

#include <cstdint>

namespace platf {

struct crop_rect_t {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const crop_rect_t&) const = default;
};

} // namespace platf
