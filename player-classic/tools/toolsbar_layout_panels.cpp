#include "toolsbar_layout.h"
#include "toolsbar_quality.h"

#include <algorithm>
#include <cctype>

#include <utf8/utf8.h>

namespace Tools {

namespace {

constexpr double k_RowH = 40.0;
constexpr Ui::Color k_White{0xFFFFFF, 1.0};
constexpr Ui::Color k_AvatarInk{0x0C0C14, 1.0};

bool dividerBefore(const Tile* previous, const Tile& row) {
  if (previous == nullptr || row.section == previous->section) {
    return false;
  }
  return row.section == 1 || row.section == 2 || (row.section == 3 && previous->section == 0);
}

bool headerBefore(const Tile* previous, const Tile& row) {
  return row.section == 2 && (previous == nullptr || previous->section != 2);
}

// The avatar's letter: "Y" for the user, else the name's first character, ASCII upper-cased.
std::string avatarLetter(const Coach::Person& person, std::uint8_t myId) {
  if (person.id == myId) {
    return "Y";
  }
  if (person.name.empty()) {
    return "?";
  }
  const auto lead = static_cast<unsigned char>(person.name[0]);
  if (lead < 0x80) {
    return std::string(1, static_cast<char>(std::toupper(lead)));
  }
  // A whole character, so that the painter never gets half of one or what is not text.
  const auto first = utf8::decode(person.name);
  return first.valid ? person.name.substr(0, first.length) : "?";
}

void drawSoundRow(BarLayout& l, const Tile& tile, double rx, double rw, double cy) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const double my = cy + k_RowH / 2.0;
  const double volume = l.snapshot.volume;
  const double v = volume >= 0.0 ? std::min(volume, 1.0) : 0.0; // also 0 for NaN
  p.addIcon(tile.icon, t.textSoft, 0, rx + 8.0, my - 10.0, 20.0);
  p.addText(tile.label, t.title, false, Ui::Item::AlignLeft, rx + 40.0, cy, 70.0, k_RowH, 14.0);
  const double sx = rx + 40.0 + std::max(p.textWidth(tile.label, 14.0, false) + 14.0, 56.0);
  const double tw = rx + rw - 10.0 - sx;
  const Ui::Color none = faded(t.fill, 0.0);
  p.addRect(t.fill, none, sx, my - 2.0, tw, 4.0, 2.0, 0.0);
  p.addRect(t.accent, none, sx, my - 2.0, v * tw, 4.0, 2.0, 0.0);
  p.addRect(t.accent, none, sx + v * tw - 8.0, my - 8.0, 16.0, 16.0, 8.0, 0.0);
  p.addTarget(TargetKind::SoundSlider, 0, std::string(), sx - 8.0, cy, tw + 16.0, k_RowH);
  if (p.isFocused(TargetKind::SoundSlider, 0, std::string())) {
    p.addRing(sx + v * tw - 11.0, my - 11.0, 22.0, 22.0, 11.0);
  }
}

void drawToolRow(BarLayout& l, const Tile& tile, double rx, double rw, double cy) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const auto action = static_cast<std::int32_t>(tile.action);
  const double my = cy + k_RowH / 2.0;
  p.addTarget(TargetKind::Tool, action, "more", rx, cy, rw, k_RowH);
  if (p.isHovered(TargetKind::Tool, action, "more")) {
    p.addRect(t.hover, faded(t.hover, 0.0), rx, cy, rw, k_RowH, 10.0, 0.0);
  }
  p.addIcon(tile.icon, t.textSoft, 0, rx + 8.0, my - 10.0, 20.0);
  p.addText(tile.label, t.title, false, Ui::Item::AlignLeft, rx + 40.0, cy, rw - 130.0, k_RowH,
            14.0);
  double re = rx + rw - 10.0;
  if (tile.toggle) {
    if (tile.on) {
      p.addRect(t.accent, faded(t.line, 0.0), re - 36.0, my - 11.0, 36.0, 22.0, 11.0, 1.0);
      p.addRect(k_White, faded(t.line, 0.0), re - 19.0, my - 8.0, 16.0, 16.0, 8.0, 0.0);
    } else {
      p.addRect(t.fill, t.line, re - 36.0, my - 11.0, 36.0, 22.0, 11.0, 1.0);
      p.addRect(t.muted, faded(t.line, 0.0), re - 33.0, my - 8.0, 16.0, 16.0, 8.0, 0.0);
    }
  } else {
    if (!tile.keyText.empty()) {
      const double w = p.capWidth(tile.keyText, true);
      p.drawCaps({tile.keyText}, true, re - w, my, 1.0);
      re -= 8.0 + w;
    }
    p.addText(tile.value, t.muted, false, Ui::Item::AlignRight, re - 70.0, cy, 70.0, k_RowH, 13.0);
  }
  if (p.isFocused(TargetKind::Tool, action, "more")) {
    p.addRing(rx, cy, rw, k_RowH, 10.0);
  }
}

