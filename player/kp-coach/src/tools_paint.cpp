#include "kp_coach/tools_paint.h"

#include "kp_coach/tools_glyphs.h"
#include "row_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <utf8/utf8.h>

namespace kp_coach::tools_paint {
namespace {

using raster::Canvas;

constexpr double shadow_blur = 14;
constexpr double shadow_drop = 6;

// A pixel index from a double, pinned into lo..hi; NaN goes to lo so a range ends up empty.
std::int32_t pin(double v, std::int32_t lo, std::int32_t hi) {
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return static_cast<std::int32_t>(v);
}

bool usable(const Canvas& canvas) {
  return canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels.size() >= static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
}

std::uint32_t& at(Canvas& canvas, std::int32_t x, std::int32_t y) {
  return canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) +
                       static_cast<std::size_t>(x)];
}

struct rect_t {
  double x = 0, y = 0, w = 0, h = 0;
};

// Signed distance from a pixel's centre to a rounded box, negative inside.
inline double box_distance(std::int32_t col, std::int32_t row, const rect_t& b, double r) {
  const double qx = std::abs(col + 0.5 - (b.x + b.w / 2)) - (b.w / 2 - r);
  const double qy = std::abs(row + 0.5 - (b.y + b.h / 2)) - (b.h / 2 - r);
  // The root only in the corners, along the sides it is exactly the one positive term; a sum
  // too large for a double gives an endless distance, which covers nothing, as the true one.
  const double out = (qx > 0 && qy > 0) ? std::sqrt(qx * qx + qy * qy) : std::max(qx, 0.0) + std::max(qy, 0.0);
  return out + std::min(std::max(qx, qy), 0.0) - r;
}

// Where qx <= 0 and qx <= qy, box_distance's sum is exactly qy - r: along a row's straight
// stretch the distance is the row's alone, worked out once per row.
inline bool on_straight(double qx, double qy) { return qx <= 0 && qx <= qy; }

struct place_t {
  double ox, oy, s;
  rect_t map(double x, double y, double w, double h) const { return {(x - ox) * s, (y - oy) * s, w * s, h * s}; }
};

// A row's qx for each of a box's columns x0 + i (box_distance's own sum), and where it is least.
struct columns_t {
  std::vector<double> qx;
  std::int32_t low = 0;
  columns_t(std::int32_t x0, std::int32_t x1, const rect_t& b, double r) : qx(static_cast<std::size_t>(x1 - x0)) {
    for (std::int32_t col = x0; col < x1; ++col) {
      qx[static_cast<std::size_t>(col - x0)] = std::abs(col + 0.5 - (b.x + b.w / 2)) - (b.w / 2 - r);
    }
    low = row_spans::lowest(qx);
  }
  std::int32_t size() const { return static_cast<std::int32_t>(qx.size()); }
  double operator[](std::int32_t i) const { return qx[static_cast<std::size_t>(i)]; }
  // The row's run where qx <= limit.
  row_spans::run_t up_to(double limit) const {
    return row_spans::run_where(size(), low, [&](std::int32_t i) { return (*this)[i] <= limit; });
  }
};

