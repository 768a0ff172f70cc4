#include "kp_coach/raster.h"

#include "kp_coach/glyphs.h"
#include "kp_coach/scene.h"
#include "row_spans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kp_coach::raster {
namespace {

constexpr std::uint32_t label_ink = 0x0C0C14;
constexpr double edge_opacity = 0.55;
constexpr double edge_red = 10, edge_green = 10, edge_blue = 18; // 0x0A0A12

// A pixel index from a double, pinned into lo..hi; NaN goes to lo so a box ends up empty.
std::int32_t pin(double v, std::int32_t lo, std::int32_t hi) {
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return static_cast<std::int32_t>(v);
}

// Rounded halves away from zero and clamped to a byte; for the non-negative values here
// adding a half and truncating is that rounding, without a library call per channel.
std::uint32_t channel(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint32_t>(v + 0.5);
}

std::uint32_t& at(Canvas& canvas, std::int32_t x, std::int32_t y) {
  return canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) +
                       static_cast<std::size_t>(x)];
}

// The canvas is usable only when its vector holds every pixel its size claims.
bool usable(const Canvas& canvas) {
  return canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels.size() >= static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
}

struct box_t {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Extent widened by the margin, floor and ceiling plus one at the far side, clipped to limit.
box_t widen(double min_x, double min_y, double max_x, double max_y, double margin, const box_t& limit) {
  box_t b;
  b.x0 = pin(std::floor(min_x - margin), limit.x0, limit.x1);
  b.y0 = pin(std::floor(min_y - margin), limit.y0, limit.y1);
  b.x1 = pin(std::ceil(max_x + margin) + 1, limit.x0, limit.x1);
  b.y1 = pin(std::ceil(max_y + margin) + 1, limit.y0, limit.y1);
  return b;
}

Group make_group(const box_t& b) {
  Group g;
  g.x0 = b.x0, g.y0 = b.y0, g.x1 = b.x1, g.y1 = b.y1;
  const auto n = static_cast<std::size_t>(b.x1 - b.x0) * static_cast<std::size_t>(b.y1 - b.y0);
  g.core.assign(n, 0.0f);
  g.edge.assign(n, 0.0f);
  return g;
}

// Squared, so that pixels beyond a mark's reach cost no square root.
double segment_distance2(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  if (!(len2 > 0)) return (px - ax) * (px - ax) + (py - ay) * (py - ay);
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return ex * ex + ey * ey;
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  return std::sqrt(segment_distance2(px, py, ax, ay, bx, by));
}

float band(double half, double d) { return static_cast<float>(std::clamp(half + 0.5 - d, 0.0, 1.0)); }

struct units_t {
  double s = 1, k = 1, e = 1.25;
};

void paint_ink(Canvas& canvas, const client::Ink& ink, const units_t& u) {
  const box_t whole{0, 0, canvas.width, canvas.height};
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
  for (const auto& part : ink.parts) {
    for (const auto& p : part) {
      min_x = std::min(min_x, p.x * u.s), max_x = std::max(max_x, p.x * u.s);
      min_y = std::min(min_y, p.y * u.s), max_y = std::max(max_y, p.y * u.s);
    }
  }
  if (!(min_x <= max_x)) return; // no points
  const double h = u.s * ink.width / 2, m = h + u.e + 1;
  const box_t gb = widen(min_x, min_y, max_x, max_y, m, whole);
  if (gb.empty()) return;
  Group g = make_group(gb);
  const std::int32_t gw = gb.x1 - gb.x0;
  const double reach = h + u.e + 0.5, reach2 = reach * reach;
  for (const auto& part : ink.parts) {
    for (std::size_t j = 0; j < part.size(); ++j) {
      const std::size_t next = j + 1 < part.size() ? j + 1 : j;
      const double ax = part[j].x * u.s, ay = part[j].y * u.s;
      const double bx = part[next].x * u.s, by = part[next].y * u.s;
      const box_t sb = widen(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), m, gb);
      for (std::int32_t y = sb.y0; y < sb.y1; ++y) {
        for (std::int32_t x = sb.x0; x < sb.x1; ++x) {
          const double d2 = segment_distance2(x + 0.5, y + 0.5, ax, ay, bx, by);
          if (d2 >= reach2) continue; // both bands are 0 there
          const double d = std::sqrt(d2);
          const auto i = static_cast<std::size_t>((y - gb.y0) * gw + (x - gb.x0));
          g.core[i] = std::max(g.core[i], band(h, d));
          g.edge[i] = std::max(g.edge[i], band(h + u.e, d));
        }
      }
    }
  }
  composite(canvas, g, ink.colour, ink.alpha);
}

