// A busy coach scene on a 1920 x 1080 canvas at scale 1: 16 inks of 1024 points, 8 pointers
// with name tags and a ping's rings. The scene rasteriser's whole paint (clear, coverage
// groups, compositing, cached tag texts) against cairo stroking and filling the same paths,
// edges first and cores over them, into an image surface of the same premultiplied pixels.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kp_coach/raster.h"
#include "kp_coach/scene.h"
#include "kp_coach/text.h"
#include "median_reporter.h"

namespace {

using namespace kp_coach;

constexpr int width = 1920, height = 1080;
constexpr double edge = 1.25;
constexpr double arrow[7][2] = {{0, 0}, {0, 15.5}, {4.4, 11.3}, {7.3, 17.8}, {10.1, 16.6}, {7.3, 10.2}, {13.3, 10.2}};

client::Scene busy_scene() {
  client::Scene s;
  for (int i = 0; i < 16; ++i) {
    client::Ink ink;
    ink.colour = client::palette[static_cast<std::size_t>(i % 8)];
    ink.alpha = i % 4 == 3 ? 0.6 : 1.0;
    ink.width = client::width_classes[static_cast<std::size_t>(i % 4)];
    // Two parts of 512 points each: a wave across the screen, 3 to 4 points apart.
    for (int part = 0; part < 2; ++part) {
      std::vector<client::PointF> points;
      const double y0 = 60 + i * 60 + part * 25;
      for (int k = 0; k < 512; ++k) {
        const double x = 40 + (part * 900 + k * 1.7) + std::sin(k * 0.05 + i) * 20;
        points.push_back(client::PointF{x, y0 + std::sin(k * 0.031 + i * 0.7) * 40});
      }
      ink.parts.push_back(std::move(points));
    }
    s.inks.push_back(std::move(ink));
  }
  for (int r = 0; r < 3; ++r) {
    s.rings.push_back(client::Ring{900.0 + r * 200, 500, 1.0 - r * 0.3, client::palette[3], 6 + 22 * (r / 3.0), 2.5});
  }
  for (int p = 0; p < 8; ++p) {
    const double x = 150 + p * 220, y = 200 + (p % 3) * 250;
    const auto colour = client::palette[static_cast<std::size_t>(p)];
    s.pointers.push_back(client::Pointer{x, y, 1, colour, static_cast<std::uint8_t>(p), true});
    s.tags.push_back(client::Tag{"Guest " + std::to_string(p + 1), p == 0 ? "host" : "", x + 12, y + 16, 1, colour,
                                 static_cast<std::uint8_t>(p)});
  }
  return s;
}

void set_colour(cairo_t* cr, std::uint32_t colour, double alpha) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        alpha);
}

void stroke_twice(cairo_t* cr, double core_width, std::uint32_t colour, double alpha) {
  set_colour(cr, 0x0A0A12, 0.55 * alpha);
  cairo_set_line_width(cr, core_width + 2 * edge);
  cairo_stroke_preserve(cr);
  set_colour(cr, colour, alpha);
  cairo_set_line_width(cr, core_width);
  cairo_stroke(cr);
}

void cairo_paint_scene(cairo_t* cr, const client::Scene& s) {
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const auto& ink : s.inks) {
    for (const auto& part : ink.parts) {
      cairo_move_to(cr, part[0].x, part[0].y);
      for (const auto& p : part) cairo_line_to(cr, p.x, p.y);
    }
    stroke_twice(cr, ink.width, ink.colour, ink.alpha);
  }
  for (const auto& ring : s.rings) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, ring.x, ring.y, ring.radius, 0, 2 * M_PI);
    stroke_twice(cr, ring.width, ring.colour, ring.alpha);
  }
  for (const auto& pointer : s.pointers) {
    cairo_move_to(cr, pointer.x, pointer.y);
    for (const auto& v : arrow) cairo_line_to(cr, pointer.x + v[0], pointer.y + v[1]);
    cairo_close_path(cr);
    set_colour(cr, 0x0A0A12, 0.55 * pointer.alpha);
    cairo_set_line_width(cr, 2 * edge);
    cairo_stroke_preserve(cr);
    set_colour(cr, pointer.colour, pointer.alpha);
    cairo_fill(cr);
  }
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 11);
  for (const auto& tag : s.tags) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, tag.name.c_str(), &ext);
    const double w = 12 + ext.x_advance, h = 18, r = 4;
    cairo_new_sub_path(cr);
    cairo_arc(cr, tag.x + w - r, tag.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, tag.x + w - r, tag.y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, tag.x + r, tag.y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, tag.x + r, tag.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    set_colour(cr, tag.colour, tag.alpha);
    cairo_fill(cr);
    set_colour(cr, 0x0C0C14, tag.alpha);
    cairo_move_to(cr, tag.x + 6, tag.y + 13);
    cairo_show_text(cr, tag.name.c_str());
  }
}

void raster_paint(benchmark::State& state) {
  const client::Scene scene = busy_scene();
  raster::Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  auto text = text::FontText::platform();
  if (!text) {
    state.SkipWithError("the system font is missing");
    return;
  }
  raster::paint(canvas, scene, &*text, 1, 1); // the tags' texts are cached from here on
  for (auto _ : state) {
    raster::paint(canvas, scene, &*text, 1, 1);
    benchmark::DoNotOptimize(canvas.pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(raster_paint)->Unit(benchmark::kMillisecond);

void cairo_same_paths(benchmark::State& state) {
  const client::Scene scene = busy_scene();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_paint_scene(cr, scene); // glyphs and font set up before timing
  for (auto _ : state) {
    cairo_paint_scene(cr, scene);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(cairo_same_paths)->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per busy 1920x1080 coach scene: raster::paint / cairo, same paths", "raster_paint/",
                "cairo_same_paths/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
