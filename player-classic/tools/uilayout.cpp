#include "uilayout.h"

namespace Tools {

Ui::Color faded(Ui::Color color, double alpha) {
  color.alpha *= alpha;
  return color;
}

namespace {

// An item of the kind and colour over the box given in layout units, scaled.
Ui::Item scaledItem(Ui::Item::Kind kind, Ui::Color color, double scale, double x, double y, double w,
                    double h) {
  Ui::Item item;
  item.kind = kind;
  item.x = x * scale;
  item.y = y * scale;
  item.w = w * scale;
  item.h = h * scale;
  item.color = color;
  return item;
}

} // namespace

LayoutPass::LayoutPass(Layout& out_, Bar& bar_, double scale_, const Ui::Measure& measure_,
                       const Theme& theme_, const std::vector<Bar::Target>& focusables)
    : out(out_), bar(bar_), scale(scale_), measure(measure_), theme(theme_) {
  if (bar.keyboardFocus && bar.focus >= 0 && bar.focus < static_cast<int>(focusables.size())) {
    focused_ = focusables[static_cast<size_t>(bar.focus)];
  }
}

void LayoutPass::addRect(Ui::Color color, Ui::Color stroke, double x, double y, double w, double h,
                         double radius, double strokeWidth) {
  Ui::Item item = scaledItem(Ui::Item::Kind::Rectangle, color, scale, x, y, w, h);
  item.radius = radius * scale;
  item.stroke = stroke;
  // An invisible outline carries no width, so painters never stroke it.
  item.strokeWidth = stroke.alpha > 0.0 ? strokeWidth * scale : 0.0;
  out.items.push_back(std::move(item));
}

void LayoutPass::addIcon(std::int32_t glyph, Ui::Color color, std::int32_t style, double x,
                         double y, double size) {
  Ui::Item item = scaledItem(Ui::Item::Kind::Icon, color, scale, x, y, size, size);
  item.icon = glyph;
  item.iconStyle = style;
  out.items.push_back(std::move(item));
}

void LayoutPass::addText(const std::string& text, Ui::Color color, bool bold, std::uint8_t align,
                         double x, double y, double w, double h, double size) {
  if (text.empty()) {
    return;
  }
  Ui::Item item = scaledItem(Ui::Item::Kind::Text, color, scale, x, y, w, h);
  item.text = text;
  item.textSize = size * scale;
  item.bold = bold ? 1 : 0;
  item.align = align;
  out.items.push_back(std::move(item));
}

void LayoutPass::addTarget(std::uint8_t kind, std::int32_t action, const std::string& key, double x,
                           double y, double w, double h) {
  Bar::Target target;
  target.kind = kind;
  target.action = action;
  target.key = key;
  target.x = x * scale;
  target.y = y * scale;
  target.w = w * scale;
  target.h = h * scale;
  bar.targets.push_back(std::move(target));
}

void LayoutPass::addRing(double x, double y, double w, double h, double radius) {
  addRect(faded(theme.accent, 0.0), theme.accent, x, y, w, h, radius, 2.0);
}

bool LayoutPass::isHovered(std::uint8_t kind, std::int32_t action, const std::string& key) const {
  const double px = bar.pointerX;
  const double py = bar.pointerY;
  if (px < 0.0) {
    return false;
  }
  for (auto it = bar.targets.rbegin(); it != bar.targets.rend(); ++it) {
    if (px >= it->x && px < it->x + it->w && py >= it->y && py < it->y + it->h) {
      return it->kind == kind && it->action == action && it->key == key;
    }
  }
  return false;
}

bool LayoutPass::isFocused(std::uint8_t kind, std::int32_t action, const std::string& key) const {
  return focused_ && focused_->kind == kind && focused_->action == action && focused_->key == key;
}

} // namespace Tools