void paint_ring(Canvas& canvas, const client::Ring& ring, const units_t& u) {
  const double cx = ring.x * u.s, cy = ring.y * u.s, r = u.s * ring.radius, h = u.s * ring.width / 2;
  const box_t gb = widen(cx, cy, cx, cy, r + h + u.e + 1, box_t{0, 0, canvas.width, canvas.height});
  if (gb.empty()) return;
  Group g = make_group(gb);
  std::size_t i = 0;
  for (std::int32_t y = gb.y0; y < gb.y1; ++y) {
    for (std::int32_t x = gb.x0; x < gb.x1; ++x, ++i) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double d = std::abs(std::sqrt(dx * dx + dy * dy) - r);
      g.core[i] = band(h, d);
      g.edge[i] = band(h + u.e, d);
    }
  }
  composite(canvas, g, ring.colour, ring.alpha);
}

constexpr double arrow[7][2] = {{0, 0}, {0, 15.5}, {4.4, 11.3}, {7.3, 17.8}, {10.1, 16.6}, {7.3, 10.2}, {13.3, 10.2}};

void paint_pointer(Canvas& canvas, const client::Pointer& pointer, const units_t& u) {
  double vx[7], vy[7];
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
  for (int i = 0; i < 7; ++i) {
    vx[i] = pointer.x * u.s + arrow[i][0] * u.k;
    vy[i] = pointer.y * u.s + arrow[i][1] * u.k;
    min_x = std::min(min_x, vx[i]), max_x = std::max(max_x, vx[i]);
    min_y = std::min(min_y, vy[i]), max_y = std::max(max_y, vy[i]);
  }
  const box_t gb = widen(min_x, min_y, max_x, max_y, u.e + 1, box_t{0, 0, canvas.width, canvas.height});
  if (gb.empty()) return;
  Group g = make_group(gb);
  const auto inside = [&](double px, double py) {
    bool in = false;
    for (int i = 0, j = 6; i < 7; j = i++) {
      if ((vy[i] > py) != (vy[j] > py) && px < vx[j] + (py - vy[j]) * (vx[i] - vx[j]) / (vy[i] - vy[j])) in = !in;
    }
    return in;
  };
  static constexpr double offsets[4] = {0.125, 0.375, 0.625, 0.875};
  std::size_t i = 0;
  for (std::int32_t y = gb.y0; y < gb.y1; ++y) {
    for (std::int32_t x = gb.x0; x < gb.x1; ++x, ++i) {
      int count = 0;
      for (double oy : offsets) {
        for (double ox : offsets) count += inside(x + ox, y + oy) ? 1 : 0;
      }
      double d = std::numeric_limits<double>::infinity();
      for (int a = 0, b = 6; a < 7; b = a++) d = std::min(d, segment_distance(x + 0.5, y + 0.5, vx[b], vy[b], vx[a], vy[a]));
      g.core[i] = static_cast<float>(count) / 16.0f;
      g.edge[i] = std::max(g.core[i], band(u.e, d));
    }
  }
  composite(canvas, g, pointer.colour, pointer.alpha);
}

TextMask render_or_empty(TextRenderer* renderer, const std::string& s, double size, bool bold) {
  return renderer ? renderer->render(s, size, bold) : TextMask{};
}

void paint_tag(Canvas& canvas, const client::Tag& tag, TextRenderer* renderer, const units_t& u) {
  const TextMask name = render_or_empty(renderer, tag.name, 11 * u.k, true);
  const TextMask detail = tag.detail.empty() ? TextMask{} : render_or_empty(renderer, tag.detail, 9 * u.k, false);
  const double left = tag.x * u.s, top = tag.y * u.s, height = 18 * u.k;
  double width = 12 * u.k + name.width;
  if (detail.width > 0) width += 4 * u.k + detail.width;
  fill_round_rect(canvas, RectD{left, top, width, height}, tag.colour, 4 * u.k, tag.alpha);
  text(canvas, name, label_ink, left + 6 * u.k, top + (height - name.height) / 2, tag.alpha);
  if (detail.width >= 1) {
    text(canvas, detail, label_ink, left + 10 * u.k + name.width, top + (height - detail.height) / 2, 0.7 * tag.alpha);
  }
}