void paint_shadow(Canvas& canvas, const tools::item::Shadow& it, double strength, const place_t& p) {
  const rect_t b = p.map(it.x, it.y, it.w, it.h);
  const double blur = shadow_blur * p.s, dy = shadow_drop * p.s;
  const double r = std::min(it.radius * p.s, std::min(b.w, b.h) / 2);
  const std::int32_t y0 = pin(std::floor(b.y + dy - blur), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(b.y + dy + b.h + blur), 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(b.x - blur), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(b.x + b.w + blur), 0, canvas.width);
  if (x1 <= x0 || y1 <= y0) return;
  const rect_t moved{b.x, b.y + dy, b.w, b.h};
  const auto shade = [&](double d) {
    const double t = std::clamp(d / blur, 0.0, 1.0);
    return (1 - t) * (1 - t) * strength * 0.5;
  };
  // The moved box has the card's columns, so one qx serves both. Beside the moved box's
  // straight sides (my <= 0, qx > my) its distance is qx - r, the column's alone, and so is
  // the shade; each of those columns keeps its own last blend.
  const columns_t q(x0, x1, b, r);
  const std::int32_t n = q.size();
  std::vector<double> beside(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) beside[static_cast<std::size_t>(i)] = shade(q[i] - r);
  std::vector<raster::blend_cache_t> down(beside.size());
  raster::blend_cache_t across;
  const double reach2 = (r + blur + 1) * (r + blur + 1);
  for (std::int32_t row = y0; row < y1; ++row) {
    const double qy = std::abs(row + 0.5 - (b.y + b.h / 2)) - (b.h / 2 - r);
    const double my = std::abs(row + 0.5 - (moved.y + moved.h / 2)) - (moved.h / 2 - r);
    std::uint32_t* line = &at(canvas, x0, row);
    // The card paints its own area; a shadow under it would show through a translucent card.
    // Its distance grows with qx, so the pixels it covers are one run the row leaves alone.
    const row_spans::run_t card = row_spans::run_where(n, q.low, [&](std::int32_t i) {
      const double qx = q[i];
      return std::max(qx, qy) < r && (on_straight(qx, qy) ? qy - r : box_distance(x0 + i, row, b, r)) < 0;
    });
    // Where qx <= min(my, 0) the moved box's distance is my - r (see on_straight): one shade.
    const double straight_shade = shade(my - r);
    const row_spans::run_t mid = q.up_to(std::min(my, 0.0));
    const auto one = [&](std::int32_t i) {
      if (my <= 0) {
        down[static_cast<std::size_t>(i)](line[i], 0x000000, beside[static_cast<std::size_t>(i)]);
        return;
      }
      // Off the corners' arcs by a blur and a pixel the shadow is gone; the root is skipped.
      const double mx = q[i];
      if (r >= 0 && mx * mx + my * my > reach2) return;
      across(line[i], 0x000000, shade(box_distance(x0 + i, row, moved, r)));
    };
    // Left of the card, then right of it; each part its pixels outside the straight run, then that run.
    for (const row_spans::run_t part : {row_spans::run_t{0, card.from}, row_spans::run_t{card.to, n}}) {
      const std::int32_t from = std::max(part.from, mid.from), to = std::min(part.to, mid.to);
      for (std::int32_t i = part.from; i < std::min(part.to, mid.from); ++i) one(i);
      for (std::int32_t i = std::max(part.from, mid.to); i < part.to; ++i) one(i);
      raster::blend_span(line, from, to, 0x000000, straight_shade);
    }
  }
}

void paint_stroke(Canvas& canvas, const tools::item::Stroke& it, double strength, const place_t& p) {
  const rect_t b = p.map(it.x, it.y, it.w, it.h);
  const double lw = it.width * p.s, hw = lw / 2;
  const rect_t c{b.x + hw, b.y + hw, b.w - lw, b.h - lw};
  const double rc = std::min(std::max(it.radius * p.s - hw, 0.0), std::min(c.w, c.h) / 2);
  const std::int32_t y0 = pin(std::floor(c.y - 1), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(c.y + c.h + 1) + 1, 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(c.x - 1), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(c.x + c.w + 1) + 1, 0, canvas.width);
  if (x1 <= x0 || y1 <= y0) return;
  const auto cover = [&](double d) { return std::clamp(hw + 0.5 - std::abs(d + hw), 0.0, 1.0) * strength; };
  // Between the corners a pixel off the row's straight run is qx - rc from the line, the
  // column's alone: those columns' coverage is worked out once, and only the few the line
  // reaches are visited, each keeping its own last blend.
  const columns_t q(x0, x1, c, rc);
  const std::int32_t n = q.size();
  std::vector<double> side(static_cast<std::size_t>(n));
  std::vector<std::int32_t> lit;
  for (std::int32_t i = 0; i < n; ++i) {
    side[static_cast<std::size_t>(i)] = cover(q[i] - rc);
    if (side[static_cast<std::size_t>(i)] > 0) lit.push_back(i);
  }
  std::vector<raster::blend_cache_t> down(side.size());
  raster::blend_cache_t put;
  for (std::int32_t row = y0; row < y1; ++row) {
    const double qy = std::abs(row + 0.5 - (c.y + c.h / 2)) - (c.h / 2 - rc);
    std::uint32_t* line = &at(canvas, x0, row);
    // Along the top and bottom lines the coverage is the row's (see on_straight); deep inside
    // the line's inner edge it is the row's 0.
    const row_spans::run_t mid = q.up_to(std::min(qy, 0.0));
    raster::blend_span(line, mid.from, mid.to, it.colour, cover(qy - rc));
    if (qy <= 0) {
      for (const std::int32_t i : lit) {
        const auto k = static_cast<std::size_t>(i);
        if (i < mid.from || i >= mid.to) down[k](line[i], it.colour, side[k]);
      }
      continue;
    }
    // Above and below the sides the pixels off the straight run are the corners'.
    for (std::int32_t i = 0; i < mid.from; ++i) put(line[i], it.colour, cover(box_distance(x0 + i, row, c, rc)));
    for (std::int32_t i = mid.to; i < n; ++i) put(line[i], it.colour, cover(box_distance(x0 + i, row, c, rc)));
  }
}

