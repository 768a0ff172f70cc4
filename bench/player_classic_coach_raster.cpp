// One full redraw of the classic player's coach overlay at 1920 x 1080, scale 1: the tools
// bar's layout pass with the bar open, then the software painter over 20 strokes of 200 points,
// 8 pointers with name tags and the bar's items. The reference, in the same run, is the same
// layout pass followed by cairo drawing the same paths, rounded rectangles, glyph masks and
// texts into an ARGB32 image surface.
//
// Both sides take their texts from one cache of masks and widths that cairo drew once, before
// timing, as the player's font cache would: the painter's timing is its own compositing.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "coachraster.h"
#include "median_reporter.h"
#include "toolsbar.h"

namespace {

constexpr int k_Width = 1920;
constexpr int k_Height = 1080;
constexpr std::uint64_t k_Now = 200000; // long after the bar opened, so nothing moves
constexpr double k_Outline = 1.25;
constexpr std::uint32_t k_HaloRgb = 0x0A0A12;
constexpr double k_HaloShare = 0.55;
constexpr std::uint32_t k_Inks[8] = {0xFF5A5F, 0x3FB8FF, 0x5ED67A, 0xFFC83D,
                                     0xB77BFF, 0xFF8A3D, 0x3DE0D0, 0xF06AC8};

void setColour(cairo_t* cr, std::uint32_t rgb, double alpha) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
}

// Text masks and widths drawn by cairo once per text, size and weight, shared by both sides.
class text_cache_t {
public:
  text_cache_t() {
    m_Scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    m_Cr = cairo_create(m_Scratch);
  }
  ~text_cache_t() {
    cairo_destroy(m_Cr);
    cairo_surface_destroy(m_Scratch);
  }
  text_cache_t(const text_cache_t&) = delete;
  text_cache_t& operator=(const text_cache_t&) = delete;

  static void selectFace(cairo_t* cr, double size, bool bold, bool mono) {
    cairo_select_font_face(cr, mono ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
  }

  double width(const std::string& text, double size, bool bold, bool mono) {
    const auto key = std::make_tuple(text, size, bold, mono);
    if (auto found = m_Widths.find(key); found != m_Widths.end()) {
      return found->second;
    }
    selectFace(m_Cr, size, bold, mono);
    cairo_text_extents_t extents;
    cairo_text_extents(m_Cr, text.c_str(), &extents);
    return m_Widths[key] = extents.x_advance;
  }

  const CoachRaster::TextMask& mask(const std::string& text, double size, bool bold) {
    const auto key = std::make_tuple(text, size, bold);
    if (auto found = m_Masks.find(key); found != m_Masks.end()) {
      return found->second;
    }
    CoachRaster::TextMask& mask = m_Masks[key];
    mask.width = static_cast<int>(std::ceil(width(text, size, bold, false)));
    mask.height = static_cast<int>(std::ceil(size * 1.25));
    if (mask.width <= 0 || mask.height <= 0) {
      mask = {};
      return mask;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width, mask.height);
    cairo_t* cr = cairo_create(surface);
    selectFace(cr, size, bold, false);
    cairo_move_to(cr, 0, size);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    mask.coverage.resize(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height));
    for (int y = 0; y < mask.height; ++y) {
      for (int x = 0; x < mask.width; ++x) {
        mask.coverage[static_cast<std::size_t>(y * mask.width + x)] = data[y * stride + x];
      }
    }
    cairo_surface_destroy(surface);
    return mask;
  }

private:
  cairo_surface_t* m_Scratch = nullptr;
  cairo_t* m_Cr = nullptr;
  std::map<std::tuple<std::string, double, bool, bool>, double> m_Widths;
  std::map<std::tuple<std::string, double, bool>, CoachRaster::TextMask> m_Masks;
};

// The marks of a busy session: 20 waves of 200 points across the screen, 8 pointers with tags.
Coach::Scene busyMarks() {
  Coach::Scene scene;
  for (int i = 0; i < 20; ++i) {
    Coach::Scene::Stroke stroke;
    stroke.rgb = k_Inks[i % 8];
    stroke.alpha = i % 4 == 3 ? 0.6 : 1.0;
    stroke.width = 3.0 + (i % 4) * 2.0;
    std::vector<Coach::PointF> line;
    for (int k = 0; k < 200; ++k) {
      const double x = 60 + (i % 2) * 300 + k * 7.0 + std::sin(k * 0.11 + i) * 18;
      const double y = 70 + i * 45 + std::sin(k * 0.07 + i * 0.7) * 35;
      line.push_back({x, y});
    }
    stroke.lines.push_back(std::move(line));
    scene.strokes.push_back(std::move(stroke));
  }
  for (int p = 0; p < 8; ++p) {
    const double x = 150 + p * 210;
    const double y = 180 + (p % 3) * 240;
    scene.pointers.push_back({{x, y}, k_Inks[p], 1.0, true});
    scene.labels.push_back({{x + 12, y + 16}, "Guest " + std::to_string(p + 1), p == 0 ? "host" : "",
                            k_Inks[p], 1.0});
  }
  return scene;
}