void paint_marker(Canvas& canvas, const client::EdgeMarker& marker, TextRenderer* renderer, const units_t& u) {
  const TextMask name = render_or_empty(renderer, marker.name, 12 * u.k, true);
  const double width = name.width + 26 * u.k, height = 22 * u.k;
  const double ax = marker.x * u.s, ay = marker.y * u.s;
  double left = ax - width / 2, top = ay - height / 2;
  std::int32_t turns = 3;
  switch (marker.side) {
  case 0: left = ax, top = ay - 11 * u.k, turns = 2; break;
  case 1: left = ax - width / 2, top = ay, turns = 3; break;
  case 2: left = ax - width, top = ay - 11 * u.k, turns = 0; break;
  case 3: left = ax - width / 2, top = ay - 22 * u.k, turns = 1; break;
  default: break;
  }
  fill_round_rect(canvas, RectD{left, top, width, height}, marker.colour, 11 * u.k, marker.alpha);
  text(canvas, name, label_ink, left + 8 * u.k, top + (height - name.height) / 2, marker.alpha);
  glyph(canvas, glyphs::CHEVRON.data(), RectD{left + 10 * u.k + name.width, top + 5 * u.k, 12 * u.k, 12 * u.k},
        label_ink, turns, marker.alpha);
}

} // namespace

// Source-over of an opaque colour with coverage c onto a premultiplied pixel.
void blend(std::uint32_t& px, std::uint32_t colour, double c) {
  if (!(c > 0)) return;
  if (c >= 1) { // full cover replaces the pixel; the sums below would give exactly this
    px = 0xFF000000u | (colour & 0xFFFFFFu);
    return;
  }
  const double a = c, rest = 1.0 - a;
  const double old_a = (px >> 24) & 0xFF, old_r = (px >> 16) & 0xFF, old_g = (px >> 8) & 0xFF, old_b = px & 0xFF;
  const double r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  px = channel(255.0 * a + old_a * rest) << 24 | channel(r * a + old_r * rest) << 16 |
       channel(g * a + old_g * rest) << 8 | channel(b * a + old_b * rest);
}

void blend_span(std::uint32_t* line, std::int32_t from, std::int32_t to, std::uint32_t colour, double c) {
  if (!(c > 0) || to <= from) return;
  if (c >= 1) { // full cover replaces the pixels, as blend() would
    std::fill(line + from, line + to, 0xFF000000u | (colour & 0xFFFFFFu));
    return;
  }
  std::uint32_t old = line[from], out = old;
  blend(out, colour, c);
  for (std::int32_t x = from; x < to; ++x) {
    if (line[x] != old) {
      old = line[x];
      out = old;
      blend(out, colour, c);
    }
    line[x] = out;
  }
}

void fill_round_rect(Canvas& canvas, const RectD& rect, std::uint32_t colour, double radius, double alpha) {
  if (!usable(canvas)) return;
  const std::int32_t y0 = pin(std::floor(rect.y - 1), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(rect.y + rect.height + 1) + 1, 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(rect.x - 1), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(rect.x + rect.width + 1) + 1, 0, canvas.width);
  if (x1 <= x0 || y1 <= y0) return;
  const double hw = rect.width / 2, hh = rect.height / 2;
  const double r = std::min({radius, hw, hh});
  const double cx = rect.x + hw, cy = rect.y + hh;
  const std::int32_t n = x1 - x0;
  // qx is the column's alone, and so is the coverage beside the straight top and bottom
  // stretch (the distance is then qx - r), worked out once; each column keeps its own last
  // blend, as the pixels down a side are mostly alike.
  std::vector<double> qx(static_cast<std::size_t>(n)), side(qx.size());
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    qx[k] = std::abs(x0 + i + 0.5 - cx) - (hw - r);
    side[k] = std::clamp(0.5 - (qx[k] - r), 0.0, 1.0) * alpha;
  }
  const std::int32_t low = row_spans::lowest(qx);
  const row_spans::run_t lit = row_spans::run_where(n, low, [&](std::int32_t i) { return side[i] > 0; });
  std::vector<blend_cache_t> down(qx.size());
  blend_cache_t put;
  const double bare2 = (r + 1.5) * (r + 1.5);
  for (std::int32_t y = y0; y < y1; ++y) {
    const double qy = std::abs(y + 0.5 - cy) - (hh - r);
    std::uint32_t* line = &at(canvas, x0, y);
    // Where qx <= 0 and qx <= qy the distance is exactly qy - r: along the row's straight
    // stretch the coverage is the row's, one run painted as a whole span.
    const double straight = std::clamp(0.5 - (qy - r), 0.0, 1.0) * alpha;
    if (qy > 0) {
      // Above and below the sides only the corners' pixels differ. A corner pixel a pixel and
      // a half past the arc gets nothing; the slack covers the root's rounding.
      const row_spans::run_t mid = row_spans::run_where(n, low, [&](std::int32_t i) { return qx[i] <= 0; });
      const auto corner = [&](std::int32_t i) {
        const double q = qx[static_cast<std::size_t>(i)];
        if (r >= 0 && q * q + qy * qy > bare2) return;
        // A sum too large for a double gives an endless distance, which covers nothing, as the true one.
        const double d = std::sqrt(q * q + qy * qy) + std::min(std::max(q, qy), 0.0) - r;
        put(line[i], colour, std::clamp(0.5 - d, 0.0, 1.0) * alpha);
      };
      for (std::int32_t i = 0; i < mid.from; ++i) corner(i);
      for (std::int32_t i = mid.to; i < n; ++i) corner(i);
      blend_span(line, mid.from, mid.to, colour, straight);
      continue;
    }
    if (!(qy <= 0)) continue; // a row of no number covers nothing
    // Between the corners a pixel's distance is max(qx, qy) - r: the row's straight coverage
    // where qx <= qy, the column's (never more) elsewhere. The run where the two agree is one
    // span; beside it each pixel takes its column's coverage.
    const row_spans::run_t mid =
        row_spans::run_where(n, low, [&](std::int32_t i) { return qx[i] <= qy || side[i] >= straight; });
    for (std::int32_t i = lit.from; i < std::min(mid.from, lit.to); ++i) down[i](line[i], colour, side[i]);
    for (std::int32_t i = std::max(mid.to, lit.from); i < lit.to; ++i) down[i](line[i], colour, side[i]);
    blend_span(line, mid.from, mid.to, colour, straight);
  }
}

