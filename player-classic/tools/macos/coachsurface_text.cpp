#include "coachlayer.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSAppearance.h>

#include <cmath>

#include <utf8/utf8.h>

namespace {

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
  return NSAttributedString(utf8::valid(text) ? text : std::string{},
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
