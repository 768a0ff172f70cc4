#include "kp_coach/text.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGFont.h>
#include <CoreText/CTFont.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include <utf8/utf8.h>

namespace kp_coach::text {

class Face {
public:
  explicit Face(CGFontRef font) : m_font(std::move(font)) {
    m_units = CGFontGetUnitsPerEm(m_font);
    m_ascender = CGFontGetAscent(m_font);
    m_descender = CGFontGetDescent(m_font);
    read_kerning();
  }

  const CGFontRef& font() const { return m_font; }
  int units() const { return m_units; }
  int ascender() const { return m_ascender; }
  int descender() const { return m_descender; }
  std::int32_t kerning(CGGlyph left, CGGlyph right) const {
    const auto it = m_kerning.find(static_cast<std::uint32_t>(left) << 16 | right);
    return it == m_kerning.end() ? 0 : it->second;
  }

private:
  // The classic kerning table: horizontal format 0 subtables of pairs. The first value
  // found for a pair wins, as a lookup running through the subtables in order would.
  void read_kerning() {
    const CGDataBytes table = CGFontCopyTableForTag(m_font, 0x6B65726E); // 'kern'
    if (!table) return;
    const std::vector<std::uint8_t>& t = *table;
    const auto u16 = [&](std::size_t at) -> std::uint32_t { return static_cast<std::uint32_t>(t[at] << 8 | t[at + 1]); };
    if (t.size() < 4 || u16(0) != 0) return;
    const std::uint32_t subtables = u16(2);
    std::size_t at = 4;
    for (std::uint32_t n = 0; n < subtables && at + 6 <= t.size(); ++n) {
      const std::uint32_t length = u16(at + 2), coverage = u16(at + 4);
      const bool horizontal = (coverage & 1) != 0, minimum = (coverage & 2) != 0, cross = (coverage & 4) != 0;
      if ((coverage >> 8) == 0 && horizontal && !minimum && !cross && at + 14 <= t.size()) {
        const std::uint32_t pairs = u16(at + 6);
        // The pairs' count is trusted over the subtable's 16-bit length, which large
        // tables overflow; the table's real end bounds both.
        for (std::uint32_t p = 0; p < pairs; ++p) {
          const std::size_t e = at + 14 + static_cast<std::size_t>(p) * 6;
          if (e + 6 > t.size()) break;
          const std::uint32_t key = u16(e) << 16 | u16(e + 2);
          m_kerning.emplace(key, static_cast<std::int16_t>(u16(e + 4)));
        }
        if (subtables == 1) break;
      }
      if (length < 6) break;
      at += length;
    }
  }

  CGFontRef m_font;
  int m_units = 0, m_ascender = 0, m_descender = 0;
  std::unordered_map<std::uint32_t, std::int32_t> m_kerning;
};

namespace {

constexpr std::size_t cache_limit = 256;
constexpr double max_mask_bytes = 64.0 * 1024 * 1024;

// UTF-8 to scalar values. Callers pass valid UTF-8; should a byte start no well-formed
// sequence, it becomes U+FFFD, as elsewhere, and never the character an overlong form spells.
std::vector<char32_t> scalars(const std::string& s) {
  std::vector<char32_t> out;
  for (std::string_view rest = s; !rest.empty();) {
    const auto d = utf8::decode(rest);
    out.push_back(d.code_point);
    rest.remove_prefix(d.valid ? d.length : 1);
  }
  return out;
}

CGGlyph glyph_for(const CTFontRef& font, char32_t c) {
  UniChar units[2];
  std::size_t n = 1;
  if (c >= 0x10000) {
    units[0] = static_cast<UniChar>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<UniChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<UniChar>(c);
  }
  CGGlyph glyphs[2] = {0, 0};
  CTFontGetGlyphsForCharacters(font, units, glyphs, n);
  return glyphs[0];
}

std::int32_t ceil_size(float v) {
  if (!(v > 0)) return 0;
  return static_cast<std::int32_t>(std::min(std::ceil(static_cast<double>(v)), 1e9));
}

raster::TextMask lay_out(const Face& face, const std::string& text, std::int32_t px) {
  raster::TextMask mask;
  const int units = face.units();
  if (units <= 0) return mask;
  const float per_unit = static_cast<float>(px) / static_cast<float>(units);
  const float baseline = static_cast<float>(face.ascender()) * static_cast<float>(px) / static_cast<float>(units);
  const float below = static_cast<float>(face.descender()) * static_cast<float>(px) / static_cast<float>(units);
  const CTFontRef font = CTFontCreateWithGraphicsFont(face.font(), px);

  struct placed_t {
    CGGlyph glyph = 0;
    float x = 0;
  };
  std::vector<placed_t> placed;
  float caret = 0;
  bool first = true;
  CGGlyph previous = 0;
  for (const char32_t c : scalars(text)) {
    const CGGlyph g = glyph_for(font, c);
    if (!first) caret += static_cast<float>(face.kerning(previous, g)) * per_unit;
    placed.push_back(placed_t{g, caret});
    int advance = 0;
    CGFontGetGlyphAdvances(face.font(), &g, 1, &advance);
    caret += static_cast<float>(advance) * per_unit;
    previous = g;
    first = false;
  }
  mask.width = ceil_size(caret);
  mask.height = ceil_size(baseline - below);
  // A size no label asks for would need more memory than any window shows: no text then.
  if (static_cast<double>(mask.width) * mask.height > max_mask_bytes) return raster::TextMask{};
  mask.data.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);

