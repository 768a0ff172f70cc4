// The open tools bar with its More panel and a clip card: the layout's whole frame, and its
// panels painted as the tools layer does (each into a canvas of its own, at scale 2), against
// cairo painting the same items into surfaces of the same sizes: the shadows, fills, inside
// strokes, glyphs, texts and the cropped thumbnail.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kp_coach/text.h"
#include "kp_coach/tools_glyphs.h"
#include "kp_coach/tools.h"
#include "kp_coach/tools_paint.h"
#include "median_reporter.h"
#include "tools_fixture.h"

namespace {

using namespace kp_coach;
using namespace kp_coach::tools;

constexpr double scale = 2;
const View view{0, 0, 1440, 900};

ToolsUi busy_bar() {
  ToolsUi ui(0);
  ui.facts.host = "Marrow";
  ui.facts.coach = tools_fixture::crew_of_three();
  ui.facts.mic.kind = MicFact::Live;
  ui.facts.clip.kind = ClipFact::May;
  ui.facts.rights.granted = 3;
  ui.open = true;
  ui.labels = true;
  ui.more_open = true;
  ClipCard card;
  card.phase.kind = ClipPhase::Ready;
  auto thumb = std::make_shared<Thumb>();
  thumb->width = 320;
  thumb->height = 180;
  thumb->pixels.assign(320 * 180, 0xFF336699);
  card.thumb = thumb;
  card.length_ms = 30000;
  card.trim_end_ms = 30000;
  ui.clip = card;
  return ui;
}

raster::Canvas canvas_for(const Panel& p) {
  raster::Canvas c;
  c.width = static_cast<std::int32_t>(std::ceil(p.w * scale));
  c.height = static_cast<std::int32_t>(std::ceil(p.h * scale));
  c.pixels.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 0);
  return c;
}

void layout_frame(benchmark::State& state) {
  auto text = text::FontText::platform();
  if (!text) {
    state.SkipWithError("the system font is missing");
    return;
  }
  ToolsUi ui = busy_bar();
  tools_paint::TextMeasure warm(&*text, scale);
  ui.frame(view, 100, warm); // the texts' masks are cached from here on
  for (auto _ : state) {
    tools_paint::TextMeasure measure(&*text, scale);
    const Frame f = ui.frame(view, 100, measure);
    benchmark::DoNotOptimize(f.panels.data());
  }
}
BENCHMARK(layout_frame)->Unit(benchmark::kMicrosecond);

void paint_panels(benchmark::State& state) {
  auto text = text::FontText::platform();
  if (!text) {
    state.SkipWithError("the system font is missing");
    return;
  }
  ToolsUi ui = busy_bar();
  tools_paint::TextMeasure measure(&*text, scale);
  const Frame f = ui.frame(view, 100, measure);
  std::vector<raster::Canvas> canvases;
  for (const Panel& p : f.panels) canvases.push_back(canvas_for(p));
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.panels.size(); ++i) {
      std::fill(canvases[i].pixels.begin(), canvases[i].pixels.end(), 0u);
      tools_paint::paint(canvases[i], {f.panels[i]}, false, &*text, f.panels[i].x, f.panels[i].y, scale);
      benchmark::DoNotOptimize(canvases[i].pixels.data());
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(paint_panels)->Unit(benchmark::kMicrosecond);

void round_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(std::min({r, w / 2, h / 2}), 0.0);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void set_colour(cairo_t* cr, std::uint32_t colour, double alpha) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        alpha);
}

// The painter's shadow falls off as (1 - t)^2 over the blur; cairo's gradients are linear
// between stops, so nine stops follow the curve.
void falloff_stops(cairo_pattern_t* pattern, double strength) {
  for (int i = 0; i <= 8; ++i) {
    const double t = i / 8.0;
    cairo_pattern_add_color_stop_rgba(pattern, t, 0, 0, 0, (1 - t) * (1 - t) * strength);
  }
}