void text(Canvas& canvas, const TextMask& mask, std::uint32_t colour, double x, double y, double alpha) {
  if (!usable(canvas) || mask.width <= 0 || mask.height <= 0) return;
  if (mask.data.size() < static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height)) return;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // Far-off positions are pinned so the sums below stay in range; they paint nothing anyway.
  const double limit = 1e9;
  const auto left = static_cast<std::int64_t>(std::round(std::clamp(x, -limit, limit)));
  const auto top = static_cast<std::int64_t>(std::round(std::clamp(y, -limit, limit)));
  const std::int64_t col0 = std::max<std::int64_t>(0, -left);
  const std::int64_t col1 = std::min<std::int64_t>(mask.width, canvas.width - left);
  if (col1 <= col0) return;
  // A label mostly lies on one plain colour: there the blend of each coverage byte is worked
  // out once. Pixels of any other colour blend one by one.
  std::uint32_t plain = 0;
  bool keyed = false;
  std::array<std::uint32_t, 256> over_plain{};
  std::array<bool, 256> known{};
  blend_cache_t put;
  for (std::int32_t row = 0; row < mask.height; ++row) {
    const std::int64_t cy = top + row;
    if (cy < 0 || cy >= canvas.height) continue;
    const std::uint8_t* m = &mask.data[static_cast<std::size_t>(row) * static_cast<std::size_t>(mask.width)];
    std::uint32_t* line = &canvas.pixels[static_cast<std::size_t>(cy) * static_cast<std::size_t>(canvas.width)];
    for (std::int64_t col = col0; col < col1; ++col) {
      const std::uint8_t v = m[col];
      if (v == 0) continue; // no coverage leaves the pixel
      std::uint32_t& px = line[left + col];
      if (!keyed) keyed = true, plain = px;
      if (px != plain) {
        put(px, colour, alpha * v / 255.0);
        continue;
      }
      if (!known[v]) {
        known[v] = true;
        over_plain[v] = plain;
        blend(over_plain[v], colour, alpha * v / 255.0);
      }
      px = over_plain[v];
    }
  }
}