  for (const placed_t& p : placed) {
    CGRect r;
    CTFontGetBoundingRectsForGlyphs(font, kCTFontOrientationHorizontal, &p.glyph, &r, 1);
    if (!(r.size.width > 0) || !(r.size.height > 0)) continue; // no outline, e.g. a space
    const double x0 = std::floor(p.x + r.origin.x), x1 = std::ceil(p.x + r.origin.x + r.size.width);
    const double y0 = std::floor(baseline - (r.origin.y + r.size.height)), y1 = std::ceil(baseline - r.origin.y);
    const auto w = static_cast<std::size_t>(x1 - x0), h = static_cast<std::size_t>(y1 - y0);
    const CGContextRef ctx = CGBitmapContextCreate(nullptr, w, h, 8, w, nullptr, kCGImageAlphaOnly);
    if (!ctx) continue;
    const CGPoint origin{p.x - x0, y1 - baseline};
    CTFontDrawGlyphs(font, &p.glyph, &origin, 1, ctx);
    const auto* cover = static_cast<const std::uint8_t*>(CGBitmapContextGetData(ctx));
    for (std::size_t row = 0; row < h; ++row) {
      const double my = y0 + static_cast<double>(row);
      if (my < 0 || my >= mask.height) continue;
      for (std::size_t col = 0; col < w; ++col) {
        const double mx = x0 + static_cast<double>(col);
        const std::uint8_t c = cover[row * w + col];
        if (c == 0 || mx < 0 || mx >= mask.width) continue;
        std::uint8_t& byte = mask.data[static_cast<std::size_t>(my) * static_cast<std::size_t>(mask.width) +
                                       static_cast<std::size_t>(mx)];
        byte = static_cast<std::uint8_t>(std::min(byte + c, 255));
      }
    }
  }
  return mask;
}

} // namespace

std::int32_t pixel_size(double size) {
  if (!(size >= 6.5)) return 6;
  if (size >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(std::round(size));
}

FacePtr read_first(const std::string& path) {
  const CGDataProviderRef provider = CGDataProviderCreateWithFilename(path.c_str());
  if (!provider) return nullptr;
  CGFontRef font = CGFontCreateWithDataProvider(provider);
  if (!font || CGFontGetUnitsPerEm(font) <= 0) return nullptr;
  return std::make_shared<Face>(std::move(font));
}

std::optional<FontText> FontText::platform() {
  FacePtr regular = read_first(system_font_path);
  if (!regular) return std::nullopt;
  FacePtr semibold = read_first(system_font_path);
  if (semibold) {
    const auto axes = CGFontCopyVariationAxes(semibold->font());
    const bool has_weight = std::any_of(axes.begin(), axes.end(), [](const CGFontVariationAxis& a) {
      return a.identifier == 0x77676874; // 'wght'
    });
    if (has_weight) {
      CGFontRef heavier = CGFontCreateCopyWithVariations(semibold->font(), {{0x77676874, 600.0}});
      semibold = heavier ? std::make_shared<Face>(std::move(heavier)) : nullptr;
    }
  }
  return FontText(std::move(regular), std::move(semibold));
}

FontText::FontText(FacePtr regular, FacePtr semibold)
    : m_regular(std::move(regular)), m_semibold(std::move(semibold)),
      m_cache(0, key_hash_t{static_cast<std::size_t>(std::random_device{}()) << 32 ^ std::random_device{}()}) {}

std::size_t FontText::key_hash_t::operator()(const key_t& key) const {
  // FNV-1a over the text, started from this instance's random seed.
  std::uint64_t h = 0xCBF29CE484222325ULL ^ seed;
  const auto take = [&h](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ULL;
  };
  for (const char c : key.text) take(static_cast<std::uint8_t>(c));
  const auto px = static_cast<std::uint32_t>(key.px);
  for (int shift = 0; shift < 32; shift += 8) take(static_cast<std::uint8_t>(px >> shift));
  take(key.bold ? 1 : 0);
  return static_cast<std::size_t>(h);
}

raster::TextMask FontText::render(const std::string& text, double size, bool bold) {
  key_t key{text, pixel_size(size), bold};
  if (const auto it = m_cache.find(key); it != m_cache.end()) return it->second;
  const Face* face = bold && m_semibold ? m_semibold.get() : m_regular.get();
  raster::TextMask mask = face ? lay_out(*face, text, key.px) : raster::TextMask{};
  if (m_cache.size() > cache_limit) m_cache.clear();
  m_cache.emplace(std::move(key), mask);
  return mask;
}

} // namespace kp_coach::text
