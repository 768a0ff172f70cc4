#include "coachsurface.h"

#include <cmath>

std::unique_ptr<CoachSurface> createCoachLayerSurface(void*) { return nullptr; }

double coachTextWidth(const std::string& text, double size, bool, bool) {
  if (!(size > 0.0) || !std::isfinite(size)) size = 12.0;
  std::size_t glyphs = 0;
  for (const unsigned char c : text) glyphs += (c & 0xC0) != 0x80 ? 1 : 0;
  return std::ceil(static_cast<double>(glyphs) * size * 0.6);
}

bool coachSystemPrefersLight() { return true; }