void glyph(Canvas& canvas, const std::uint8_t* icon, const RectD& rect, std::uint32_t colour,
           std::int32_t quarter_turns, double alpha) {
  if (!usable(canvas) || icon == nullptr) return;
  const std::int32_t y0 = pin(std::floor(rect.y), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(rect.y + rect.height) + 1, 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(rect.x), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(rect.x + rect.width) + 1, 0, canvas.width);
  if (x1 <= x0 || y1 <= y0) return;
  const int turns = quarter_turns < 1 ? 0 : quarter_turns % 4;
  constexpr int n = glyphs::icon_size;
  // The icon with a clear border, so that the cells beside its edges read 0 without a test.
  constexpr int padded = n + 2;
  std::array<std::uint8_t, padded * padded> cells{};
  for (int row = 0; row < n; ++row) std::copy_n(icon + row * n, n, &cells[(row + 1) * padded + 1]);
  // Each quarter turn maps (u, v) to (v, 1 - u): after it, the icon's column comes from one
  // of the pixel's column and row, its row from the other. Both are worked out per column and
  // per row with the turns' own sums, so every sample is as if turned pixel by pixel.
  struct step_t {
    bool inside = false;
    int cell = 0;     // padded index of the lower sample
    double t = 0;     // weight of the upper one
  };
  const auto step = [&](double w0, bool across) {
    // across: this coordinate gives the icon's column after the turns.
    if (!(w0 >= 0 && w0 < 1)) return step_t{}; // off the square
    double w = w0;
    if (turns == 2 || (turns == 1 && !across) || (turns == 3 && across)) w = 1 - w;
    if (turns == 3 && !across) w = 1 - (1 - w0);
    const double s = n * w - 0.5, f = std::floor(s);
    return step_t{true, static_cast<int>(f) + 1, s - f};
  };
  // The pixel's column gives the icon's column unless the turns are odd.
  const bool odd = turns % 2 != 0;
  std::vector<step_t> cols(static_cast<std::size_t>(x1 - x0));
  for (std::int32_t x = x0; x < x1; ++x) {
    cols[static_cast<std::size_t>(x - x0)] = step((x + 0.5 - rect.x) / rect.width, !odd);
  }
  blend_cache_t put;
  for (std::int32_t y = y0; y < y1; ++y) {
    const step_t rs = step((y + 0.5 - rect.y) / rect.height, odd);
    if (!rs.inside) continue;
    std::uint32_t* line = &at(canvas, 0, y);
    for (std::int32_t x = x0; x < x1; ++x) {
      const step_t& cs = cols[static_cast<std::size_t>(x - x0)];
      if (!cs.inside) continue;
      const step_t& su = odd ? rs : cs;
      const step_t& sv = odd ? cs : rs;
      const std::uint8_t* s0 = &cells[static_cast<std::size_t>(sv.cell * padded + su.cell)];
      const std::uint8_t* s1 = s0 + padded;
      if ((s0[0] | s0[1] | s1[0] | s1[1]) == 0) continue; // no coverage leaves the pixel
      const double tu = su.t, tv = sv.t;
      const double top = s0[0] * (1 - tu) + s0[1] * tu;
      const double bottom = s1[0] * (1 - tu) + s1[1] * tu;
      put(line[x], colour, alpha * (top * (1 - tv) + bottom * tv) / 255.0);
    }
  }
}

void composite(Canvas& canvas, const Group& group, std::uint32_t colour, double alpha) {
  if (!usable(canvas)) return;
  const std::int32_t x0 = std::max(group.x0, 0), y0 = std::max(group.y0, 0);
  const std::int32_t x1 = std::min(group.x1, canvas.width), y1 = std::min(group.y1, canvas.height);
  const std::int64_t gw = static_cast<std::int64_t>(group.x1) - group.x0;
  if (x1 <= x0 || y1 <= y0 || gw <= 0) return;
  const auto count = static_cast<std::size_t>(gw) * static_cast<std::size_t>(group.y1 - group.y0);
  if (group.core.size() < count || group.edge.size() < count) return;
  const double r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::int32_t x = x0; x < x1; ++x) {
      const auto i = static_cast<std::size_t>((y - group.y0) * gw + (x - group.x0));
      const double c = group.core[i];
      const double o = std::max(static_cast<double>(group.edge[i]) - c, 0.0) * edge_opacity;
      if (c <= 0 && o <= 0) continue;
      const double a = c + o * (1 - c);
      if (!(a > 0) || !(alpha * a > 0)) continue;
      const std::uint32_t mixed = channel((r * c + edge_red * o * (1 - c)) / a) << 16 |
                                  channel((g * c + edge_green * o * (1 - c)) / a) << 8 |
                                  channel((b * c + edge_blue * o * (1 - c)) / a);
      blend(at(canvas, x, y), mixed, alpha * a);
    }
  }
}

void paint(Canvas& canvas, const client::Scene& scene, TextRenderer* text_renderer, double scale, double ui_scale) {
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0u);
  if (!usable(canvas)) return;
  units_t u;
  u.s = scale > 0 ? scale : 1;
  u.k = u.s * (ui_scale > 0 ? ui_scale : 1);
  u.e = 1.25 * u.k;
  for (const auto& ink : scene.inks) paint_ink(canvas, ink, u);
  for (const auto& ring : scene.rings) paint_ring(canvas, ring, u);
  for (const auto& pointer : scene.pointers) {
    if (pointer.visible) paint_pointer(canvas, pointer, u);
  }
  for (const auto& tag : scene.tags) paint_tag(canvas, tag, text_renderer, u);
  for (const auto& marker : scene.edge_markers) paint_marker(canvas, marker, text_renderer, u);
}

} // namespace kp_coach::raster
