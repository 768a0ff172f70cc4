#include "coachlayer.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSAppearance.h>

#include <cmath>

namespace {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || i + n >= text.size()) return false;
    std::uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t k_least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < k_least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::shared_ptr<NSFont> fontFor(double size, bool bold, bool mono) {
  const NSFontWeight weight = bold ? NSFontWeightSemibold : NSFontWeightRegular;
  auto font = mono ? NSFont::monospacedSystemFontOfSize(size, weight) : NSFont::systemFontOfSize(size, weight);
  if (!font) font = NSFont::systemFontOfSize(size);
  if (!font) font = NSFont::userFontOfSize(size);
  return font;
}

NSAttributedString attributed(const std::string& text, bool bold, std::uint32_t rgb, bool mono, double size,
                              double alpha) {
  if (!std::isfinite(size) || size <= 0.0) size = 12.0;
  return NSAttributedString(validUtf8(text) ? text : std::string{},
                            NSTextAttributes{fontFor(size, bold, mono), CoachLayer::srgb(rgb, alpha)});
}

} // namespace

CGColorRef CoachLayer::srgb(std::uint32_t rgb, double alpha) {
  return CGColorCreateSRGB(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                           alpha);
}

CoachLayer::Text CoachLayer::makeText(const std::string& text, bool bold, std::uint32_t rgb, bool mono, double size,
                                      double alpha, double contentsScale) {
  const auto string = attributed(text, bold, rgb, mono, size, alpha);
  const CGSize measured = string.size();
  Text out{CATextLayer::layer(), std::ceil(measured.width), std::ceil(measured.height)};
  out.layer->setString(string.string());
  if (const auto& font = string.attributes().font) {
    out.layer->setFont(font->fontName());
    out.layer->setFontSize(font->pointSize());
  }
  out.layer->setForegroundColor(string.attributes().foregroundColor);
  out.layer->setContentsScale(contentsScale);
  out.layer->setBounds(CGRect{{0, 0}, {out.width, out.height}});
  return out;
}

double coachTextWidth(const std::string& text, double size, bool bold, bool mono) {
  return std::ceil(attributed(text, bold, 0, mono, size, 1.0).size().width);
}

bool coachSystemPrefersLight() {
  const auto appearance = NSApplication::sharedApplication().effectiveAppearance();
  if (!appearance) return true;
  return appearance->bestMatchFromAppearancesWithNames({NSAppearanceNameAqua, NSAppearanceNameDarkAqua}) ==
         NSAppearanceNameAqua;
}
