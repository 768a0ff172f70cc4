#pragma once
// Software painting of the coach scene into premultiplied pixels, and the few primitives the
// tools bar painter borrows: rounded rectangles, text masks and 60 x 60 icons.

#include <cstdint>
#include <string>
#include <vector>

namespace kp_coach::client {
struct Scene;
} // namespace kp_coach::client

namespace kp_coach::raster {

// 0xAARRGGBB, premultiplied; in memory the bytes are blue, green, red, alpha. 0 is clear.
struct Canvas {
  std::vector<std::uint32_t> pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// One line of text as coverage, rows from the top, 0 empty and 255 covered.
struct TextMask {
  std::vector<std::uint8_t> data;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class TextRenderer {
public:
  virtual ~TextRenderer() = default;
  // size is in pixels; bold asks for the semibold face.
  virtual TextMask render(const std::string& text, double size, bool bold) = 0;
};

struct RectD {
  double x = 0, y = 0, width = 0, height = 0;
};

// One mark being painted: core and edge coverage over the pixel box x0 <= x < x1,
// y0 <= y < y1, row after row.
struct Group {
  std::vector<float> core;
  std::vector<float> edge;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Clears the canvas and paints the scene. scale is canvas pixels per view point, ui_scale
// sizes the fixed decorations; either counts as 1 unless above 0.
void paint(Canvas& canvas, const client::Scene& scene, TextRenderer* text_renderer, double scale,
           double ui_scale);

// Colours are 0xRRGGBB (top byte ignored), painted opaque with the given alpha (0..1).
// Geometry is in canvas pixels; everything clips to the canvas.
void fill_round_rect(Canvas& canvas, const RectD& rect, std::uint32_t colour, double radius, double alpha);
void text(Canvas& canvas, const TextMask& mask, std::uint32_t colour, double x, double y, double alpha);
// icon is 60 x 60 coverage bytes (like glyphs::CHEVRON), turned clockwise by quarter_turns.
void glyph(Canvas& canvas, const std::uint8_t* icon, const RectD& rect, std::uint32_t colour,
           std::int32_t quarter_turns, double alpha);
void composite(Canvas& canvas, const Group& group, std::uint32_t colour, double alpha);
// Source-over of an opaque 0xRRGGBB with coverage c (used when above 0, limited to 1) onto
// one premultiplied pixel, channels rounded half away from zero.
void blend(std::uint32_t& px, std::uint32_t colour, double c);
// blend() with one coverage over line[from, to), worked out once for each run of equal pixels.
void blend_span(std::uint32_t* line, std::int32_t from, std::int32_t to, std::uint32_t colour, double c);

// blend() that reuses its last sum when the pixel, colour and coverage repeat: inside a fill
// over a plain background every pixel is the same sum, and the per-channel rounding is the
// costly part of painting.
struct blend_cache_t {
  std::uint32_t old = 0, colour = 0, out = 0;
  double c = -1;
  void operator()(std::uint32_t& px, std::uint32_t colour_in, double c_in) {
    if (px == old && colour_in == colour && c_in == c) {
      px = out;
      return;
    }
    old = px, colour = colour_in, c = c_in;
    blend(px, colour_in, c_in);
    out = px;
  }
};

} // namespace kp_coach::raster
