#include "toolsbar_layout.h"

#include <algorithm>
#include <cstdio>

namespace Tools {

namespace {

constexpr std::uint64_t k_ReadyCardShownMs = 12000;
constexpr std::uint64_t k_DoneCardShownMs = 6000;

struct CardButton {
  std::string label;
  ButtonStyle style;
};

struct CardText {
  std::string title;
  std::string second;
  std::vector<CardButton> buttons;
};

CardText cardText(const BarLayout& l) {
  const Bar& bar = l.bar;
  const std::string& host = l.host;
  std::string length = "0:30";
  if (bar.clipDurationMs != 0) {
    // Rounded to the nearest second.
    const std::uint64_t t = static_cast<std::uint64_t>(bar.clipDurationMs) + 500;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(t / 60000),
                  static_cast<unsigned>((t / 1000) % 60));
    length = text;
  }
  const std::string clip = "Clip \u00b7 " + length;
  const CardButton ok{"OK", ButtonStyle::Secondary};
  const CardButton cancel{"Cancel", ButtonStyle::Secondary};
  const CardButton discard{"Discard", ButtonStyle::Plain};
  const CardButton save{"Save", ButtonStyle::Primary};
  const std::string nothingKept = "Nothing was kept.";
  switch (bar.clipPhase) {
  case ClipPhase::Asking:
    return {"Asking " + host + " to allow this clip",
            "Nothing is kept until " + host + " says yes",
            {cancel}};
  case ClipPhase::Preparing:
    return {"Clip \u00b7 getting it ready", "Not saved yet", {cancel}};
  case ClipPhase::Ready:
    if (l.snapshot.editor) {
      return {clip, "Not saved yet", {discard, {"Edit", ButtonStyle::Secondary}, save}};
    }
    return {clip, "Not saved yet", {discard, save}};
  case ClipPhase::Saving:
    return {"Clip \u00b7 saving", "Writing it to your computer", {}};
  case ClipPhase::Saved:
    return {clip,
            "Saved \u00b7 in " + (bar.clipText.empty() ? "Videos \u203a Kestrove" : bar.clipText),
            {{"Done", ButtonStyle::Primary}}};
  case ClipPhase::SaveFailed:
    return {clip,
            "Not saved \u00b7 " + (bar.clipText.empty() ? "try again" : bar.clipText),
            {discard, save}};
  case ClipPhase::Denied:
    return {host + " didn\u2019t allow this clip", nothingKept, {ok}};
  case ClipPhase::TimedOut:
    return {host + " didn\u2019t answer in time", nothingKept, {ok}};
  case ClipPhase::ClipsOff:
    return {"Clips are off on " + host + "\u2019s PC", "", {ok}};
  case ClipPhase::Failed:
    return {"Clip failed", bar.clipText.empty() ? nothingKept : bar.clipText, {ok}};
  case ClipPhase::RewindCleared:
    return {host + " cleared Rewind", nothingKept, {ok}};
  case ClipPhase::Opening:
    return {clip, "Opening in Kestrove\u2026", {}};
  case ClipPhase::Opened:
    return {clip, "Opened in Kestrove", {ok}};
  case ClipPhase::OpensLater:
    return {clip, "Opens in Kestrove when you leave full screen", {ok}};
  case ClipPhase::Idle:
    break;
  }
  return {};
}

// How long the card stays up by itself in its phase; 0 while it waits on something.
std::uint64_t shownFor(ClipPhase phase) {
  if (clipReady(phase)) {
    return k_ReadyCardShownMs;
  }
  if (clipFinished(phase)) {
    return k_DoneCardShownMs;
  }
  return 0;
}

} // namespace

void layoutClipCard(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const Bar& bar = l.bar;
  const CardText text = cardText(l);
  const bool cross = clipReady(bar.clipPhase);
  const double cardW = std::min(l.width - 24.0, 320.0);
  const double tw = cardW - 28.0 - (cross ? 32.0 : 0.0);
  const std::vector<std::string> titleLines = p.wrapText(text.title, true, 15.0, tw);
  const std::vector<std::string> secondLines = p.wrapText(text.second, false, 13.0, tw);
  // The buttons fill rows from the last one, right to left; those that do not fit between the
  // card's edges go to a row above, so that none is pushed out of a narrow card.
  std::vector<int> rowOf(text.buttons.size(), 0);
  int rows = text.buttons.empty() ? 0 : 1;
  {
    double room = cardW - 28.0;
    bool rowEmpty = true;
    for (size_t k = text.buttons.size(); k-- > 0;) {
      const double bw = p.buttonWidth(text.buttons[k].label, text.buttons[k].style).width;
      if (!rowEmpty && bw > room) {
        rows++;
        room = cardW - 28.0;
      }
      rowOf[k] = rows - 1;
      room -= bw + 8.0;
      rowEmpty = false;
    }
  }
  const double cardH = 21.0 * static_cast<double>(titleLines.size()) +
                       18.0 * static_cast<double>(secondLines.size()) + 28.0 +
                       (rows == 0 ? 0.0 : 50.0 + 44.0 * (rows - 1));
  const double x = l.width - 16.0 - cardW;

  p.addRect(t.surface, t.border, x, 16.0, cardW, cardH, 16.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "card", x, 16.0, cardW, cardH);
  for (size_t k = 0; k < titleLines.size(); k++) {
    p.addText(titleLines[k], t.title, true, Ui::Item::AlignLeft, x + 14.0,
              30.0 + 21.0 * static_cast<double>(k), tw, 21.0, 15.0);
  }
  const double secondTop = 30.0 + 21.0 * static_cast<double>(titleLines.size());
  for (size_t k = 0; k < secondLines.size(); k++) {
    p.addText(secondLines[k], t.muted, false, Ui::Item::AlignLeft, x + 14.0,
              secondTop + 18.0 * static_cast<double>(k), tw, 18.0, 13.0);
  }
  if (cross) {
    p.addTarget(TargetKind::CardClose, 0, std::string(), x + cardW - 38.0, 24.0, 30.0, 30.0);
    if (p.isHovered(TargetKind::CardClose, 0, std::string())) {
      p.addRect(t.fill, faded(t.fill, 0.0), x + cardW - 38.0, 24.0, 30.0, 30.0, 8.0, 0.0);
    }
    p.addIcon(Glyph::Cross, t.muted, 0, x + cardW - 31.0, 31.0, 16.0);
  }
  double right = x + cardW - 14.0;
  int row = 0;
  for (size_t k = text.buttons.size(); k-- > 0;) {
    const CardButton& button = text.buttons[k];
    if (rowOf[k] != row) {
      row = rowOf[k];
      right = x + cardW - 14.0;
    }
    const double by = 16.0 + cardH - 50.0 - 44.0 * row;
    const double bw = p.buttonWidth(button.label, button.style).width;
    p.drawButton(button.label, button.style, false, right - bw, by);
    p.addTarget(TargetKind::CardButton, 0, button.label, right - bw, by, bw, 36.0);
    right -= bw + 8.0;
  }

  const std::uint64_t shown = shownFor(bar.clipPhase);
  if (!bar.cardHovered && shown != 0 && l.now < bar.cardAt + shown) {
    l.wakeAt(bar.cardAt + shown);
  }
}

} // namespace Tools