std::uint32_t straight(std::uint32_t byte, double as) {
  const double v = std::round(byte / as);
  return v >= 255 ? 255u : static_cast<std::uint32_t>(v);
}

void paint_thumb(Canvas& canvas, const tools::item::Thumb& it, double strength, const place_t& p) {
  if (!it.thumb) return;
  const tools::Thumb& t = *it.thumb;
  const rect_t b = p.map(it.x, it.y, it.w, it.h);
  if (!(b.w > 0) || !(b.h > 0) || t.width == 0 || t.height == 0) return;
  // The crop and the source index need finite geometry; an endless rectangle shows nothing.
  if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h)) return;
  if (t.pixels.size() < static_cast<std::size_t>(t.width) * t.height) return;
  const double tw = t.width, th = t.height;
  const double k = std::max(b.w / tw, b.h / th);
  const double ox = (tw - b.w / k) / 2, oy = (th - b.h / k) / 2;
  const double r = std::min(it.radius * p.s, std::min(b.w, b.h) / 2);
  const std::int32_t y0 = pin(std::floor(b.y), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(b.y + b.h), 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(b.x), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(b.x + b.w), 0, canvas.width);
  if (x1 <= x0 || y1 <= y0) return;
  raster::blend_cache_t put;
  std::uint32_t last_px = 0, last_colour = 0; // thumbnails repeat colours; the division is costly
  const columns_t q(x0, x1, b, r);
  const std::int32_t n = q.size();
  // Every row reads the same source columns; between the corners a pixel's coverage off the
  // row's straight run is its column's (the distance is qx - r).
  std::vector<std::size_t> source_col(static_cast<std::size_t>(n));
  std::vector<double> side(source_col.size());
  for (std::int32_t i = 0; i < n; ++i) {
    source_col[static_cast<std::size_t>(i)] =
        static_cast<std::size_t>(std::clamp(ox + (x0 + i + 0.5 - b.x) / k, 0.0, tw - 1));
    side[static_cast<std::size_t>(i)] = std::clamp(0.5 - (q[i] - r), 0.0, 1.0);
  }
  // One source row sampled across the columns, kept while the rows below read it too.
  std::vector<std::uint32_t> sampled(source_col.size());
  std::size_t sampled_row = static_cast<std::size_t>(-1);
  bool sampled_opaque = false;
  for (std::int32_t row = y0; row < y1; ++row) {
    // Clamped into the thumbnail before truncating, so the index is always in range.
    const auto sy = static_cast<std::size_t>(std::clamp(oy + (row + 0.5 - b.y) / k, 0.0, th - 1));
    const std::uint32_t* source = &t.pixels[sy * t.width];
    std::uint32_t* line = &at(canvas, x0, row);
    const auto one = [&](std::int32_t i, double c) {
      if (!(c > 0)) return;
      const std::uint32_t px = source[source_col[static_cast<std::size_t>(i)]];
      const double as = ((px >> 24) & 0xFF) / 255.0;
      if (!(as > 0)) return;
      const double a = c * as * strength;
      if (!(a > 0)) return;
      if (px != last_px) {
        last_px = px;
        last_colour =
            straight((px >> 16) & 0xFF, as) << 16 | straight((px >> 8) & 0xFF, as) << 8 | straight(px & 0xFF, as);
      }
      put(line[i], last_colour, a);
    };
    const double qy = std::abs(row + 0.5 - (b.y + b.h / 2)) - (b.h / 2 - r);
    // The row's straight run has one coverage (see on_straight); between the corners it also
    // takes in the columns whose own coverage is as high.
    const double straight_cover = std::clamp(0.5 - (qy - r), 0.0, 1.0);
    const row_spans::run_t mid =
        qy > 0 ? q.up_to(0)
               : row_spans::run_where(n, q.low, [&](std::int32_t i) {
                   return q[i] <= qy || side[static_cast<std::size_t>(i)] >= straight_cover;
                 });
    const auto edge = [&](std::int32_t i) {
      one(i, qy > 0 ? std::clamp(0.5 - box_distance(x0 + i, row, b, r), 0.0, 1.0) : side[static_cast<std::size_t>(i)]);
    };
    for (std::int32_t i = 0; i < mid.from; ++i) edge(i);
    for (std::int32_t i = mid.to; i < n; ++i) edge(i);
    if (!(straight_cover >= 1)) {
      for (std::int32_t i = mid.from; i < mid.to; ++i) one(i, straight_cover);
      continue;
    }
    // Fully covered, an opaque source pixel at full strength replaces the canvas pixel with
    // itself (its straight colour is its own), as blend() would: a row of those is a copy.
    if (sy != sampled_row) {
      sampled_row = sy;
      sampled_opaque = true;
      for (std::size_t i = 0; i < sampled.size(); ++i) {
        sampled[i] = source[source_col[i]];
        sampled_opaque = sampled_opaque && (sampled[i] >> 24) == 0xFF;
      }
    }
    if (sampled_opaque && strength >= 1) {
      std::copy(sampled.begin() + mid.from, sampled.begin() + mid.to, line + mid.from);
      continue;
    }
    for (std::int32_t i = mid.from; i < mid.to; ++i) {
      const std::uint32_t px = sampled[static_cast<std::size_t>(i)];
      if ((px >> 24) == 0xFF && strength >= 1) {
        line[i] = px;
      } else {
        one(i, 1.0);
      }
    }
  }
}

} // namespace

