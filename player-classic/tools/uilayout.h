#pragma once
// What every section of the tools' layout shares: the pass's context, which appends items and
// hit targets already multiplied by the current scale, measures text, wraps it, and draws key
// caps, buttons, dividers and focus rings the same way everywhere. It paints nothing.

#include "toolsbar.h"
#include "ui.h"

#include <optional>
#include <string>
#include <vector>

namespace Tools {

// The kinds of hit target the layout writes and the bar's input acts on.
namespace TargetKind {
constexpr std::uint8_t Surface = 0;
constexpr std::uint8_t Handle = 1;
constexpr std::uint8_t Tool = 2;
constexpr std::uint8_t HintButton = 3;
constexpr std::uint8_t SheetClose = 4;
constexpr std::uint8_t SheetMoreKeys = 7;
constexpr std::uint8_t QualityOption = 8;
constexpr std::uint8_t CardButton = 9;
constexpr std::uint8_t CardClose = 10;
constexpr std::uint8_t Review = 11;
constexpr std::uint8_t SoundSlider = 12;
} // namespace TargetKind

// Glyph numbers the layout draws by itself.
namespace Glyph {
constexpr std::int32_t Cross = 3;
constexpr std::int32_t Chevron = 4;
constexpr std::int32_t ToolsMark = 5;
constexpr std::int32_t ClipMark = 6;
constexpr std::int32_t MutedMic = 10;
constexpr std::int32_t ControlKey = 27;
constexpr std::int32_t OptionKey = 28;
constexpr std::int32_t ShiftKey = 29;
constexpr std::int32_t BackspaceKey = 30;
} // namespace Glyph

enum class ButtonStyle : int {
  Primary = 0,
  Secondary = 1,
  Plain = 2,
};

struct ButtonSize {
  double width = 0.0;
  double pad = 0.0;
};

// The glyph of a modifier or Backspace sign, or -1 for a cap written as text.
std::int32_t capGlyph(const std::string& cap);
// The glyph a tile shows while it is on.
std::int32_t filledGlyph(std::int32_t glyph);
// The colour with its alpha multiplied.
Ui::Color faded(Ui::Color color, double alpha);

class LayoutPass {
public:
  // Copies the entry of `focusables` that has the keyboard focus, if any.
  LayoutPass(Layout& out, Bar& bar, double scale, const Ui::Measure& measure, const Theme& theme,
             const std::vector<Bar::Target>& focusables);

  Layout& out;
  Bar& bar;
  double scale; // layout units to item units; the keys sheet shrinks it for its own items
  const Ui::Measure& measure;
  const Theme& theme;

  void addRect(Ui::Color color, Ui::Color stroke, double x, double y, double w, double h,
               double radius, double strokeWidth);
  void addIcon(std::int32_t glyph, Ui::Color color, std::int32_t style, double x, double y,
               double size);
  void addText(const std::string& text, Ui::Color color, bool bold, std::uint8_t align, double x,
               double y, double w, double h, double size);
  void addTarget(std::uint8_t kind, std::int32_t action, const std::string& key, double x, double y,
                 double w, double h);
  // An outline-only ring in the accent colour.
  void addRing(double x, double y, double w, double h, double radius);

  // One line's width in layout units.
  double textWidth(const std::string& text, double size, bool bold) const;
  std::vector<std::string> wrapText(const std::string& text, bool bold, double size,
                                    double maxWidth) const;

  double capWidth(const std::string& cap, bool large) const;
  double capsWidth(const std::vector<std::string>& caps, bool large) const;
  // Returns the x of the row's right end.
  double drawCaps(const std::vector<std::string>& caps, bool large, double x, double centreY,
                  double alpha);

  ButtonSize buttonWidth(const std::string& label, ButtonStyle style) const;
  void drawButton(const std::string& label, ButtonStyle style, bool focused, double x, double y);
  // Returns the y below the divider.
  double drawDivider(double panelX, double panelW, double y);

  // The topmost target under the pointer is this one.
  bool isHovered(std::uint8_t kind, std::int32_t action, const std::string& key) const;
  // The keyboard focus was on this target when the pass began.
  bool isFocused(std::uint8_t kind, std::int32_t action, const std::string& key) const;

private:
  std::optional<Bar::Target> focused_;
};

} // namespace Tools