void fill_with(cairo_t* cr, cairo_pattern_t* pattern, double x, double y, double w, double h) {
  if (!(w > 0) || !(h > 0)) {
    cairo_pattern_destroy(pattern);
    return;
  }
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

// The same soft shadow as the painter's, built the way cairo draws one without a blur: the
// moved box's middle and sides from linear gradients, its corners from radial ones, all
// clipped away from under the card.
void cairo_shadow(cairo_t* cr, double x, double y, double w, double h, double radius, double alpha) {
  const double blur = 14 * scale, strength = alpha * 0.5;
  const double r = std::max(std::min({radius, w / 2, h / 2}), 0.0);
  const double my = y + 6 * scale; // the moved box's top
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, x - blur, my - blur, w + 2 * blur, h + 2 * blur);
  round_rect(cr, x, y, w, h, r);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // Across the middle rows: left edge, solid, right edge in one gradient along x.
  cairo_pattern_t* across = cairo_pattern_create_linear(x - blur, 0, x + w + blur, 0);
  const double span = w + 2 * blur;
  for (int i = 0; i <= 8; ++i) {
    const double t = i / 8.0, a = (1 - t) * (1 - t) * strength;
    cairo_pattern_add_color_stop_rgba(across, (blur - t * blur) / span, 0, 0, 0, a);
    cairo_pattern_add_color_stop_rgba(across, (blur + w + t * blur) / span, 0, 0, 0, a);
  }
  fill_with(cr, across, x - blur, my + r, span, h - 2 * r);
  // Above and below, the falloff starts at the box's edge; the gradients pad inwards.
  cairo_pattern_t* top = cairo_pattern_create_linear(0, my, 0, my - blur);
  falloff_stops(top, strength);
  fill_with(cr, top, x + r, my - blur, w - 2 * r, blur + r);
  cairo_pattern_t* bottom = cairo_pattern_create_linear(0, my + h, 0, my + h + blur);
  falloff_stops(bottom, strength);
  fill_with(cr, bottom, x + r, my + h - r, w - 2 * r, blur + r);
  // In the corners the falloff starts on the corner's circle.
  const double cx[2] = {x + r, x + w - r}, cy[2] = {my + r, my + h - r};
  for (int i = 0; i < 4; ++i) {
    const double ccx = cx[i % 2], ccy = cy[i / 2];
    cairo_pattern_t* corner = cairo_pattern_create_radial(ccx, ccy, r, ccx, ccy, r + blur);
    falloff_stops(corner, strength);
    fill_with(cr, corner, i % 2 ? ccx : ccx - r - blur, i / 2 ? ccy : ccy - r - blur, r + blur, r + blur);
  }
  cairo_restore(cr);
}

// The glyph table's bitmaps as cairo masks, made once like the painter's own table.
struct glyph_masks_t {
  std::vector<cairo_surface_t*> surfaces;
  glyph_masks_t() {
    constexpr int n = glyphs::tool_bitmap_size;
    for (int g = 0; g < 2 * glyphs::tool_glyph_count; ++g) {
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, n, n);
      const std::uint8_t* bits = glyphs::tool_bitmap(static_cast<std::uint8_t>(g / 2), g % 2 != 0);
      const int stride = cairo_image_surface_get_stride(s);
      cairo_surface_flush(s);
      for (int row = 0; row < n; ++row) {
        std::copy_n(bits + row * n, n, cairo_image_surface_get_data(s) + row * stride);
      }
      cairo_surface_mark_dirty(s);
      surfaces.push_back(s);
    }
  }
  ~glyph_masks_t() {
    for (cairo_surface_t* s : surfaces) cairo_surface_destroy(s);
  }
  glyph_masks_t(const glyph_masks_t&) = delete;
  glyph_masks_t& operator=(const glyph_masks_t&) = delete;
};

void cairo_glyph(cairo_t* cr, const glyph_masks_t& masks, const item::Glyph& g, double px, double py) {
  const std::size_t index = 2u * g.glyph + (g.alt ? 1u : 0u);
  if (index >= masks.surfaces.size()) return;
  constexpr double n = glyphs::tool_bitmap_size;
  const double w = g.w * scale, h = g.h * scale;
  set_colour(cr, g.colour, g.alpha);
  cairo_save(cr);
  cairo_translate(cr, (g.x - px) * scale + w / 2, (g.y - py) * scale + h / 2);
  cairo_rotate(cr, (g.turns % 4) * M_PI / 2);
  cairo_scale(cr, w / n, h / n);
  cairo_pattern_t* mask = cairo_pattern_create_for_surface(masks.surfaces[index]);
  cairo_pattern_set_filter(mask, CAIRO_FILTER_BILINEAR);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, n / 2, n / 2);
  cairo_pattern_set_matrix(mask, &m);
  cairo_mask(cr, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(cr);
}

