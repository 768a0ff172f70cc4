#include "toolsbar_layout.h"

#include <algorithm>

namespace Tools {

void layoutNote(BarLayout& l) {
  Bar& bar = l.bar;
  if (bar.noteText.empty()) {
    return;
  }
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const double tw = p.textWidth(bar.noteText, 15.0, false);
  std::vector<std::string> caps;
  double width = 46.0 + tw;
  if (bar.noteChord) {
    caps = bar.chordCaps('t');
    width += 10.0 + p.capsWidth(caps, true);
  }
  width = std::min(width, l.width - 24.0);
  const double x = (l.width - width) / 2.0;

  p.addRect(t.surface, t.border, x, 14.0, width, 38.0, 10.0, 1.0);
  p.addRect(bar.noteChord ? t.live : t.accent, faded(t.border, 0.0), x + 14.0, 29.0, 8.0, 8.0, 4.0,
            0.0);
  double cx = x + 32.0;
  p.addText(bar.noteText, t.title, false, Ui::Item::AlignLeft, cx, 14.0, tw + 1.0, 38.0, 15.0);
  cx += tw + 10.0;
  if (bar.noteChord) {
    p.drawCaps(caps, true, cx, 33.0, 1.0);
  }
  if (l.now < bar.noteUntil) {
    l.wakeAt(bar.noteUntil);
  }
}

void layoutHint(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const std::string title = "Your tools are here";
  const std::string body = "What you can use in this stream, in one place.";
  const double tw = p.textWidth(title, 16.0, true);
  const double bw = p.textWidth(body, 14.0, false);
  const double cardW = std::min(l.width - 24.0, std::max(tw, bw) + 32.0);
  const std::vector<std::string> lines = p.wrapText(body, false, 14.0, cardW - 32.0);
  const double cardH = 20.0 * static_cast<double>(lines.size()) + 106.0;
  const double x = (l.width - cardW) / 2.0;
  const double y = l.top - 12.0 - cardH;
  l.top = y;

  p.addRect(t.surface, t.border, x, y, cardW, cardH, 14.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "hint", x, y, cardW, cardH);
  p.addText(title, t.title, true, Ui::Item::AlignLeft, x + 16.0, y + 16.0, cardW - 32.0, 22.0,
            16.0);
  for (size_t k = 0; k < lines.size(); k++) {
    p.addText(lines[k], t.muted, false, Ui::Item::AlignLeft, x + 16.0,
              y + 42.0 + 20.0 * static_cast<double>(k), cardW - 32.0, 20.0, 14.0);
  }
  const std::string button = "Got it";
  const double buttonW = p.buttonWidth(button, ButtonStyle::Primary).width;
  const double bx = x + cardW - 16.0 - buttonW;
  const double by = y + cardH - 52.0;
  p.drawButton(button, ButtonStyle::Primary, false, bx, by);
  p.addTarget(TargetKind::HintButton, 0, std::string(), bx, by, buttonW, 36.0);
}

void layoutToast(BarLayout& l) {
  Bar& bar = l.bar;
  if (bar.toastText.empty()) {
    return;
  }
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const double tw = p.textWidth(bar.toastText, 14.0, false);
  const double dw =
      bar.toastDetail.empty() ? 0.0 : p.textWidth(bar.toastDetail, 13.0, false) + 10.0;
  const double width = std::min(l.width - 24.0, tw + dw + 32.0);
  const double x = (l.width - width) / 2.0;
  const double y = l.top - 10.0 - 40.0;
  l.top = y;

  p.addRect(t.surface, t.border, x, y, width, 40.0, 12.0, 1.0);
  p.addText(bar.toastText, t.title, false, Ui::Item::AlignLeft, x + 16.0, y,
            std::min(tw + 1.0, width - 32.0), 40.0, 14.0);
  p.addText(bar.toastDetail, t.muted, false, Ui::Item::AlignLeft, x + 16.0 + tw + 10.0, y,
            width - tw - 42.0, 40.0, 13.0);
  if (l.now < bar.toastUntil) {
    l.wakeAt(bar.toastUntil);
  }
}

void layoutTooltip(BarLayout& l) {
  Bar& bar = l.bar;
  if (bar.sheetOpen || bar.qualityOpen || bar.moreOpen || !bar.toastText.empty()) {
    return;
  }
  LayoutPass& p = l.pass;
  const Bar::Target* chosen = nullptr;
  for (const Bar::Target& target : bar.targets) {
    if (target.kind != TargetKind::Tool || target.key != "bar") {
      continue;
    }
    if (bar.pointerX >= 0.0 && bar.pointerX >= target.x && bar.pointerX < target.x + target.w &&
        bar.pointerY >= target.y && bar.pointerY < target.y + target.h) {
      chosen = &target;
      break;
    }
    // The focused tile speaks unless the pointer is over another.
    if (p.isFocused(target.kind, target.action, target.key)) {
      chosen = &target;
    }
  }
  if (chosen == nullptr) {
    return;
  }
  const Tile* tile = nullptr;
  for (const Tile& candidate : bar.tiles) {
    if (!candidate.inMore && static_cast<std::int32_t>(candidate.action) == chosen->action) {
      tile = &candidate;
      break;
    }
  }
  if (tile == nullptr || (bar.showLabels && tile->keyText.empty())) {
    return;
  }

  const Theme& t = p.theme;
  const double width = std::min(l.width - 24.0, p.textWidth(tile->tooltip, 13.0, true) + 22.0);
  const double centre = (chosen->x + chosen->w / 2.0) / p.scale;
  double x = centre - width / 2.0;
  if (x < 12.0) {
    x = 12.0;
  } else if (x > l.width - 12.0 - width) {
    x = l.width - 12.0 - width;
  }
  const double y = l.top - 8.0 - 30.0;
  p.addRect(t.surface, t.border, x, y, width, 30.0, 8.0, 1.0);
  p.addText(tile->tooltip, t.title, true, Ui::Item::AlignCentre, x, y, width, 30.0, 13.0);
}

} // namespace Tools
