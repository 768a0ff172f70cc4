// Drawing helpers that the tools layout shares: key caps of chords and the note pill.
#include <algorithm>

#include "kp_coach/tools.h"

namespace kp_coach::tools {

namespace {

double width_of(Layout& layout, const std::string& text, bool bold, double size) {
  return layout.measure ? layout.measure->text_width(text, bold, size) : 0.0;
}

} // namespace

std::vector<std::string> Layout::chord_keys(bool mac, const std::string& key) {
  if (mac) return {"\u2303", "\u2325", "\u21E7", key};
  return {"Ctrl", "Alt", "Shift", key};
}

double Layout::caps(Layout& layout, std::vector<Item>& items, const std::vector<std::string>& keys, double x,
                    double centre_y, double size, bool muted) {
  const Theme& theme = *layout.theme;
  double left = x;
  double right = x - 2;
  const double h = size + 8;
  for (const std::string& key : keys) {
    const double text_w = width_of(layout, key, true, size);
    const double w = std::max(text_w + 8, h);
    const double top = centre_y - h / 2;
    if (!muted) {
      items.push_back(item::Fill{left, top, w, h, theme[role::button].alpha, theme[role::button].rgb, 4});
      items.push_back(item::Stroke{left, top, w, h, theme[role::card_edge].alpha, theme[role::card_edge].rgb, 4, 1});
    } else {
      items.push_back(item::Stroke{left, top, w, h, theme[role::muted_cap].alpha, theme[role::muted_cap].rgb, 4, 1});
    }
    const Colour& ink = muted ? theme[role::secondary] : theme[role::text];
    items.push_back(item::Text{key, left + (w - text_w) / 2, centre_y, size, ink.alpha, ink.rgb, true});
    right = left + w;
    left = right + 2;
  }
  return right;
}

void Layout::note(Layout& layout, const std::string& text, double anchor_y) {
  const Theme& theme = *layout.theme;
  const double w = std::min(width_of(layout, text, false, 13) + 28, layout.view.width - 24);
  const double h = 40;
  const double x = layout.view.x + (layout.view.width - w) / 2;
  const double y = anchor_y - h;
  Panel panel;
  panel.kind = panel_kind::note;
  panel.items.push_back(item::Shadow{x, y, w, h, 12, theme.shadow});
  panel.items.push_back(item::Fill{x, y, w, h, theme[role::card].alpha, theme[role::card].rgb, 12});
  panel.items.push_back(item::Stroke{x, y, w, h, theme[role::card_edge].alpha, theme[role::card_edge].rgb, 12, 1});
  panel.items.push_back(item::Text{text, x + 14, y + 20, 13, theme[role::title].alpha, theme[role::title].rgb, false});
  panel.x = x - 26;
  panel.y = y - 26;
  panel.w = w + 52;
  panel.h = h + 52;
  panel.alpha = 1;
  layout.panels.push_back(std::move(panel));
}

} // namespace kp_coach::tools
