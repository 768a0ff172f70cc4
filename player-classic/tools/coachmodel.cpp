#include "coachmodel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <utf8/utf8.h>

namespace Coach {

namespace {

constexpr std::uint32_t k_Palette[8] = {0xb7b5ff, 0x7cc4ff, 0x5fd4c4, 0xf2c66d,
                                        0xf39ad1, 0xb5e07a, 0xf4a57e, 0xc3c8de};

std::uint16_t wireAxis(double offset, double extent, int pixels) {
  const double px = offset * pixels / extent;
  const double wire = std::floor(px / pixels * 65536.0);
  return static_cast<std::uint16_t>(std::clamp(wire, 0.0, 65535.0));
}

} // namespace

const char* toolName(Tool tool) {
  switch (tool) {
  case Tool::Point:
    return "point";
  case Tool::Draw:
    return "draw";
  default:
    return "off";
  }
}

std::optional<Tool> toolFromName(const std::string& name) {
  for (Tool t : {Tool::Off, Tool::Point, Tool::Draw}) {
    if (name == toolName(t)) {
      return t;
    }
  }
  return std::nullopt;
}

const char* kindName(std::uint8_t kind) {
  switch (kind) {
  case 0:
    return "host";
  case 1:
    return "owner";
  case 2:
    return "friend";
  default:
    return "guest";
  }
}

std::uint32_t paletteColour(std::uint8_t index) {
  return k_Palette[index & 0x07];
}

std::optional<WirePoint> toWire(double x, double y, const RectF& video, int videoW, int videoH) {
  if (!(video.w > 0) || !(video.h > 0) || videoW < 1 || videoH < 1) {
    return std::nullopt;
  }
  // Half-open: the left and top edges are inside, the right and bottom ones outside.
  if (!(x >= video.x) || !(x < video.x + video.w) || !(y >= video.y) || !(y < video.y + video.h)) {
    return std::nullopt;
  }
  return WirePoint{wireAxis(x - video.x, video.w, videoW), wireAxis(y - video.y, video.h, videoH)};
}

PointF fromWire(WirePoint point, const RectF& video, int videoW, int videoH) {
  if (videoW < 1 || videoH < 1) {
    return PointF{video.x, video.y};
  }
  // The half puts the point at its wire cell's centre.
  const double px = (point.x + 0.5) / 65536.0 * videoW;
  const double py = (point.y + 0.5) / 65536.0 * videoH;
  return PointF{video.x + px * video.w / videoW, video.y + py * video.h / videoH};
}

std::vector<WirePoint> simplify(const std::vector<WirePoint>& points, double tolerance, int videoW,
                                int videoH) {
  if (points.size() <= 2) {
    return points;
  }
  const double sx = std::max(videoW, 1) / 65536.0;
  const double sy = std::max(videoH, 1) / 65536.0;
  std::vector<bool> kept(points.size(), false);
  kept.front() = true;
  kept.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, points.size() - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b <= a + 1) {
      continue;
    }
    const double ax = sx * points[a].x;
    const double ay = sy * points[a].y;
    const double dx = sx * points[b].x - ax;
    const double dy = sy * points[b].y - ay;
    const double length = dx * dx + dy * dy;
    std::size_t farthest = a;
    double distance = -1.0;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double px = sx * points[i].x;
      const double py = sy * points[i].y;
      double t = length > 0 ? ((px - ax) * dx + (py - ay) * dy) / length : 0.0;
      t = std::clamp(t, 0.0, 1.0);
      const double d = std::hypot(ax + t * dx - px, ay + t * dy - py);
      // Only a strictly larger distance replaces: the lowest index wins a tie.
      if (d > distance) {
        distance = d;
        farthest = i;
      }
    }
    if (distance > tolerance) {
      kept[farthest] = true;
      stack.emplace_back(a, farthest);
      stack.emplace_back(farthest, b);
    }
  }
  std::vector<WirePoint> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (kept[i]) {
      out.push_back(points[i]);
    }
  }
  return out;
}

std::string tagText(const std::string& name) {
  std::size_t codePoints = 0;
  std::size_t cut = name.size(); // the byte where the 16th code point starts
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (!utf8::is_continuation(byte)) {
      if (codePoints == 15) {
        cut = i;
      }
      ++codePoints;
    }
  }
  if (codePoints < 17) {
    return name;
  }
  return name.substr(0, cut) + "\xE2\x80\xA6";
}

void Bucket::reset(double newRate, double newCapacity) {
  rate = newRate;
  capacity = newCapacity;
  tokens = newCapacity;
  last = 0;
}

void Bucket::refill(std::uint64_t nowMs) {
  // A clock that goes back neither refills nor moves `last` back.
  if (nowMs > last) {
    tokens = std::min(capacity, tokens + rate * static_cast<double>(nowMs - last) / 1000.0);
  }
  last = std::max(last, nowMs);
}

bool Bucket::take(std::uint64_t nowMs, double cost) {
  refill(nowMs);
  if (tokens + 0.000000001 < cost) {
    return false;
  }
  tokens -= cost;
  return true;
}

unsigned Bucket::available(std::uint64_t nowMs) {
  refill(nowMs);
  return static_cast<unsigned>(std::floor(std::max(tokens, 0.0) + 0.000000001));
}

} // namespace Coach
