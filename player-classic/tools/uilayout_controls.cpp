#include "uilayout.h"

#include <algorithm>

namespace Tools {

namespace {

struct CapShape {
  double height;
  double textSize;
  double side;
};

constexpr CapShape k_LargeCap{21.0, 12.0, 6.0};
constexpr CapShape k_SmallCap{19.0, 11.0, 5.0};
constexpr double k_CapGap = 3.0;
constexpr double k_ButtonHeight = 36.0;

const CapShape& capShape(bool large) {
  return large ? k_LargeCap : k_SmallCap;
}

} // namespace

std::int32_t capGlyph(const std::string& cap) {
  if (cap == "\u2303") {
    return Glyph::ControlKey;
  }
  if (cap == "\u2325") {
    return Glyph::OptionKey;
  }
  if (cap == "\u21e7") {
    return Glyph::ShiftKey;
  }
  if (cap == "\u232b") {
    return Glyph::BackspaceKey;
  }
  return -1;
}

std::int32_t filledGlyph(std::int32_t glyph) {
  switch (glyph) {
  case 0:
    return 31;
  case 1:
    return 32;
  case 2:
    return 33;
  case 6:
    return 34;
  case 7:
    return 35;
  case 9:
    return 36;
  case 10:
    return 37;
  case 11:
    return 38;
  case 12:
    return 39;
  case 16:
    return 40;
  case 17:
    return 41;
  case 18:
    return 42;
  case 21:
    return 43;
  case 22:
    return 44;
  case 23:
    return 45;
  case 24:
    return 46;
  case 25:
    return 47;
  case 26:
    return 48;
  default:
    return glyph;
  }
}

double LayoutPass::capWidth(const std::string& cap, bool large) const {
  const CapShape& shape = capShape(large);
  if (capGlyph(cap) >= 0) {
    return shape.height;
  }
  return std::max(shape.height, textWidth(cap, shape.textSize, true) + 2.0 * shape.side);
}

double LayoutPass::capsWidth(const std::vector<std::string>& caps, bool large) const {
  double width = 0.0;
  for (const std::string& cap : caps) {
    width += capWidth(cap, large);
  }
  if (!caps.empty()) {
    width += k_CapGap * static_cast<double>(caps.size() - 1);
  }
  return width;
}

double LayoutPass::drawCaps(const std::vector<std::string>& caps, bool large, double x,
                            double centreY, double alpha) {
  const CapShape& shape = capShape(large);
  double end = x;
  for (const std::string& cap : caps) {
    const double w = capWidth(cap, large);
    const double top = centreY - shape.height / 2.0;
    if (large) {
      addRect(faded(theme.fill, alpha), faded(theme.line, alpha), x, top, w, shape.height, 5.0,
              1.0);
    } else {
      addRect(faded(theme.capLine, 0.0), faded(theme.capLine, alpha), x, top, w, shape.height, 5.0,
              1.0);
    }
    const Ui::Color ink = faded(large ? theme.text : theme.textSoft, alpha);
    const std::int32_t glyph = capGlyph(cap);
    if (glyph >= 0) {
      const double size = 0.66 * shape.height;
      addIcon(glyph, ink, 0, x + (w - size) / 2.0, centreY - size / 2.0, size);
    } else {
      addText(cap, ink, true, Ui::Item::AlignCentre, x, top, w, shape.height, shape.textSize);
    }
    end = x + w;
    x += w + k_CapGap;
  }
  return end;
}

ButtonSize LayoutPass::buttonWidth(const std::string& label, ButtonStyle style) const {
  const double pad = style == ButtonStyle::Plain ? 16.0 : 26.0;
  return ButtonSize{textWidth(label, 13.0, true) + pad, pad};
}

void LayoutPass::drawButton(const std::string& label, ButtonStyle style, bool focused, double x,
                            double y) {
  const double w = buttonWidth(label, style).width;
  const Ui::Color none = faded(theme.fill, 0.0);
  Ui::Color ink = theme.title;
  if (style == ButtonStyle::Primary) {
    addRect(theme.accent, none, x, y, w, k_ButtonHeight, 10.0, 0.0);
    ink = theme.onAccent;
  } else if (style == ButtonStyle::Secondary) {
    addRect(theme.fill, none, x, y, w, k_ButtonHeight, 10.0, 0.0);
  }
  addText(label, ink, true, Ui::Item::AlignCentre, x, y, w, k_ButtonHeight, 13.0);
  if (focused) {
    addRing(x - 3.0, y - 3.0, w + 6.0, k_ButtonHeight + 6.0, 12.0);
  }
}

double LayoutPass::drawDivider(double panelX, double panelW, double y) {
  addRect(theme.divider, faded(theme.divider, 0.0), panelX + 12.0, y + 4.0, panelW - 24.0, 1.0, 0.0,
          0.0);
  return y + 9.0;
}

} // namespace Tools