// A bar over a session that may draw, opened long before the measured passes.
struct open_bar_t {
  Tools::Snapshot facts;
  Tools::Bar bar;

  open_bar_t() {
    facts.available = true;
    facts.canPoint = true;
    facts.canDraw = true;
    facts.tool = Coach::Tool::Draw;
    facts.hostName = "Marrowdesk";
    facts.mic = 1;
    facts.clips = true;
    facts.volume = 0.6;
    facts.qualityLine = "1080p 60 fps";
    Tools::Host host;
    host.snapshot = [this] { return facts; };
    host.hintSeen = [] { return true; };
    bar.start(std::move(host), Tools::Platform::Mac, 1000);
    bar.setOpen(true, 1000);
    bar.showLabels = true;
  }

  std::vector<Ui::Item> layout(text_cache_t& texts) {
    const Ui::Measure measure = [&texts](const std::string& text, double size, bool bold,
                                         bool mono) { return texts.width(text, size, bold, mono); };
    return bar.layout(Ui::Rect{0, 0, k_Width, k_Height}, 1.0, measure, false, k_Now).items;
  }
};

void rasterRedraw(benchmark::State& state) {
  text_cache_t texts;
  open_bar_t open;
  Coach::Scene scene = busyMarks();
  const CoachRaster::TextFunction text = [&texts](const std::string& value, double size,
                                                  bool bold) { return texts.mask(value, size, bold); };
  CoachRaster::Image image;
  image.resize(k_Width, k_Height);
  scene.items = open.layout(texts);
  if (scene.items.empty()) {
    state.SkipWithError("the open bar laid out nothing");
    return;
  }
  CoachRaster::paint(image, scene, 1.0, 1.0, text); // every text is cached from here on
  for (auto _ : state) {
    scene.items = open.layout(texts);
    CoachRaster::paint(image, scene, 1.0, 1.0, text);
    benchmark::DoNotOptimize(image.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["items"] = static_cast<double>(scene.items.size());
}
BENCHMARK(rasterRedraw)->Unit(benchmark::kMillisecond);

// The glyph table as A8 surfaces, for cairo to paint through as masks.
struct glyph_surfaces_t {
  std::vector<cairo_surface_t*> surfaces;
  glyph_surfaces_t() {
    for (int number = 0; number < CoachRaster::k_GlyphCount; ++number) {
      const auto bytes = CoachRaster::glyph(number);
      cairo_surface_t* s =
          cairo_image_surface_create(CAIRO_FORMAT_A8, CoachRaster::k_GlyphSide, CoachRaster::k_GlyphSide);
      cairo_surface_flush(s);
      unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < CoachRaster::k_GlyphSide; ++y) {
        for (int x = 0; x < CoachRaster::k_GlyphSide; ++x) {
          data[y * stride + x] = bytes[static_cast<std::size_t>(y * CoachRaster::k_GlyphSide + x)];
        }
      }
      cairo_surface_mark_dirty(s);
      surfaces.push_back(s);
    }
  }
  ~glyph_surfaces_t() {
    for (cairo_surface_t* s : surfaces) {
      cairo_surface_destroy(s);
    }
  }
  glyph_surfaces_t(const glyph_surfaces_t&) = delete;
  glyph_surfaces_t& operator=(const glyph_surfaces_t&) = delete;
};

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(std::min(std::min(w, h) / 2, r), 0.0);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

void cairoText(cairo_t* cr, const std::string& value, double x, double y, double h, double size,
               bool bold, std::uint32_t rgb, double alpha) {
  text_cache_t::selectFace(cr, size, bold, false);
  setColour(cr, rgb, alpha);
  cairo_move_to(cr, x, y + (h - size * 1.25) / 2 + size);
  cairo_show_text(cr, value.c_str());
}

void cairoPaint(cairo_t* cr, const Coach::Scene& scene, text_cache_t& texts,
                const glyph_surfaces_t& glyphs) {
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const auto& stroke : scene.strokes) {
    for (const auto& line : stroke.lines) {
      cairo_move_to(cr, line[0].x, line[0].y);
      for (const auto& p : line) {
        cairo_line_to(cr, p.x, p.y);
      }
    }
    setColour(cr, k_HaloRgb, k_HaloShare * stroke.alpha);
    cairo_set_line_width(cr, stroke.width + 2 * k_Outline);
    cairo_stroke_preserve(cr);
    setColour(cr, stroke.rgb, stroke.alpha);
    cairo_set_line_width(cr, stroke.width);
    cairo_stroke(cr);
  }
  for (const auto& pointer : scene.pointers) {
    cairo_move_to(cr, pointer.at.x, pointer.at.y);
    for (const auto& v : CoachRaster::k_PointerArrow) {
      cairo_line_to(cr, pointer.at.x + v.x, pointer.at.y + v.y);
    }
    cairo_close_path(cr);
    setColour(cr, k_HaloRgb, k_HaloShare * pointer.alpha);
    cairo_set_line_width(cr, 2 * k_Outline);
    cairo_stroke_preserve(cr);
    setColour(cr, pointer.rgb, pointer.alpha);
    cairo_fill(cr);
  }
  for (const auto& label : scene.labels) {
    const double name = texts.width(label.text, 11, true, false);
    const double badge = label.badge.empty() ? 0 : texts.width(label.badge, 9, false, false);
    const double w = 12 + name + (badge > 0 ? 4 + badge : 0);
    roundedPath(cr, label.at.x, label.at.y, w, 18, 4);
    setColour(cr, label.rgb, label.alpha);
    cairo_fill(cr);
    cairoText(cr, label.text, label.at.x + 6, label.at.y, 18, 11, true, CoachRaster::k_TagInk,
              label.alpha);
    if (badge > 0) {
      cairoText(cr, label.badge, label.at.x + 10 + name, label.at.y, 18, 9, false,
                CoachRaster::k_TagInk, label.alpha * 0.7);
    }
  }
  for (const Ui::Item& item : scene.items) {
    switch (item.kind) {
    case Ui::Item::Kind::Rectangle:
      if (item.color.alpha > 0) {
        roundedPath(cr, item.x, item.y, item.w, item.h, item.radius);
        setColour(cr, item.color.rgb, item.color.alpha);
        cairo_fill(cr);
      }
      if (item.stroke.alpha > 0 && item.strokeWidth > 0) {
        const double b = item.strokeWidth;
        roundedPath(cr, item.x + b / 2, item.y + b / 2, item.w - b, item.h - b, item.radius - b / 2);
        setColour(cr, item.stroke.rgb, item.stroke.alpha);
        cairo_set_line_width(cr, b);
        cairo_stroke(cr);
      }
      break;
    case Ui::Item::Kind::Icon: {
      if (item.icon < 0 || item.icon >= CoachRaster::k_GlyphCount || !(item.w > 0) || !(item.h > 0)) {
        break;
      }
      cairo_save(cr);
      cairo_translate(cr, item.x, item.y);
      cairo_scale(cr, item.w / CoachRaster::k_GlyphSide, item.h / CoachRaster::k_GlyphSide);
      setColour(cr, item.color.rgb, item.color.alpha);
      cairo_mask_surface(cr, glyphs.surfaces[static_cast<std::size_t>(item.icon)], 0, 0);
      cairo_restore(cr);
      break;
    }
    case Ui::Item::Kind::Text: {
      const double w = texts.width(item.text, item.textSize, item.bold != 0, false);
      double left = item.x;
      if (item.align == Ui::Item::AlignCentre) {
        left = item.x + (item.w - w) / 2;
      } else if (item.align == Ui::Item::AlignRight) {
        left = item.x + item.w - w;
      }
      cairoText(cr, item.text, left, item.y, item.h, item.textSize, item.bold != 0,
                item.color.rgb, item.color.alpha);
      break;
    }
    }
  }
}

void cairoRedraw(benchmark::State& state) {
  text_cache_t texts;
  open_bar_t open;
  const glyph_surfaces_t glyphs;
  Coach::Scene scene = busyMarks();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_Width, k_Height);
  cairo_t* cr = cairo_create(surface);
  scene.items = open.layout(texts);
  cairoPaint(cr, scene, texts, glyphs); // glyphs and faces set up before timing
  for (auto _ : state) {
    scene.items = open.layout(texts);
    cairoPaint(cr, scene, texts, glyphs);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(cairoRedraw)->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1920x1080 coach redraw (layout, 20 strokes, 8 tagged pointers, open bar): "
                "CoachRaster::paint / cairo",
                "rasterRedraw/", "cairoRedraw/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
