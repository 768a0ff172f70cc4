#include "toolsbar_layout.h"

#include <algorithm>
#include <cmath>

namespace Tools {

namespace {

constexpr double k_DimAlpha = 0.45;
constexpr double k_LineH = 34.0;

struct KeyRow {
  std::string title;
  std::string second;
  int letter = 0;            // 0: no letter cap
  bool questionMark = false; // the letter cap reads "?"
  int chord = 0;
  bool dim = false;
};

struct NamedCaps {
  const char* title;
  std::vector<std::string> caps;
};

std::vector<KeyRow> keyRows(const Bar& bar, const Snapshot& s) {
  const bool canPoint = s.available && s.canPoint;
  std::vector<KeyRow> rows = {
      {"Show or hide tools", "", KeyEscape, false, 't', false},
      {"Point", "", 'p', false, 'p', !canPoint},
      {"Draw", "", 'd', false, 'd', !(s.available && s.canDraw)},
      {"Clear my marks", "", KeyBackspace, false, KeyBackspace, !canPoint},
      {"Clip", "save the last 30 s as a video", 'c', false, 'c', !s.clips},
      {"Rewind", "watch the last minute again, nothing saved", 'b', false, 'b', true},
  };
  if (s.isOwner) {
    rows.push_back({"Record", "", 'r', false, 'r', true});
  }
  if (bar.missingReason(Action::Mic, s) != "-") {
    rows.push_back({"Mic on or off", "", 'm', false, 'm', s.mic != 1 && s.mic != 2});
  }
  rows.push_back({"Fit or Fill", "", 'v', false, 'v', !s.viewModes});
  rows.push_back({"Full screen", "", 'f', false, 'f', false});
  rows.push_back({"Stats", "", 's', false, 's', false});
  rows.push_back({"Keys", "", 0, true, KeySlash, false});
  rows.push_back(
      {"Mouse and keys back", "", 0, false, 'z', !s.controllerRight && !s.mouseKeysRight});
  rows.push_back({"Leave", "", 0, false, 'q', false});
  return rows;
}

const std::vector<NamedCaps>& controllerRows() {
  static const std::vector<NamedCaps> rows = {
      {"Show or hide tools", {"Back", "LB", "RB", "Y"}},
      {"Move \u00b7 press \u00b7 close", {"\u25c0 \u25b6", "A", "B"}},
  };
  return rows;
}

struct ExtraChord {
  const char* title;
  int key;
};

constexpr ExtraChord k_ExtraChords[] = {
    {"Keyboard to the game", 'k'},     {"Mouse mode", 'a'},         {"Cursor on or off", 'n'},
    {"Keep pointer on picture", 'l'},  {"Type the clipboard", 'i'}, {"Minimize", 'h'},
    {"Leave and close the game", 'e'},
};

std::vector<std::string> letterCaps(const Bar& bar, const KeyRow& row) {
  if (row.questionMark) {
    return {"?"};
  }
  if (row.letter == 0) {
    return {};
  }
  return {bar.keyCap(row.letter)};
}

} // namespace

void layoutKeysSheet(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const Bar& bar = l.bar;
  const Snapshot& s = l.snapshot;
  const double W = l.width;
  const double H = l.height;
  p.addRect(t.scrim, faded(t.scrim, 0.0), 0.0, 0.0, W, H, 0.0, 0.0);

  const double sheetW = std::min(W - 24.0, 800.0);
  const double inner = sheetW - 44.0;
  const bool twoColumns = sheetW >= 620.0;
  const double left = twoColumns ? (inner - 30.0) * 1.5 / 2.5 : inner;
  const double right = twoColumns ? inner - 30.0 - left : inner;

  const std::vector<KeyRow> rows = keyRows(bar, s);
  double chordW = 0.0;
  for (const KeyRow& row : rows) {
    chordW = std::max(chordW, p.capsWidth(bar.chordCaps(row.chord), true));
  }
  const double letterW = std::max(p.textWidth("Tools open", 12.0, true),
                                  p.capsWidth({bar.keyCap(KeyBackspace)}, true));
  const double titleW = left - chordW - 16.0 - letterW - 8.0;

  std::vector<std::vector<std::string>> seconds;
  std::vector<double> heights;
  double keyboardH = 52.0;
  for (const KeyRow& row : rows) {
    seconds.push_back(p.wrapText(row.second, false, 13.0, titleW));
    heights.push_back(
        row.second.empty() ? 34.0 : 32.0 + 18.0 * static_cast<double>(seconds.back().size()));
    keyboardH += heights.back();
  }
  const std::vector<std::string> missing = bar.missingLines(s);
  if (!missing.empty()) {
    keyboardH += 20.0 * static_cast<double>(missing.size()) + 10.0;
  }
  const double extrasH = 34.0 * static_cast<double>(std::size(k_ExtraChords));
  const double controllerH = 72.0 + 34.0 * static_cast<double>(controllerRows().size()) +
                             (bar.sheetMoreKeys ? extrasH : 0.0);
  const double sheetH =
      (twoColumns ? std::max(keyboardH, controllerH) : keyboardH + controllerH + 14.0) + 86.0;

  // The whole sheet shrinks to fit a low window. A window too low for any of it keeps only
  // the scrim: a click on it or Escape still closes the sheet.
  const double k = std::min((H - 24.0) / sheetH, 1.0);
  if (!(k > 0.0)) {
    return;
  }
  const double passScale = p.scale;
  p.scale = passScale * k;
  const double x = (W / k - sheetW) / 2.0;
  const double y = std::max(12.0 / k, (H / k - sheetH) / 2.0);

  p.addRect(t.raised, t.line, x, y, sheetW, sheetH, 18.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, std::string(), x, y, sheetW, sheetH);
  p.addText("Keys", t.title, true, Ui::Item::AlignLeft, x + 22.0, y + 18.0, 200.0, 30.0, 18.0);
  const double bx = x + sheetW - 52.0;
  const double by = y + 15.0;
  p.addIcon(Glyph::Cross, t.muted, 0, bx + 8.0, by + 8.0, 20.0);
  p.addTarget(TargetKind::SheetClose, 0, std::string(), bx, by, 36.0, 36.0);
  if (p.isFocused(TargetKind::SheetClose, 0, std::string())) {
    p.addRing(bx, by, 36.0, 36.0, 10.0);
  }

  const double lx = x + 22.0;
  const double colR = lx + left;
  const double letterEnd = colR - chordW - 16.0;
  p.addText("KEYBOARD \u00b7 ONE LETTER PER TOOL", t.muted, true, Ui::Item::AlignLeft, lx, y + 64.0,
            left, 20.0, 12.0);
  p.addText("Tool", t.muted, true, Ui::Item::AlignLeft, lx, y + 92.0, 100.0, 18.0, 12.0);
  p.addText("Tools open", t.muted, true, Ui::Item::AlignRight, letterEnd - letterW, y + 92.0,
            letterW, 18.0, 12.0);
  p.addText("Any time", t.muted, true, Ui::Item::AlignRight, colR - chordW, y + 92.0, chordW, 18.0,
            12.0);

  double ry = y + 116.0;
  for (size_t i = 0; i < rows.size(); i++) {
    const KeyRow& row = rows[i];
    const double h = heights[i];
    const double a = row.dim ? k_DimAlpha : 1.0;
    if (row.second.empty()) {
      p.addText(row.title, faded(t.title, a), false, Ui::Item::AlignLeft, lx, ry, titleW, 34.0,
                15.0);
    } else {
      p.addText(row.title, faded(t.title, a), false, Ui::Item::AlignLeft, lx, ry + 4.0, titleW,
                22.0, 15.0);
    }
    for (size_t j = 0; j < seconds[i].size(); j++) {
      p.addText(seconds[i][j], faded(t.muted, a), false, Ui::Item::AlignLeft, lx,
                ry + 26.0 + 18.0 * static_cast<double>(j), titleW, 18.0, 13.0);
    }
    const std::vector<std::string> letter = letterCaps(bar, row);
    if (!letter.empty()) {
      p.drawCaps(letter, true, letterEnd - p.capsWidth(letter, true), ry + h / 2.0, a);
    }
    const std::vector<std::string> chord = bar.chordCaps(row.chord);
    p.drawCaps(chord, true, colR - p.capsWidth(chord, true), ry + h / 2.0, a);
    ry += h;
  }
  if (!missing.empty()) {
    ry += 10.0;
    for (const std::string& line : missing) {
      p.addText(line, t.muted, false, Ui::Item::AlignLeft, lx, ry, left, 20.0, 13.0);
      ry += 20.0;
    }
  }

  const double cx = twoColumns ? colR + 30.0 : lx;
  const double cy = twoColumns ? y + 64.0 : ry + 14.0;
  p.addText("CONTROLLER", t.muted, true, Ui::Item::AlignLeft, cx, cy, right, 20.0, 12.0);
  double rowY = cy + 28.0;
  for (const NamedCaps& row : controllerRows()) {
    const double capsW = p.capsWidth(row.caps, true);
    p.addText(row.title, t.title, false, Ui::Item::AlignLeft, cx, rowY, right - capsW - 8.0,
              k_LineH, 15.0);
    p.drawCaps(row.caps, true, cx + right - capsW, rowY + 17.0, 1.0);
    rowY += k_LineH;
  }
  p.addRect(t.divider, faded(t.divider, 0.0), cx, rowY + 4.0, right, 1.0, 0.0, 0.0);
  const double my = rowY + 10.0;
  const double moreW = p.textWidth("More keys", 13.0, true);
  p.addIcon(Glyph::Chevron, t.muted, bar.sheetMoreKeys ? 1 : 0, cx, my + 10.0, 14.0);
  p.addText("More keys", t.muted, true, Ui::Item::AlignLeft, cx + 20.0, my, right - 20.0, k_LineH,
            13.0);
  p.addTarget(TargetKind::SheetMoreKeys, 0, std::string(), cx, my, moreW + 26.0, k_LineH);
  if (p.isFocused(TargetKind::SheetMoreKeys, 0, std::string())) {
    p.addRing(cx - 4.0, my + 2.0, moreW + 32.0, 30.0, 6.0);
  }
  if (bar.sheetMoreKeys) {
    double ey = my;
    for (const ExtraChord& extra : k_ExtraChords) {
      ey += k_LineH;
      const std::vector<std::string> chord = bar.chordCaps(extra.key);
      const double capsW = p.capsWidth(chord, true);
      p.addText(extra.title, t.title, false, Ui::Item::AlignLeft, cx, ey, right - capsW - 8.0,
                k_LineH, 15.0);
      p.drawCaps(chord, true, cx + right - capsW, ey + 17.0, 1.0);
    }
  }
  p.scale = passScale;
}

} // namespace Tools