// The people who see the marks: the host and those it lets see them. None when the user would be
// the only one: the entry would name nobody else.
std::vector<const Coach::Person*> seeingMarks(const Snapshot& s) {
  std::vector<const Coach::Person*> seeing;
  bool others = false;
  for (const Coach::Person& person : s.people) {
    if ((person.rights & 0x04) != 0 || person.kind == 0) {
      seeing.push_back(&person);
      others = others || person.id != s.myId;
    }
  }
  if (!others) {
    seeing.clear();
  }
  return seeing;
}

void drawPeople(BarLayout& l, const std::vector<const Coach::Person*>& seeing, double x,
                double panelW, double cy) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const Snapshot& s = l.snapshot;
  double ax = x + 14.0;
  for (const Coach::Person* entry : seeing) {
    const Coach::Person& person = *entry;
    if (ax > x + 78.0) {
      break;
    }
    const Ui::Color colour{Coach::paletteColour(person.colour & 7), 1.0};
    p.addRect(colour, t.surface, ax, cy + 6.0, 20.0, 20.0, 10.0, 1.5);
    p.addText(avatarLetter(person, s.myId), k_AvatarInk, true, Ui::Item::AlignCentre, ax, cy + 6.0,
              20.0, 20.0, 10.0);
    ax += 14.0;
  }
  std::string names;
  for (const Coach::Person* person : seeing) {
    names += (names.empty() ? "" : ", ") + (person->id == s.myId ? "You" : person->name);
  }
  p.addText("Seeing marks \u00b7 " + names, t.muted, false, Ui::Item::AlignLeft, ax + 12.0, cy,
            x + panelW - 14.0 - (ax + 12.0), 32.0, 12.0);
}

} // namespace

void layoutMorePanel(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const Snapshot& s = l.snapshot;
  std::vector<const Tile*> rows;
  for (const Tile& tile : l.bar.tiles) {
    if (tile.inMore) {
      rows.push_back(&tile);
    }
  }
  const std::vector<const Coach::Person*> seeing = seeingMarks(s);
  const bool peopleShown = s.available && s.tool != Coach::Tool::Off && !seeing.empty();
  const double panelW = std::min(l.width - 24.0, 320.0);
  std::vector<std::string> reasons;
  for (const std::string& line : l.bar.missingLines(s)) {
    for (std::string& part : p.wrapText(line, false, 13.0, panelW - 28.0)) {
      reasons.push_back(std::move(part));
    }
  }

  double height = 8.0;
  const Tile* previous = nullptr;
  for (const Tile* row : rows) {
    height += (dividerBefore(previous, *row) ? 9.0 : 0.0) +
              (headerBefore(previous, *row) ? 26.0 : 0.0) + k_RowH;
    previous = row;
  }
  height += peopleShown ? 30.0 : 0.0;
  height += reasons.empty() ? 0.0 : 35.0 + 19.0 * static_cast<double>(reasons.size());
  const double panelH = height + 8.0;

  double x = l.barRect.x + l.barRect.w / 2.0 - panelW / 2.0;
  x = x < 12.0 ? 12.0 : std::min(x, std::max(l.width - 12.0 - panelW, 12.0));
  // In a window too low for it the panel stays inside the window, over the bar if it must.
  const double y = std::max(l.top - 10.0 - panelH, 12.0);
  l.top = y;

  p.addRect(t.surface, t.border, x, y, panelW, panelH, 14.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "more-panel", x, y, panelW, panelH);
  double cy = y + 8.0;
  const double rx = x + 6.0;
  const double rw = panelW - 12.0;
  previous = nullptr;
  for (const Tile* row : rows) {
    if (dividerBefore(previous, *row)) {
      cy = p.drawDivider(x, panelW, cy);
    }
    if (headerBefore(previous, *row)) {
      p.addText("MY CONTROLS", t.muted, true, Ui::Item::AlignLeft, x + 14.0, cy + 4.0,
                panelW - 28.0, 20.0, 11.0);
      cy += 26.0;
    }
    if (row->action == Action::Sound) {
      drawSoundRow(l, *row, rx, rw, cy);
    } else {
      drawToolRow(l, *row, rx, rw, cy);
    }
    cy += k_RowH;
    previous = row;
  }
  if (peopleShown) {
    drawPeople(l, seeing, x, panelW, cy);
    cy += 30.0;
  }
  if (!reasons.empty()) {
    cy = p.drawDivider(x, panelW, cy);
    p.addText("NOT IN THIS STREAM", t.muted, true, Ui::Item::AlignLeft, x + 14.0, cy + 4.0,
              panelW - 28.0, 20.0, 11.0);
    cy += 26.0;
    for (const std::string& line : reasons) {
      p.addText(line, t.muted, false, Ui::Item::AlignLeft, x + 14.0, cy, panelW - 28.0, 19.0, 13.0);
      cy += 19.0;
    }
  }
}

