#pragma once
// The in-stream tools' drawing records: what one layout pass hands to the painters (a flat
// list of items in paint order) and the colour set it paints with. Coordinates are already
// multiplied by the pass's scale; the painters scale them once more for the display.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Ui {

// A rectangle in the units the pointer uses.
struct Rect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool operator==(const Rect&) const = default;
};

// 0xRRGGBB with its opacity from 0 to 1.
struct Color {
  std::uint32_t rgb = 0x000000;
  double alpha = 1.0;
  bool operator==(const Color&) const = default;
};

// One drawable. A rectangle is filled when its colour's alpha is above 0 and outlined when
// both its stroke alpha and strokeWidth are above 0; an icon is square; the painter centres a
// text vertically in its box.
struct Item {
  enum class Kind : std::uint8_t {
    Rectangle = 0,
    Icon = 1,
    Text = 2,
  };
  enum Align : std::uint8_t {
    AlignLeft = 0,
    AlignCentre = 1,
    AlignRight = 2,
  };

  Kind kind = Kind::Rectangle;
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  Color color;         // fill of a rectangle, tint of an icon, colour of a text
  double radius = 0.0; // corner radius of a rectangle
  Color stroke;        // outline of a rectangle
  double strokeWidth = 0.0;
  std::int32_t icon = 0;      // glyph number, 0 to 48
  std::int32_t iconStyle = 0; // only the two low bits matter
  std::string text;
  double textSize = 0.0;
  std::uint8_t bold = 0;
  std::uint8_t mono = 0; // the monospaced face at the same size and weight
  std::uint8_t align = AlignLeft;
  bool operator==(const Item&) const = default;
};

// The caller's text measurer: the width of one line of text at a size, semibold when `bold`,
// in the monospaced face when `mono`, as its painter will draw it.
using Measure = std::function<double(const std::string& text, double size, bool bold, bool mono)>;

} // namespace Ui

namespace Tools {

// The colours of one appearance, by the role they play.
struct Theme {
  Ui::Color surface;  // background of the bar, handle, pills, panels and card
  Ui::Color border;   // outline of those backgrounds and of a flashing tile
  Ui::Color divider;  // divider lines
  Ui::Color onTint;   // background of a tile that is on
  Ui::Color text;     // handle, hovered or on tile label, large key-cap text
  Ui::Color textSoft; // idle tiles, more-panel icons, small key caps, quality options
  Ui::Color accent;   // primary button, on tile icon, focus rings, selection, slider fill
  Ui::Color raised;   // hovered handle, keys sheet background
  Ui::Color fill;     // secondary button, large key cap, segments, tracks
  Ui::Color line;     // large key-cap outline, switch outline when off, keys sheet outline
  Ui::Color title;    // titles and main texts, secondary and plain button labels
  Ui::Color muted;    // second lines, section headers, values, close crosses
  Ui::Color onAccent; // label over accent
  Ui::Color danger;   // armed Leave tile, crossed tile icon, muted-microphone mark
  Ui::Color leave;    // Leave tile icon and label
  Ui::Color onDanger; // Leave tile icon and label while armed
  Ui::Color hover;    // hovered or flashing tile, hovered rows and choices
  Ui::Color capLine;  // small key-cap outline
  Ui::Color scrim;    // dimming behind the keys sheet
  Ui::Color live;     // the dot of a note pill that shows the tools chord
};

// What one layout pass returns.
struct Layout {
  std::vector<Ui::Item> items; // in paint order
  bool animating = false;      // something moves: draw again soon
  std::uint64_t wakeAtMs = 0;  // when the picture next changes by itself; 0 for never
};

} // namespace Tools
