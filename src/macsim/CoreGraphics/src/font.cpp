#include <CoreGraphics/CGFont.h>
#include <CoreGraphics/macsim_font_face.h>

#include FT_ADVANCES_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "system_font.h"

namespace {

constexpr std::uint32_t wght_tag = 0x77676874; // 'wght'

std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

// One library for every face; FreeType wants face creation and release serialised on it.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return lib;
}

} // namespace

class CGFont {
public:
  CGFont(CGDataBytes bytes, FT_Face face, bool system_font, double weight)
      : m_bytes(std::move(bytes)), m_face(face), m_system_font(system_font), m_weight(weight) {}
  ~CGFont() {
    std::lock_guard lib_lock(library_mutex());
    FT_Done_Face(m_face);
  }
  CGFont(const CGFont&) = delete;
  CGFont& operator=(const CGFont&) = delete;

  static CGFontRef open(CGDataBytes bytes, bool system_font, double weight) {
    if (!bytes || bytes->empty()) return nullptr;
    std::lock_guard lib_lock(library_mutex());
    FT_Library lib = library();
    if (lib == nullptr) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face)) {
      FT_Done_Face(face);
      return nullptr;
    }
    return std::make_shared<const CGFont>(std::move(bytes), face, system_font, weight);
  }

  const CGDataBytes& bytes() const { return m_bytes; }
  FT_Face face() const { return m_face; }
  bool system_font() const { return m_system_font; }
  double weight() const { return m_weight; }
  std::mutex& mutex() const { return m_mutex; }

private:
  CGDataBytes m_bytes;
  FT_Face m_face = nullptr;
  bool m_system_font = false;
  double m_weight = 400;
  mutable std::mutex m_mutex;
};

namespace macsim::cg {

face_lock_t lock_face(const CGFont& font) { return face_lock_t{std::unique_lock(font.mutex()), font.face()}; }

} // namespace macsim::cg

CGFontRef CGFontCreateWithDataProvider(const CGDataProviderRef& provider) {
  if (!provider) return nullptr;
  return CGFont::open(provider->bytes(), provider->system_font(), 400);
}

int CGFontGetUnitsPerEm(const CGFontRef& font) { return font ? font->face()->units_per_EM : 0; }
int CGFontGetAscent(const CGFontRef& font) { return font ? font->face()->ascender : 0; }
int CGFontGetDescent(const CGFontRef& font) { return font ? font->face()->descender : 0; }

bool CGFontGetGlyphAdvances(const CGFontRef& font, const CGGlyph* glyphs, std::size_t count, int* advances) {
  if (!font || (count > 0 && (glyphs == nullptr || advances == nullptr))) return false;
  auto held = macsim::cg::lock_face(*font);
  for (std::size_t i = 0; i < count; ++i) {
    FT_Fixed advance = 0;
    advances[i] = FT_Get_Advance(held.face, glyphs[i], FT_LOAD_NO_SCALE, &advance) == 0 ? static_cast<int>(advance) : 0;
  }
  return true;
}

CGDataBytes CGFontCopyTableForTag(const CGFontRef& font, std::uint32_t tag) {
  if (!font) return nullptr;
  auto held = macsim::cg::lock_face(*font);
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(held.face, tag, 0, nullptr, &length) != 0) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(length);
  if (length > 0 && FT_Load_Sfnt_Table(held.face, tag, 0, bytes->data(), &length) != 0) return nullptr;
  return bytes;
}

std::vector<CGFontVariationAxis> CGFontCopyVariationAxes(const CGFontRef& font) {
  std::vector<CGFontVariationAxis> out;
  if (!font) return out;
  if (font->system_font()) {
    out.push_back(CGFontVariationAxis{wght_tag, 100, 400, 900});
    return out;
  }
  auto held = macsim::cg::lock_face(*font);
  if (!FT_HAS_MULTIPLE_MASTERS(held.face)) return out;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(held.face, &mm) != 0) return out;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const auto& a = mm->axis[i];
    out.push_back(CGFontVariationAxis{static_cast<std::uint32_t>(a.tag), a.minimum / 65536.0, a.def / 65536.0,
                                      a.maximum / 65536.0});
  }
  FT_Done_MM_Var(library(), mm);
  return out;
}

CGFontRef CGFontCreateCopyWithVariations(const CGFontRef& font, const std::map<std::uint32_t, double>& variations) {
  if (!font) return nullptr;
  if (font->system_font()) {
    // The desktop's face has no weight axis: the heavier weights are its bold file.
    const auto it = variations.find(wght_tag);
    const double weight = it == variations.end() ? font->weight() : it->second;
    if (weight < macsim::cg::system_font_bold_from) return CGFont::open(font->bytes(), true, weight);
    const auto file = macsim::cg::system_font_file(true);
    if (!file) return nullptr;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return nullptr;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                   std::istreambuf_iterator<char>());
    return CGFont::open(std::move(bytes), true, weight);
  }
  CGFontRef copy = CGFont::open(font->bytes(), false, font->weight());
  if (!copy) return nullptr;
  auto held = macsim::cg::lock_face(*copy);
  if (!FT_HAS_MULTIPLE_MASTERS(held.face)) return copy;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(held.face, &mm) != 0) return copy;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const auto& a = mm->axis[i];
    coords[i] = a.def;
    const auto it = variations.find(static_cast<std::uint32_t>(a.tag));
    if (it != variations.end() && std::isfinite(it->second)) {
      coords[i] = std::clamp(static_cast<FT_Fixed>(std::lround(it->second * 65536.0)), a.minimum, a.maximum);
    }
  }
  FT_Set_Var_Design_Coordinates(held.face, mm->num_axis, coords.data());
  FT_Done_MM_Var(library(), mm);
  return copy;
}
