// The open tools bar with its More panel and a clip card: the layout's whole frame, and its
// panels painted as the tools layer does (each into a canvas of its own, at scale 2), against
// cairo filling the same rounded rectangles and drawing the same texts into surfaces of the
// same sizes.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kp_coach/text.h"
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
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void cairo_panel(cairo_t* cr, const Panel& p) {
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Item& item : p.items) {
    if (const auto* f = std::get_if<item::Fill>(&item)) {
      round_rect(cr, (f->x - p.x) * scale, (f->y - p.y) * scale, f->w * scale, f->h * scale, f->radius * scale);
      cairo_set_source_rgba(cr, ((f->colour >> 16) & 0xFF) / 255.0, ((f->colour >> 8) & 0xFF) / 255.0,
                            (f->colour & 0xFF) / 255.0, f->alpha);
      cairo_fill(cr);
    } else if (const auto* t = std::get_if<item::Text>(&item)) {
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                             t->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, t->size * scale);
      cairo_set_source_rgba(cr, ((t->colour >> 16) & 0xFF) / 255.0, ((t->colour >> 8) & 0xFF) / 255.0,
                            (t->colour & 0xFF) / 255.0, t->alpha);
      cairo_move_to(cr, (t->x - p.x) * scale, (t->y - p.y + t->size * 0.35) * scale);
      cairo_show_text(cr, t->text.c_str());
    }
  }
}

void cairo_same_shapes(benchmark::State& state) {
  ToolsUi ui = busy_bar();
  tools_paint::TextMeasure measure(nullptr, scale);
  const Frame f = ui.frame(view, 100, measure);
  std::vector<cairo_surface_t*> surfaces;
  std::vector<cairo_t*> contexts;
  for (const Panel& p : f.panels) {
    surfaces.push_back(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(p.w * scale)),
                                                  static_cast<int>(std::ceil(p.h * scale))));
    contexts.push_back(cairo_create(surfaces.back()));
    cairo_panel(contexts.back(), p); // fonts and glyphs set up before timing
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.panels.size(); ++i) {
      cairo_panel(contexts[i], f.panels[i]);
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
BENCHMARK(cairo_same_shapes)->Unit(benchmark::kMicrosecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per open tools bar with More and a clip card at scale 2: tools_paint / cairo, same shapes",
                "paint_panels/", "cairo_same_shapes/", "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