void paint(Canvas& canvas, const std::vector<tools::Panel>& panels, bool use_panel_alpha, raster::TextRenderer* text,
           double origin_x, double origin_y, double scale) {
  if (!usable(canvas)) return;
  const place_t p{origin_x, origin_y, scale > 0 ? scale : 1};
  for (const tools::Panel& panel : panels) {
    const double pa = use_panel_alpha ? panel.alpha : 1.0;
    if (use_panel_alpha && !(panel.alpha > 0)) continue;
    for (const tools::Item& item : panel.items) {
      if (const auto* it = std::get_if<tools::item::Shadow>(&item)) {
        paint_shadow(canvas, *it, it->alpha * pa, p);
      } else if (const auto* fill = std::get_if<tools::item::Fill>(&item)) {
        const rect_t b = p.map(fill->x, fill->y, fill->w, fill->h);
        raster::fill_round_rect(canvas, {b.x, b.y, b.w, b.h}, fill->colour, fill->radius * p.s, fill->alpha * pa);
      } else if (const auto* stroke = std::get_if<tools::item::Stroke>(&item)) {
        paint_stroke(canvas, *stroke, stroke->alpha * pa, p);
      } else if (const auto* g = std::get_if<tools::item::Glyph>(&item)) {
        const rect_t b = p.map(g->x, g->y, g->w, g->h);
        raster::glyph(canvas, glyphs::tool_bitmap(g->glyph, g->alt), {b.x, b.y, b.w, b.h}, g->colour,
                      static_cast<std::int32_t>(g->turns % 4), g->alpha * pa);
      } else if (const auto* t = std::get_if<tools::item::Text>(&item)) {
        if (text == nullptr) continue;
        const raster::TextMask mask = text->render(t->text, t->size * p.s, t->bold);
        raster::text(canvas, mask, t->colour, (t->x - p.ox) * p.s, (t->y - p.oy) * p.s - mask.height / 2.0,
                     t->alpha * pa);
      } else if (const auto* th = std::get_if<tools::item::Thumb>(&item)) {
        paint_thumb(canvas, *th, pa, p);
      }
    }
  }
}

double TextMeasure::text_width(const std::string& text, bool bold, double size) {
  if (renderer_ != nullptr) return renderer_->render(text, size * scale_, bold).width / scale_;
  std::size_t chars = 0;
  for (const char c : text) {
    if (!utf8::is_continuation(static_cast<unsigned char>(c))) ++chars;
  }
  return static_cast<double>(chars) * size * (bold ? 0.6 : 0.55);
}

} // namespace kp_coach::tools_paint
