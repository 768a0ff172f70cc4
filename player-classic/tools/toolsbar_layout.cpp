#include "toolsbar_layout.h"
#include "uitheme.h"

#include <algorithm>

namespace Tools {

void BarLayout::wakeAt(std::uint64_t at) {
  if (at != 0 && (pass.out.wakeAtMs == 0 || at < pass.out.wakeAtMs)) {
    pass.out.wakeAtMs = at;
  }
}

Layout Bar::layout(const Ui::Rect& area_, double scale_, const Ui::Measure& measure, bool light,
                   std::uint64_t nowMs) {
  Layout out;
  // The focus indexes the targets of the last pass, so it is read before they go.
  const std::vector<Target> lastFocusables = focusables();
  targets.clear();
  tiles.clear();
  tileRects.clear();
  area = area_;
  scale = scale_ > 0.0 ? scale_ : 1.0;
  LayoutPass pass(out, *this, scale, measure, theme(light), lastFocusables);
  if (!running || !(area.w > 0.0) || !(area.h > 0.0)) {
    return out;
  }

  const Snapshot facts = snapshot();
  sync(facts, nowMs);
  BarLayout l{.pass = pass,
              .bar = *this,
              .snapshot = facts,
              .now = nowMs,
              .width = area.w / scale,
              .height = area.h / scale,
              .top = 0.0,
              .host = facts.hostName.empty() ? "the host" : facts.hostName,
              .barRect = Ui::Rect{},
              .moreRect = Ui::Rect{}};

  layoutNote(l);
  std::vector<Tile> list = buildTools(facts);
  if (open) {
    layoutOpenBar(l, std::move(list));
  } else {
    layoutHandle(l);
    if (showHint) {
      layoutHint(l);
    }
  }
  if (open) {
    if (moreOpen && l.moreRect.w > 0.0) {
      layoutMorePanel(l);
    }
    if (qualityOpen) {
      layoutQualityPanel(l);
    } else if (!moreOpen && !cardShown && clipKept) {
      layoutKeptPill(l);
    }
  }
  layoutToast(l);
  if (open) {
    layoutTooltip(l);
  }
  if (cardShown && clipPhase != ClipPhase::Idle) {
    layoutClipCard(l);
  }
  if (sheetOpen) {
    layoutKeysSheet(l);
  }
  keepFocusOn(lastFocusables);
  return out;
}

void Bar::keepFocusOn(const std::vector<Target>& lastFocusables) {
  // A tile that comes or goes (Clip, once the host allows clips) moves the others along the
  // list: the focus stays on the target it was on, or on the nearest place when that is gone.
  if (focus < 0 || focus >= static_cast<int>(lastFocusables.size())) {
    return;
  }
  const Target& was = lastFocusables[static_cast<size_t>(focus)];
  const std::vector<Target> now = focusables();
  for (size_t i = 0; i < now.size(); i++) {
    if (now[i].kind == was.kind && now[i].action == was.action && now[i].key == was.key) {
      focus = static_cast<std::int32_t>(i);
      return;
    }
  }
  focus = now.empty() ? -1 : std::min(focus, static_cast<std::int32_t>(now.size()) - 1);
}

} // namespace Tools
