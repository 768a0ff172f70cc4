#include "kp_coach/tools_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

// The tools' glyphs are drawn here as shapes on a 60 x 60 grid and turned into coverage once,
// on first use. Plain glyphs are outlines; the alternates (an active tool, a second state) are
// filled or otherwise heavier so they read differently at a glance.

namespace kp_coach::glyphs {
namespace {

constexpr int n = tool_bitmap_size;
constexpr double pen = 4.5; // outline width at 60 units, readable down to 16 points

using bitmap_t = std::array<std::uint8_t, n * n>;

struct pt_t {
  double x, y;
};

double seg_dist(double px, double py, pt_t a, pt_t b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
  const double t = len > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len, 0.0, 1.0) : 0.0;
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

double rbox_dist(double px, double py, double x, double y, double w, double h, double r) {
  const double qx = std::abs(px - (x + w / 2)) - (w / 2 - r), qy = std::abs(py - (y + h / 2)) - (h / 2 - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// Signed distance to a closed polygon, negative inside (even-odd rule).
double poly_dist(double px, double py, const std::vector<pt_t>& p) {
  double d = 1e9;
  bool inside = false;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    d = std::min(d, seg_dist(px, py, p[j], p[i]));
    if ((p[i].y > py) != (p[j].y > py) && px < (p[j].x - p[i].x) * (py - p[i].y) / (p[j].y - p[i].y) + p[i].x)
      inside = !inside;
  }
  return inside ? -d : d;
}

// A coverage canvas: shapes are added (max) or cut out (multiplied by what they leave).
struct pad_t {
  std::array<float, n * n> c{};

  void shape(const std::function<double(double, double)>& dist, bool cut = false) {
    for (int row = 0; row < n; ++row) {
      for (int col = 0; col < n; ++col) {
        const double v = std::clamp(0.5 - dist(col + 0.5, row + 0.5), 0.0, 1.0);
        float& at = c[static_cast<std::size_t>(row * n + col)];
        at = cut ? static_cast<float>(at * (1.0 - v)) : std::max(at, static_cast<float>(v));
      }
    }
  }
  void line(pt_t a, pt_t b, double w = pen, bool cut = false) {
    shape([=](double x, double y) { return seg_dist(x, y, a, b) - w / 2; }, cut);
  }
  void polyline(const std::vector<pt_t>& p, double w = pen) {
    for (std::size_t i = 1; i < p.size(); ++i) line(p[i - 1], p[i], w);
  }
  void disc(double cx, double cy, double r, bool cut = false) {
    shape([=](double x, double y) { return std::hypot(x - cx, y - cy) - r; }, cut);
  }
  void ring(double cx, double cy, double r, double w = pen) {
    shape([=](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2; });
  }
  // An arc from angle a0 to a1 (degrees, clockwise from three o'clock, y down), round ends.
  void arc(double cx, double cy, double r, double a0, double a1, double w = pen) {
    constexpr double rad = 3.14159265358979323846 / 180.0;
    const int steps = std::max(8, static_cast<int>(std::abs(a1 - a0) / 6));
    std::vector<pt_t> p;
    for (int i = 0; i <= steps; ++i) {
      const double a = (a0 + (a1 - a0) * i / steps) * rad;
      p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    polyline(p, w);
  }
  void box(double x, double y, double w, double h, double r, bool cut = false) {
    shape([=](double px, double py) { return rbox_dist(px, py, x, y, w, h, r); }, cut);
  }
  void frame(double x, double y, double w, double h, double r, double lw = pen) {
    // Centred on the outline so the stroke stays inside x..x+w.
    const double hw = lw / 2;
    shape([=](double px, double py) {
      return std::abs(rbox_dist(px, py, x + hw, y + hw, w - lw, h - lw, std::max(r - hw, 0.0))) - hw;
    });
  }
  void poly(const std::vector<pt_t>& p, bool cut = false) {
    shape([&p](double x, double y) { return poly_dist(x, y, p); }, cut);
  }
  void outline(const std::vector<pt_t>& p, double w = pen) {
    shape([&p, w](double x, double y) { return std::abs(poly_dist(x, y, p)) - w / 2; });
  }

  bitmap_t bytes() const {
    bitmap_t out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::lround(c[i] * 255.0));
    return out;
  }
};

// 0: pointing arrow.
void draw_point(pad_t& p, bool alt) {
  const std::vector<pt_t> arrow{{17, 9}, {45, 33}, {32, 35}, {40, 51}, {34, 54}, {26, 38}, {17, 47}};
  if (alt) p.poly(arrow);
  p.outline(arrow, 4);
}

// 1: pencil at an angle, tip at the bottom left.
void draw_draw(pad_t& p, bool alt) {
  const std::vector<pt_t> body{{38, 10}, {50, 22}, {22, 50}, {10, 50}, {10, 38}};
  if (alt) p.poly(body);
  p.outline(body);
  p.line({32, 16}, {44, 28});
  if (alt) p.line({32, 16}, {44, 28}, 2.5, true);
}

// 2: clear: a key pointing left with a cross in it.
void draw_clear(pad_t& p, bool alt) {
  const std::vector<pt_t> key{{22, 14}, {52, 14}, {52, 46}, {22, 46}, {7, 30}};
  if (alt) {
    p.poly(key);
    p.line({29, 23}, {43, 37}, pen, true);
    p.line({43, 23}, {29, 37}, pen, true);
    return;
  }
  p.outline(key);
  p.line({29, 23}, {43, 37});
  p.line({43, 23}, {29, 37});
}

// 3: clip: a strip of film with a play mark.
void draw_clip(pad_t& p, bool alt) {
  const std::vector<pt_t> play{{25, 21}, {39, 30}, {25, 39}};
  if (alt) {
    p.box(7, 12, 46, 36, 7);
    p.poly(play, true);
  } else {
    p.frame(7, 12, 46, 36, 7);
    p.poly(play);
  }
}

// 4: rewind: a circling arrow turning back.
void draw_rewind(pad_t& p, bool alt) {
  p.arc(30, 31, 18, -200, 110);
  p.poly({{5, 22}, {19, 21}, {11, 34}});
  if (alt) p.disc(30, 31, 7);
  else p.line({30, 22}, {30, 32}, 4), p.line({30, 32}, {37, 36}, 4);
}

// 5: record: a dot in a ring.
void draw_record(pad_t& p, bool alt) {
  p.ring(30, 30, 21);
  p.disc(30, 30, alt ? 14 : 9);
}

void mic_body(pad_t& p, bool alt) {
  if (alt) p.box(22, 7, 16, 29, 8);
  else p.frame(22, 7, 16, 29, 8);
  p.arc(30, 27, 15, 0, 180);
  p.line({30, 42}, {30, 51});
  p.line({22, 52}, {38, 52});
}

// 6: microphone.
void draw_mic(pad_t& p, bool alt) { mic_body(p, alt); }

// 7: muted microphone: struck through, with a gap cut around the stroke.
void draw_mic_muted(pad_t& p, bool alt) {
  mic_body(p, alt);
  p.line({10, 8}, {50, 52}, pen + 5, true);
  p.line({10, 8}, {50, 52});
}

// 8: fit: the picture inside the screen.
void draw_fit(pad_t& p, bool alt) {
  p.frame(6, 12, 48, 36, 6);
  if (alt) p.box(17, 21, 26, 18, 3);
  else p.frame(17, 21, 26, 18, 3, 3.5);
}

// 9: fill: the picture pushed out to the screen's corners.
void draw_fill(pad_t& p, bool alt) {
  p.frame(6, 12, 48, 36, 6);
  if (alt) p.box(13, 19, 34, 22, 2);
  const double w = 3.5;
  const std::vector<std::vector<pt_t>> marks{{{19, 28}, {19, 24}, {24, 24}}, {{36, 24}, {41, 24}, {41, 28}},
                                             {{19, 32}, {19, 36}, {24, 36}}, {{36, 36}, {41, 36}, {41, 32}}};
  for (const auto& m : marks) {
    for (std::size_t i = 1; i < m.size(); ++i) p.line(m[i - 1], m[i], w, alt);
  }
}

void corners(pad_t& p, double in, bool outward) {
  // Corner marks at the four corners of the square in..60-in; outward marks point at the edge.
  const double a = in, b = 60 - in, k = 12;
  if (outward) {
    p.polyline({{a, a + k}, {a, a}, {a + k, a}});
    p.polyline({{b - k, a}, {b, a}, {b, a + k}});
    p.polyline({{a, b - k}, {a, b}, {a + k, b}});
    p.polyline({{b - k, b}, {b, b}, {b, b - k}});
  } else {
    p.polyline({{a, a + k}, {a + k, a + k}, {a + k, a}});
    p.polyline({{b - k, a}, {b - k, a + k}, {b, a + k}});
    p.polyline({{a, b - k}, {a + k, b - k}, {a + k, b}});
    p.polyline({{b - k, b}, {b - k, b - k}, {b, b - k}});
  }
}

// 10: full screen: corners pointing out. 11: leave full screen: corners pointing in.
void draw_fullscreen(pad_t& p, bool alt) { corners(p, 10, true), alt ? p.box(22, 22, 16, 16, 3) : void(); }
void draw_windowed(pad_t& p, bool alt) { corners(p, 10, false), alt ? p.box(25, 25, 10, 10, 2) : void(); }

// 12: statistics: three bars rising.
void draw_stats(pad_t& p, bool alt) {
  const double tops[] = {34, 22, 10};
  for (int i = 0; i < 3; ++i) {
    const double x = 9 + i * 15;
    if (alt) p.box(x, tops[i], 12, 50 - tops[i], 3);
    else p.frame(x, tops[i], 12, 50 - tops[i], 3, 4);
  }
}

// 13: quality: three sliders with their knobs at different places.
void draw_quality(pad_t& p, bool alt) {
  const double knobs[] = {20, 38, 27};
  for (int i = 0; i < 3; ++i) {
    const double y = 14 + i * 16;
    p.line({8, y}, {52, y}, 4);
    p.disc(knobs[i], y, 7.5);
    if (!alt) p.disc(knobs[i], y, 3.5, true);
  }
}

// 14: keys: a keyboard.
void draw_keys(pad_t& p, bool alt) {
  if (alt) p.box(4, 14, 52, 32, 7);
  else p.frame(4, 14, 52, 32, 7);
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 5; ++i) p.box(11 + i * 8.2, 20 + row * 8, 5, 5, 1, alt);
  p.line({19, 39}, {41, 39}, 4, alt);
}

// 15: leave: an open doorway with an arrow going out.
void draw_leave(pad_t& p, bool alt) {
  p.polyline({{34, 18}, {34, 9}, {10, 9}, {10, 51}, {34, 51}, {34, 42}});
  if (alt) p.box(10, 9, 24, 42, 2);
  p.line({22, 30}, {50, 30});
  p.polyline({{42, 21}, {51, 30}, {42, 39}});
}

// 16: chevron pointing down.
void draw_chevron(pad_t& p, bool alt) { p.polyline({{13, 22}, {30, 39}, {47, 22}}, alt ? 7 : 5.5); }

// 17: close cross.
void draw_close(pad_t& p, bool alt) {
  const double w = alt ? 7 : 5;
  p.line({15, 15}, {45, 45}, w);
  p.line({45, 15}, {15, 45}, w);
}

// 18: game controller.
void draw_controller(pad_t& p, bool alt) {
  const auto shell = [&p](bool cut) {
    p.box(5, 16, 50, 26, 13, cut);
    p.disc(15, 40, 9, cut);
    p.disc(45, 40, 9, cut);
  };
  shell(false);
  if (!alt) {
    // An outline: the shell minus itself shrunk by a pen width.
    pad_t inner;
    inner.box(9.5, 20.5, 41, 17, 8.5);
    inner.disc(15, 40, 4.5);
    inner.disc(45, 40, 4.5);
    for (std::size_t i = 0; i < p.c.size(); ++i) p.c[i] *= 1.0f - inner.c[i];
  }
  const bool cut = alt;
  p.line({12, 29}, {22, 29}, 3.5, cut);
  p.line({17, 24}, {17, 34}, 3.5, cut);
  p.disc(41, 25.5, 2.8, cut);
  p.disc(46, 31, 2.8, cut);
}

// 19: check mark.
void draw_check(pad_t& p, bool alt) {
  if (alt) p.disc(30, 30, 25);
  const double w = alt ? 5 : 6;
  const std::vector<pt_t> tick{{17, 31}, {26, 40}, {44, 21}};
  if (alt) {
    for (std::size_t i = 1; i < tick.size(); ++i) p.line(tick[i - 1], tick[i], w, true);
  } else {
    p.polyline(tick, w);
  }
}

// 20: information: a letter i in a circle.
void draw_info(pad_t& p, bool alt) {
  if (alt) p.disc(30, 30, 25);
  else p.ring(30, 30, 23);
  p.disc(30, 18, 3.5, alt);
  p.line({30, 27}, {30, 43}, 5, alt);
}

// 21: warning: an exclamation mark in a triangle.
void draw_warning(pad_t& p, bool alt) {
  const std::vector<pt_t> tri{{30, 6}, {55, 52}, {5, 52}};
  if (alt) p.poly(tri);
  else p.outline(tri);
  p.line({30, 22}, {30, 36}, 5, alt);
  p.disc(30, 44, 3.2, alt);
}

// 22: more: three dots.
void draw_more(pad_t& p, bool alt) {
  for (int i = 0; i < 3; ++i) p.disc(13 + i * 17, 30, alt ? 6 : 5);
}

void speaker(pad_t& p, bool alt) {
  const std::vector<pt_t> cone{{7, 22}, {17, 22}, {29, 11}, {29, 49}, {17, 38}, {7, 38}};
  if (alt) p.poly(cone);
  p.outline(cone, 4);
}

// 23: sound: a speaker with waves.
void draw_sound(pad_t& p, bool alt) {
  speaker(p, alt);
  p.arc(31, 30, 9, -45, 45, 4);
  p.arc(31, 30, 18, -50, 50, 4);
}

// 24: sound off: the speaker with a cross.
void draw_sound_off(pad_t& p, bool alt) {
  speaker(p, alt);
  p.line({37, 23}, {51, 37});
  p.line({51, 23}, {37, 37});
}

using draw_t = void (*)(pad_t&, bool);
constexpr std::array<draw_t, tool_glyph_count> drawings{
    draw_point, draw_draw,       draw_clear,   draw_clip,    draw_rewind,     draw_record,   draw_mic,
    draw_mic_muted, draw_fit,    draw_fill,    draw_fullscreen, draw_windowed, draw_stats,  draw_quality,
    draw_keys,  draw_leave,      draw_chevron, draw_close,   draw_controller, draw_check,   draw_info,
    draw_warning, draw_more,     draw_sound,   draw_sound_off};

const std::vector<bitmap_t>& table() {
  static const std::vector<bitmap_t> bitmaps = [] {
    std::vector<bitmap_t> out;
    out.reserve(2 * tool_glyph_count);
    for (const draw_t draw : drawings) {
      for (const bool alt : {false, true}) {
        pad_t pad;
        draw(pad, alt);
        out.push_back(pad.bytes());
      }
    }
    return out;
  }();
  return bitmaps;
}

} // namespace

const std::uint8_t* tool_bitmap(std::uint8_t glyph, bool alt) {
  if (glyph >= tool_glyph_count) return nullptr;
  return table()[2u * glyph + (alt ? 1u : 0u)].data();
}

} // namespace kp_coach::glyphs
