#include "kp_input/mouse.h"

#include <algorithm>
#include <cmath>

namespace kp_input::mouse {

VideoRect video_rect(std::int32_t W, std::int32_t H, std::int32_t w, std::int32_t h) {
  if (W <= 0 || H <= 0) {
    return VideoRect{0, 0, w, h};
  }
  const auto hv = std::int32_t(std::ceil(float(w) * float(H) / float(W)));
  if (h < hv) {
    const auto vw = std::int32_t(std::ceil(float(W) * float(h) / float(H)));
    return VideoRect{(w - vw) / 2, 0, vw, h};
  }
  return VideoRect{0, (h - hv) / 2, w, hv};
}

std::int32_t points(std::int32_t pixels, double scale) {
  return std::int32_t(std::round(double(pixels) / scale));
}

Scroll wheel_scroll(const WheelDelta& d, double scale, bool reverse) {
  double x, y;
  if (d.lines) {
    auto away = [](double v) { return v < 0 ? std::floor(v) : std::ceil(v); };
    x = -away(d.x);
    y = away(d.y);
  } else {
    x = -(d.x / scale * 0.1);
    y = d.y / scale * 0.1;
  }
  auto units = [reverse](double v) -> std::optional<std::int16_t> {
    if (v == 0) {
      return std::nullopt;
    }
    v = std::clamp(v, -1.0, 1.0);
    return std::int16_t(std::trunc((reverse ? -v : v) * 120.0));
  };
  return Scroll{units(y), units(x)};
}

std::uint8_t host_button(std::uint32_t b) {
  switch (b) {
  case 0: return 1;
  case 1: return 3;
  case 2: return 2;
  case 3: return 4;
  case 4: return 5;
  default: return std::uint8_t(std::min<std::uint32_t>(b + 1, 251));
  }
}

} // namespace kp_input::mouse