// The thumbnail's own premultiplied pixels, cropped to cover and sampled nearest as the
// painter does, filled through the rounded rectangle.
void cairo_thumb(cairo_t* cr, const item::Thumb& it, double px, double py) {
  if (!it.thumb || it.thumb->width == 0 || it.thumb->height == 0) return;
  const tools::Thumb& t = *it.thumb;
  const double x = (it.x - px) * scale, y = (it.y - py) * scale, w = it.w * scale, h = it.h * scale;
  const double k = std::max(w / t.width, h / t.height);
  const double ox = (t.width - w / k) / 2, oy = (t.height - h / k) / 2;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(t.pixels.data())), CAIRO_FORMAT_ARGB32,
      static_cast<int>(t.width), static_cast<int>(t.height), static_cast<int>(t.width * 4));
  cairo_pattern_t* source = cairo_pattern_create_for_surface(s);
  cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD); // the painter clamps to the edge pixels
  cairo_matrix_t m; // canvas to thumbnail pixels
  cairo_matrix_init_translate(&m, ox, oy);
  cairo_matrix_scale(&m, 1 / k, 1 / k);
  cairo_matrix_translate(&m, -x, -y);
  cairo_pattern_set_matrix(source, &m);
  cairo_set_source(cr, source);
  round_rect(cr, x, y, w, h, it.radius * scale);
  cairo_fill(cr);
  cairo_pattern_destroy(source);
  cairo_surface_destroy(s);
}

void cairo_panel(cairo_t* cr, const glyph_masks_t& masks, const Panel& p) {
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Item& item : p.items) {
    if (const auto* sh = std::get_if<item::Shadow>(&item)) {
      cairo_shadow(cr, (sh->x - p.x) * scale, (sh->y - p.y) * scale, sh->w * scale, sh->h * scale,
                   sh->radius * scale, sh->alpha);
    } else if (const auto* f = std::get_if<item::Fill>(&item)) {
      round_rect(cr, (f->x - p.x) * scale, (f->y - p.y) * scale, f->w * scale, f->h * scale, f->radius * scale);
      set_colour(cr, f->colour, f->alpha);
      cairo_fill(cr);
    } else if (const auto* st = std::get_if<item::Stroke>(&item)) {
      // The painter's line runs one line width inside the rectangle's edge.
      const double lw = st->width * scale;
      const double inner = std::max(st->radius * scale - lw, 0.0);
      round_rect(cr, (st->x - p.x) * scale + lw, (st->y - p.y) * scale + lw, st->w * scale - 2 * lw,
                 st->h * scale - 2 * lw, inner);
      set_colour(cr, st->colour, st->alpha);
      cairo_set_line_width(cr, lw);
      cairo_stroke(cr);
    } else if (const auto* g = std::get_if<item::Glyph>(&item)) {
      cairo_glyph(cr, masks, *g, p.x, p.y);
    } else if (const auto* t = std::get_if<item::Text>(&item)) {
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                             t->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, t->size * scale);
      set_colour(cr, t->colour, t->alpha);
      cairo_move_to(cr, (t->x - p.x) * scale, (t->y - p.y + t->size * 0.35) * scale);
      cairo_show_text(cr, t->text.c_str());
    } else if (const auto* th = std::get_if<item::Thumb>(&item)) {
      cairo_thumb(cr, *th, p.x, p.y);
    }
  }
}

void cairo_same_content(benchmark::State& state) {
  auto text = text::FontText::platform();
  if (!text) {
    state.SkipWithError("the system font is missing");
    return;
  }
  ToolsUi ui = busy_bar();
  // Laid out with the same measure as ours, so both paint the same items.
  tools_paint::TextMeasure measure(&*text, scale);
  const Frame f = ui.frame(view, 100, measure);
  const glyph_masks_t masks;
  std::vector<cairo_surface_t*> surfaces;
  std::vector<cairo_t*> contexts;
  for (const Panel& p : f.panels) {
    surfaces.push_back(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(p.w * scale)),
                                                  static_cast<int>(std::ceil(p.h * scale))));
    contexts.push_back(cairo_create(surfaces.back()));
    cairo_panel(contexts.back(), masks, p); // fonts and glyphs set up before timing
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.panels.size(); ++i) {
      cairo_panel(contexts[i], masks, f.panels[i]);
      cairo_surface_flush(surfaces[i]);
      benchmark::DoNotOptimize(cairo_image_surface_get_data(surfaces[i]));
    }
    benchmark::ClobberMemory();
  }
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    cairo_destroy(contexts[i]);
    cairo_surface_destroy(surfaces[i]);
  }
}
BENCHMARK(cairo_same_content)->Unit(benchmark::kMicrosecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per open tools bar with More and a clip card at scale 2: tools_paint / cairo, same content",
                "paint_panels/", "cairo_same_content/", "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
