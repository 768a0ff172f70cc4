#include "kp_coach/tools_paint.h"

#include "kp_coach/tools_glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// Along a row qx falls then rises, so the pixels that a rounded box's middle leaves alone form
// one run: paints from both ends up to the first such pixel. alone(qx) must also hold for every
// smaller qx; centre and half are box_distance's, so the two agree bit for bit.
template <class Alone, class Paint>
void around_middle(std::int32_t x0, std::int32_t x1, double centre, double half, const Alone& alone,
                   const Paint& paint) {
  std::int32_t x = x0, end = x1;
  for (; x < end && !alone(std::abs(x + 0.5 - centre) - half); ++x) paint(x);
  for (; end > x && !alone(std::abs(end - 1 + 0.5 - centre) - half); --end) paint(end - 1);
}

struct place_t {
  double ox, oy, s;
  rect_t map(double x, double y, double w, double h) const { return {(x - ox) * s, (y - oy) * s, w * s, h * s}; }
};

void paint_shadow(Canvas& canvas, const tools::item::Shadow& it, double strength, const place_t& p) {
  const rect_t b = p.map(it.x, it.y, it.w, it.h);
  const double blur = shadow_blur * p.s, dy = shadow_drop * p.s;
  const double r = std::min(it.radius * p.s, std::min(b.w, b.h) / 2);
  const std::int32_t y0 = pin(std::floor(b.y + dy - blur), 0, canvas.height);
  const std::int32_t y1 = pin(std::ceil(b.y + dy + b.h + blur), 0, canvas.height);
  const std::int32_t x0 = pin(std::floor(b.x - blur), 0, canvas.width);
  const std::int32_t x1 = pin(std::ceil(b.x + b.w + blur), 0, canvas.width);
  const rect_t moved{b.x, b.y + dy, b.w, b.h};
  // Beside the card the shadow's strength changes along the row but not down the column, so
  // each column keeps its own last blend; above and below, the row's one does.
  raster::blend_cache_t across;
  const double reach2 = (r + blur + 1) * (r + blur + 1);
  std::vector<raster::blend_cache_t> down(static_cast<std::size_t>(std::max(x1 - x0, 0)));
  const auto shade = [&](double d) {
    const double t = std::clamp(d / blur, 0.0, 1.0);
    return (1 - t) * (1 - t) * strength * 0.5;
  };
  // Beside the box the distance is the column's alone (box_distance's sum is then exactly
  // mx - r), so each column's shade is worked out once.
  std::vector<double> beside(down.size(), 0.0);
  for (std::int32_t col = x0; col < x1; ++col) {
    const double mx = std::abs(col + 0.5 - (moved.x + moved.w / 2)) - (moved.w / 2 - r);
    if (mx > 0) beside[static_cast<std::size_t>(col - x0)] = shade(mx - r);
  }
  for (std::int32_t row = y0; row < y1; ++row) {
    const double qy = std::abs(row + 0.5 - (b.y + b.h / 2)) - (b.h / 2 - r);
    // The card paints its own area; a shadow under it would show through a translucent card.
    const auto under_card = [&](double qx) { return qx <= 0 && qy <= 0 && std::max(qx, qy) - r < 0; };
    const double my = std::abs(row + 0.5 - (moved.y + moved.h / 2)) - (moved.h / 2 - r);
    // Above and below the box its distance, and so the shade, is the row's (see on_straight).
    const double straight_shade = shade(my - r);
    around_middle(x0, x1, b.x + b.w / 2, b.w / 2 - r, under_card, [&](std::int32_t col) {
      // Shortcuts around the square root, which costs most in the corners: it is never below its
      // larger term, so at that term's distance the card is surely not under the pixel, and a
      // corner pixel a blur and a pixel past the box gets no shadow.
      const double mx = std::abs(col + 0.5 - (moved.x + moved.w / 2)) - (moved.w / 2 - r);
      if (r >= 0 && mx > 0 && my > 0 && mx * mx + my * my > reach2) return;
      const double qx = std::abs(col + 0.5 - (b.x + b.w / 2)) - (b.w / 2 - r);
      if (std::max(qx, qy) < r && (on_straight(qx, qy) ? qy - r : box_distance(col, row, b, r)) < 0) return;
      const auto i = static_cast<std::size_t>(col - x0);
      const double c = (my <= 0 && mx > 0)      ? beside[i]
                       : on_straight(mx, my) ? straight_shade
                                             : shade(box_distance(col, row, moved, r));
      auto& put = my <= 0 ? down[i] : across;
      put(at(canvas, col, row), 0x000000, c);
    });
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
  const auto cover = [&](double d) { return std::clamp(hw + 0.5 - std::abs(d + hw), 0.0, 1.0) * strength; };
  raster::blend_cache_t put;
  for (std::int32_t row = y0; row < y1; ++row) {
    const double qy = std::abs(row + 0.5 - (c.y + c.h / 2)) - (c.h / 2 - rc);
    // Deep inside the line's inner edge a pixel gets no coverage.
    const auto bare = [&](double qx) {
      const double d = std::max(qx, qy) - rc;
      return qx <= 0 && qy <= 0 && d <= -hw && !(cover(d) > 0);
    };
    // Along the top and bottom lines the coverage is the row's (see on_straight).
    const double straight_cover = cover(qy - rc);
    std::uint32_t* line = &at(canvas, 0, row);
    around_middle(x0, x1, c.x + c.w / 2, c.w / 2 - rc, bare, [&](std::int32_t col) {
      const double qx = std::abs(col + 0.5 - (c.x + c.w / 2)) - (c.w / 2 - rc);
      put(line[col], it.colour, on_straight(qx, qy) ? straight_cover : cover(box_distance(col, row, c, rc)));
    });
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
  raster::blend_cache_t put;
  std::uint32_t last_px = 0, last_colour = 0; // thumbnails repeat colours; the division is costly
  // Every row reads the same source columns.
  std::vector<std::size_t> source_col(static_cast<std::size_t>(std::max(x1 - x0, 0)));
  for (std::int32_t col = x0; col < x1; ++col) {
    source_col[static_cast<std::size_t>(col - x0)] =
        static_cast<std::size_t>(std::clamp(ox + (col + 0.5 - b.x) / k, 0.0, tw - 1));
  }
  for (std::int32_t row = y0; row < y1; ++row) {
    // Clamped into the thumbnail before truncating, so the index is always in range.
    const auto sy = static_cast<std::size_t>(std::clamp(oy + (row + 0.5 - b.y) / k, 0.0, th - 1));
    const std::uint32_t* source = &t.pixels[sy * t.width];
    std::uint32_t* line = &at(canvas, 0, row);
    const auto one = [&](std::int32_t col, double c) {
      if (!(c > 0)) return;
      const std::uint32_t px = source[source_col[static_cast<std::size_t>(col - x0)]];
      const double as = ((px >> 24) & 0xFF) / 255.0;
      if (!(as > 0)) return;
      const double a = c * as * strength;
      if (!(a > 0)) return;
      if (px != last_px) {
        last_px = px;
        last_colour =
            straight((px >> 16) & 0xFF, as) << 16 | straight((px >> 8) & 0xFF, as) << 8 | straight(px & 0xFF, as);
      }
      put(line[col], last_colour, a);
    };
    // Off the corners a pixel is wholly inside once its distance is half a pixel in (coverage
    // exactly 1): those form one run, painted as whole spans below; only its ends need the
    // distance. centre and half are box_distance's, so the two agree bit for bit.
    const double qy = std::abs(row + 0.5 - (b.y + b.h / 2)) - (b.h / 2 - r);
    const auto solid = [&](double qx) { return qx <= 0 && qy <= 0 && std::max(qx, qy) - r <= -0.5; };
    std::int32_t x = x0, end = x1;
    for (; x < end && !solid(std::abs(x + 0.5 - (b.x + b.w / 2)) - (b.w / 2 - r)); ++x) {
      one(x, std::clamp(0.5 - box_distance(x, row, b, r), 0.0, 1.0));
    }
    for (; end > x && !solid(std::abs(end - 1 + 0.5 - (b.x + b.w / 2)) - (b.w / 2 - r)); --end) {
      one(end - 1, std::clamp(0.5 - box_distance(end - 1, row, b, r), 0.0, 1.0));
    }
    // A fully covered opaque source pixel at full strength replaces the canvas pixel with
    // itself (its straight colour is its own), as blend() would.
    for (; x < end; ++x) {
      const std::uint32_t px = source[source_col[static_cast<std::size_t>(x - x0)]];
      if ((px >> 24) == 0xFF && strength >= 1) {
        line[x] = px;
      } else {
        one(x, 1.0);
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
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return static_cast<double>(chars) * size * (bold ? 0.6 : 0.55);
}

} // namespace kp_coach::tools_paint
