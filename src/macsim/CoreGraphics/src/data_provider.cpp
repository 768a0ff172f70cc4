#include <CoreGraphics/CGDataProvider.h>

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "system_font.h"

namespace macsim::cg {
namespace {

// Looked up in a configuration of its own, released afterwards, so that the library's
// default configuration stays untouched for whatever else in the process uses it.
std::optional<std::string> match_font_file(const char* pattern) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern))) {
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pat, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        out = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  return out;
}

} // namespace

// The desktop's fonts do not change under a running program: each weight is looked up once.
std::optional<std::string> system_font_file(bool bold) {
  static const std::optional<std::string> regular = match_font_file("DejaVu Sans");
  static const std::optional<std::string> heavy = match_font_file("DejaVu Sans:weight=bold");
  return bold ? heavy : regular;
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
