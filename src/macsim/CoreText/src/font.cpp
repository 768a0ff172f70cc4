#include <CoreText/CTFont.h>

#include <CoreGraphics/macsim_font_face.h>

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace {

// Loads the glyph's unhinted outline scaled to the font's size; false without one.
bool load_outline(FT_Face face, CGFloat size, CGGlyph glyph) {
  if (!(size > 0) || !std::isfinite(size)) return false;
  const auto size_26_6 = static_cast<FT_F26Dot6>(std::lround(std::min(size, 16384.0) * 64.0));
  if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size_26_6, 1), 72, 72) != 0) return false;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0;
}

struct span_target_t {
  const CGContext* context = nullptr;
};

// FreeType hands coverage spans with rows counted from the bottom.
void on_spans(int y, int count, const FT_Span* spans, void* user) {
  const auto* target = static_cast<span_target_t*>(user);
  const auto height = static_cast<long>(target->context->height());
  const long row = height - 1 - y;
  if (y < 0 || row < 0) return;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < spans[i].len; ++j) {
      const long x = spans[i].x + j;
      if (x < 0) continue;
      target->context->cover(static_cast<std::size_t>(x), static_cast<std::size_t>(row), spans[i].coverage / 255.0);
    }
  }
}

} // namespace

CTFontRef CTFontCreateWithGraphicsFont(const CGFontRef& font, CGFloat size) {
  if (!font) return nullptr;
  return std::make_shared<const CTFont>(font, size);
}

bool CTFontGetGlyphsForCharacters(const CTFontRef& font, const UniChar* characters, CGGlyph* glyphs, std::size_t count) {
  if (!font || (count > 0 && (characters == nullptr || glyphs == nullptr))) return false;
  auto held = macsim::cg::lock_face(*font->graphics_font());
  bool all = true;
  for (std::size_t i = 0; i < count; ++i) {
    FT_ULong code = characters[i];
    const bool pair = code >= 0xD800 && code < 0xDC00 && i + 1 < count && characters[i + 1] >= 0xDC00 &&
                      characters[i + 1] < 0xE000;
    if (pair) code = 0x10000 + ((code - 0xD800) << 10) + (characters[i + 1] - 0xDC00);
    glyphs[i] = static_cast<CGGlyph>(FT_Get_Char_Index(held.face, code));
    all = all && glyphs[i] != 0;
    if (pair) glyphs[++i] = 0;
  }
  return all;
}

CGRect CTFontGetBoundingRectsForGlyphs(const CTFontRef& font, CTFontOrientation, const CGGlyph* glyphs, CGRect* rects,
                                       std::size_t count) {
  CGRect all;
  if (!font || glyphs == nullptr) return all;
  auto held = macsim::cg::lock_face(*font->graphics_font());
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    CGRect r;
    if (load_outline(held.face, font->size(), glyphs[i])) {
      FT_BBox box;
      FT_Outline_Get_CBox(&held.face->glyph->outline, &box);
      r.origin = CGPoint{box.xMin / 64.0, box.yMin / 64.0};
      r.size = CGSize{(box.xMax - box.xMin) / 64.0, (box.yMax - box.yMin) / 64.0};
      x0 = any ? std::min(x0, r.origin.x) : r.origin.x;
      y0 = any ? std::min(y0, r.origin.y) : r.origin.y;
      x1 = any ? std::max(x1, r.origin.x + r.size.width) : r.origin.x + r.size.width;
      y1 = any ? std::max(y1, r.origin.y + r.size.height) : r.origin.y + r.size.height;
      any = true;
    }
    if (rects != nullptr) rects[i] = r;
  }
  if (any) all = CGRect{CGPoint{x0, y0}, CGSize{x1 - x0, y1 - y0}};
  return all;
}

void CTFontDrawGlyphs(const CTFontRef& font, const CGGlyph* glyphs, const CGPoint* positions, std::size_t count,
                      const CGContextRef& context) {
  if (!font || !context || glyphs == nullptr || positions == nullptr) return;
  auto held = macsim::cg::lock_face(*font->graphics_font());
  FT_Library lib = held.face->glyph->library;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(positions[i].x) || !std::isfinite(positions[i].y)) continue;
    if (std::abs(positions[i].x) > 1e6 || std::abs(positions[i].y) > 1e6) continue;
    if (!load_outline(held.face, font->size(), glyphs[i])) continue;
    FT_Outline* outline = &held.face->glyph->outline;
    FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround(positions[i].x * 64.0)),
                         static_cast<FT_Pos>(std::lround(positions[i].y * 64.0)));
    span_target_t target{context.get()};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = on_spans;
    params.user = &target;
    params.clip_box = FT_BBox{0, 0, static_cast<FT_Pos>(context->width()), static_cast<FT_Pos>(context->height())};
    FT_Outline_Render(lib, outline, &params);
  }
}