void layoutQualityPanel(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const Snapshot& s = l.snapshot;
  const double width = std::min(l.width - 24.0, 440.0);
  const double x = (l.width - width) / 2.0;
  const double y = l.top - 10.0 - 256.0;
  l.top = y;

  p.addRect(t.surface, t.border, x, y, width, 256.0, 14.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "quality", x, y, width, 256.0);
  const double ix = x + 14.0;
  const double iw = width - 28.0;
  double ry = y + 14.0;
  const auto& rows = qualityRows();
  for (size_t r = 0; r < rows.size(); r++) {
    const QualityRow& row = rows[r];
    const int current = r == 0 ? s.height : r == 1 ? s.fps : s.bandwidthKbps;
    p.addText(row.title, t.muted, true, Ui::Item::AlignLeft, ix, ry, iw, 18.0, 12.0);
    p.addRect(t.fill, faded(t.fill, 0.0), ix, ry + 24.0, iw, 34.0, 10.0, 0.0);
    const double ow = (iw - 4.0) / static_cast<double>(row.count);
    for (int k = 0; k < row.count; k++) {
      const QualityChoice& choice = row.choices[static_cast<size_t>(k)];
      const auto action = static_cast<std::int32_t>(r * 8) + k;
      const double ox = ix + 2.0 + k * ow;
      p.addTarget(TargetKind::QualityOption, action, std::string(), ox, ry + 24.0, ow, 34.0);
      const bool selected = choice.value == current;
      if (selected) {
        p.addRect(t.accent, faded(t.accent, 0.0), ox, ry + 26.0, ow, 30.0, 8.0, 0.0);
      } else if (p.isHovered(TargetKind::QualityOption, action, std::string())) {
        p.addRect(t.hover, faded(t.hover, 0.0), ox, ry + 26.0, ow, 30.0, 8.0, 0.0);
      }
      p.addText(choice.label, selected ? t.onAccent : t.textSoft, true, Ui::Item::AlignCentre, ox,
                ry + 24.0, ow, 34.0, 12.0);
      if (p.isFocused(TargetKind::QualityOption, action, std::string())) {
        p.addRing(ox, ry + 26.0, ow, 30.0, 8.0);
      }
    }
    ry += 70.0;
  }
  p.addText(s.qualityLine, t.muted, false, Ui::Item::AlignLeft, ix, ry, iw, 18.0, 12.0);
}

void layoutKeptPill(BarLayout& l) {
  LayoutPass& p = l.pass;
  const Theme& t = p.theme;
  const std::string text = "1 clip kept until you leave";
  const std::string review = "Review";
  const double bw = p.buttonWidth(review, ButtonStyle::Secondary).width;
  const double tw = p.textWidth(text, 14.0, false);
  const double width = std::min(l.width - 24.0, bw + tw + 60.0);
  const double x = (l.width - width) / 2.0;
  const double y = l.top - 10.0 - 46.0;
  l.top = y;

  p.addRect(t.surface, t.border, x, y, width, 46.0, 14.0, 1.0);
  p.addTarget(TargetKind::Surface, 0, "kept", x, y, width, 46.0);
  p.addIcon(Glyph::ClipMark, t.accent, 0, x + 14.0, y + 14.0, 18.0);
  p.addText(text, t.title, false, Ui::Item::AlignLeft, x + 42.0, y, width - 58.0 - bw, 46.0, 14.0);
  const double bx = x + width - 6.0 - bw;
  p.drawButton(review, ButtonStyle::Secondary, p.isFocused(TargetKind::Review, 0, std::string()),
               bx, y + 5.0);
  p.addTarget(TargetKind::Review, 0, std::string(), bx, y + 5.0, bw, 36.0);
}

} // namespace Tools
