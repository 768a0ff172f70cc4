#include "toolsbar_layout.h"

#include <algorithm>
#include <cmath>

namespace Tools {

namespace {

constexpr std::uint64_t k_OpaqueMs = 3000; // the handle stays opaque after the last activity
constexpr double k_FadeMs = 300.0;
constexpr double k_FadedAlpha = 0.42;
constexpr std::uint64_t k_FlashMs = 1200;

// How opaque the closed handle is now; marks the result animating while it fades.
double handleAlpha(BarLayout& l, bool hovered, bool muted) {
  const Bar& bar = l.bar;
  if (hovered || bar.showHint || muted || bar.clipPhase != ClipPhase::Idle) {
    return 1.0;
  }
  const std::uint64_t fadeFrom = bar.lastActivity + k_OpaqueMs;
  if (l.now < fadeFrom) {
    l.wakeAt(fadeFrom);
    return 1.0;
  }
  const double d = static_cast<double>(l.now - fadeFrom) / k_FadeMs;
  if (d < 1.0) {
    l.pass.out.animating = true;
    return 1.0 - (1.0 - k_FadedAlpha) * d;
  }
  return k_FadedAlpha;
}

void drawTile(BarLayout& l, const Tile& tile, double x, double y, double w, double h, bool labels) {
  LayoutPass& p = l.pass;
  Bar& bar = l.bar;
  const Theme& t = p.theme;
  const auto action = static_cast<std::int32_t>(tile.action);
  p.addTarget(TargetKind::Tool, action, "bar", x, y, w, h);
  bar.tileRects.push_back(Ui::Rect{x * p.scale, y * p.scale, w * p.scale, h * p.scale});

  const bool isLeave = tile.action == Action::Leave;
  const bool armedLeave = isLeave && bar.armed == Action::Leave;
  const bool hovered = p.isHovered(TargetKind::Tool, action, "bar");
  double flash = 0.0;
  for (auto it = bar.flashes.rbegin(); it != bar.flashes.rend(); ++it) {
    if (it->action == static_cast<std::uint8_t>(tile.action)) {
      // A clock that went back counts as the flash's start.
      const std::uint64_t since = std::min(it->since, l.now);
      flash = 1.0 - static_cast<double>(l.now - since) / static_cast<double>(k_FlashMs);
      p.out.animating = true;
      break;
    }
  }

  const Ui::Color noLine = faded(t.border, 0.0);
  if (armedLeave) {
    p.addRect(t.danger, noLine, x, y, w, h, 12.0, 1.0);
  } else if (tile.on) {
    p.addRect(t.onTint, noLine, x, y, w, h, 12.0, 1.0);
  } else if (flash > 0.0) {
    p.addRect(faded(t.hover, 1.0 + flash), faded(t.border, flash), x, y, w, h, 12.0, 1.0);
  } else if (hovered) {
    p.addRect(t.hover, noLine, x, y, w, h, 12.0, 1.0);
  }

  Ui::Color label = tile.on || hovered ? t.text : t.textSoft;
  Ui::Color icon = tile.on ? t.accent : label;
  if (tile.crossed) {
    icon = t.danger;
  }
  if (isLeave) {
    label = armedLeave ? t.onDanger : t.leave;
    icon = label;
  }
  const std::int32_t glyph = tile.on ? filledGlyph(tile.icon) : tile.icon;
  if (labels) {
    const double iconY = y + (h - 42.0) / 2.0;
    p.addIcon(glyph, icon, 0, x + (w - 22.0) / 2.0, iconY, 22.0);
    p.addText(tile.label, label, true, Ui::Item::AlignCentre, x, iconY + 26.0, w, 16.0, 12.0);
  } else {
    p.addIcon(glyph, icon, 0, x + (w - 22.0) / 2.0, y + (h - 22.0) / 2.0, 22.0);
  }
  if (p.isFocused(TargetKind::Tool, action, "bar")) {
    p.addRing(x - 2.0, y - 2.0, w + 4.0, h + 4.0, 14.0);
  }
  if (tile.action == Action::More) {
    l.moreRect = Ui::Rect{x, y, w, h};
  }
}

} // namespace

void layoutHandle(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const double tw = p.textWidth("Tools", 14.0, true);
  const std::vector<std::string> caps = l.bar.chordCaps('t');
  const bool muted = l.snapshot.mic == 2;
  const double width = tw + 68.0 + p.capsWidth(caps, false) + (muted ? 38.0 : 0.0);
  const double x = (l.width - width) / 2.0;
  const double y = l.height - 60.0;
  l.top = y;

  p.addTarget(TargetKind::Handle, 0, std::string(), x, y, width, 44.0);
  const bool hovered = p.isHovered(TargetKind::Handle, 0, std::string());
  const size_t first = p.out.items.size();
  p.addRect(hovered ? t.raised : t.surface, t.border, x, y, width, 44.0, 22.0, 1.0);
  p.addIcon(Glyph::ToolsMark, t.text, 2, x + 14.0, y + 12.0, 20.0);
  p.addText("Tools", t.text, true, Ui::Item::AlignLeft, x + 44.0, y, tw + 1.0, 44.0, 14.0);
  const double e = p.drawCaps(caps, false, x + 44.0 + tw + 10.0, y + 22.0, 1.0);
  if (muted) {
    p.addRect(t.divider, faded(t.divider, 0.0), e + 10.0, y + 12.0, 1.0, 20.0, 0.0, 0.0);
    p.addIcon(Glyph::MutedMic, t.danger, 0, e + 19.0, y + 13.0, 18.0);
  }
  if (p.isFocused(TargetKind::Handle, 0, std::string())) {
    p.addRing(x - 3.0, y - 3.0, width + 6.0, 50.0, 25.0);
  }

  const double alpha = handleAlpha(l, hovered, muted);
  if (alpha < 1.0) {
    for (size_t i = first; i < p.out.items.size(); i++) {
      p.out.items[i].color.alpha *= alpha;
      p.out.items[i].stroke.alpha *= alpha;
    }
  }
}

void layoutOpenBar(BarLayout& l, std::vector<Tile> list) {
  LayoutPass& p = l.pass;
  Bar& bar = l.bar;
  const Theme& t = p.theme;
  bar.tiles = std::move(list);
  std::vector<const Tile*> visible;
  for (const Tile& tile : bar.tiles) {
    if (!tile.inMore) {
      visible.push_back(&tile);
    }
  }

  for (const Tile* tile : visible) {
    const auto action = static_cast<std::uint8_t>(tile->action);
    if (std::find(bar.barActions.begin(), bar.barActions.end(), action) == bar.barActions.end()) {
      bar.flashes.push_back(Bar::Flash{action, l.now});
    }
  }
  bar.barActions.clear();
  for (const Tile& tile : bar.tiles) {
    bar.barActions.push_back(static_cast<std::uint8_t>(tile.action));
  }
  std::erase_if(bar.flashes, [&l](const Bar::Flash& f) { return l.now >= f.since + k_FlashMs; });

  const bool labels = bar.showLabels || bar.armed == Action::Leave;
  const double tileH = labels ? 54.0 : 44.0;
  std::vector<double> widths;
  double sum = 0.0;
  double widest = 0.0;
  for (const Tile* tile : visible) {
    const double w = labels ? std::max(60.0, p.textWidth(tile->label, 12.0, true) + 16.0) : 48.0;
    widths.push_back(w);
    sum += w;
    widest = std::max(widest, w);
  }
  const size_t n = visible.size();
  const double rowW = n == 0 ? 6.0 : 8.0 + sum + 2.0 * static_cast<double>(n - 1);
  const bool oneRow = rowW <= l.width - 24.0;
  size_t cols = 1;
  double barW = rowW;
  double barH = tileH + 8.0;
  if (!oneRow) {
    const double fit = std::floor((l.width - 24.0 - 8.0 + 2.0) / (widest + 2.0));
    // More columns than tiles change nothing, and the count must fit a size_t.
    cols = static_cast<size_t>(std::clamp(fit, 1.0, std::max(1.0, static_cast<double>(n))));
    const size_t rows = (n + cols - 1) / cols;
    barW = (widest + 2.0) * static_cast<double>(std::min(cols, n)) + 6.0;
    barH = static_cast<double>(rows) * (tileH + 2.0) + 6.0;
  }
  const double x = (l.width - barW) / 2.0;
  const double y = l.height - 16.0 - barH;
  l.top = y;
  l.barRect = Ui::Rect{x, y, barW, barH};

  p.addRect(t.surface, t.border, x, y, barW, barH, 16.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "bar", x, y, barW, barH);
  double tx = x + 4.0;
  for (size_t i = 0; i < n; i++) {
    if (oneRow) {
      drawTile(l, *visible[i], tx, y + 4.0, widths[i], tileH, labels);
      tx += widths[i] + 2.0;
    } else {
      const double cx = x + 4.0 + static_cast<double>(i % cols) * (widest + 2.0);
      const double cy = y + 4.0 + static_cast<double>(i / cols) * (tileH + 2.0);
      drawTile(l, *visible[i], cx, cy, widest, tileH, labels);
    }
  }
}

} // namespace Tools
