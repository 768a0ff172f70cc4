#pragma once
// The sections of the bar's layout pass, each appending its items and targets over the earlier
// ones. Sections stacked above the handle or the open bar move the shared top edge up.

#include "uilayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

struct BarLayout {
  LayoutPass& pass;
  Bar& bar;
  const Snapshot& snapshot;
  std::uint64_t now = 0;
  double width = 0.0; // the window in layout units
  double height = 0.0;
  double top = 0.0;  // the top edge of the handle or bar and what is stacked on it
  std::string host;  // the host's name as the texts say it
  Ui::Rect barRect;  // the open bar, in layout units
  Ui::Rect moreRect; // its More tile, in layout units; zero when not laid out

  // Asks for a redraw at `at`, keeping an earlier request.
  void wakeAt(std::uint64_t at);
};

void layoutNote(BarLayout& l);
void layoutHandle(BarLayout& l);
// Takes the tile list into the bar and draws the tiles not kept for the More panel.
void layoutOpenBar(BarLayout& l, std::vector<Tile> list);
void layoutHint(BarLayout& l);
void layoutToast(BarLayout& l);
void layoutTooltip(BarLayout& l);
// Stacked over the open bar.
void layoutMorePanel(BarLayout& l);
void layoutQualityPanel(BarLayout& l);
void layoutKeptPill(BarLayout& l);
// The clip card in the top right corner, apart from the stack.
void layoutClipCard(BarLayout& l);
// The keys sheet over everything, shrunk as a whole to fit a low window.
void layoutKeysSheet(BarLayout& l);

} // namespace Tools
