#include <CoreGraphics/CGDataProvider.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "system_font.h"

namespace macsim::cg {

std::optional<std::string> match_font_file(const char* pattern) {
  // The library's configuration lives until exit; releasing it then keeps it from showing
  // as lost memory in every program that looked up a font.
  static const bool released_at_exit = [] { return std::atexit(FcFini) == 0; }();
  (void)released_at_exit;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (pat == nullptr) return std::nullopt;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (match == nullptr) return std::nullopt;
  std::optional<std::string> out;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
    out = reinterpret_cast<const char*>(file);
  }
  FcPatternDestroy(match);
  return out;
}

std::optional<std::string> system_font_file(bool bold) {
  return match_font_file(bold ? "DejaVu Sans:weight=bold" : "DejaVu Sans");
}

} // namespace macsim::cg

namespace {

CGDataBytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  return bytes;
}

} // namespace

CGDataProviderRef CGDataProviderCreateWithFilename(const char* path) {
  if (path == nullptr) return nullptr;
  if (std::strcmp(path, macsim::cg::system_font_path) == 0) {
    const auto file = macsim::cg::system_font_file(false);
    if (!file) return nullptr;
    auto bytes = read_file(*file);
    return bytes ? std::make_shared<const CGDataProvider>(std::move(bytes), true) : nullptr;
  }
  auto bytes = read_file(path);
  return bytes ? std::make_shared<const CGDataProvider>(std::move(bytes), false) : nullptr;
}

CGDataBytes CGDataProviderCopyData(const CGDataProviderRef& provider) {
  return provider ? provider->bytes() : nullptr;
}
