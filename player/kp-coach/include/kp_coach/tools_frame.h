#pragma once
// The laid-out picture of the tools bar: panels of drawing items, the hit areas the input side
// tests the pointer against, and the two colour themes. Positions and sizes are view points,
// y growing downwards; colours are 0xRRGGBB with a separate opacity.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kp_coach::tools {

// A decoded clip thumbnail, shared between the clip card and every item showing it.
struct Thumb {
  std::vector<std::uint32_t> pixels; // premultiplied 0xAARRGGBB, row after row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace item {

// Soft drop shadow of a rounded rectangle: black, blurred and moved down.
struct Shadow {
  double x = 0, y = 0, w = 0, h = 0, radius = 0, alpha = 0;
  bool operator==(const Shadow&) const = default;
};

struct Fill {
  double x = 0, y = 0, w = 0, h = 0, alpha = 0;
  std::uint32_t colour = 0;
  double radius = 0;
  bool operator==(const Fill&) const = default;
};

// An outline drawn inside the rectangle.
struct Stroke {
  double x = 0, y = 0, w = 0, h = 0, alpha = 0;
  std::uint32_t colour = 0;
  double radius = 0, width = 0;
  bool operator==(const Stroke&) const = default;
};

// Bitmap 2 * glyph + alt of the glyph table, scaled into the rectangle and turned clockwise.
struct Glyph {
  double x = 0, y = 0, w = 0, h = 0, alpha = 0;
  std::uint32_t colour = 0;
  std::uint32_t turns = 0;
  std::uint8_t glyph = 0;
  bool alt = false;
  bool operator==(const Glyph&) const = default;
};

// One line of text: x is its left edge, y its vertical centre.
struct Text {
  std::string text;
  double x = 0, y = 0, size = 0, alpha = 0;
  std::uint32_t colour = 0;
  bool bold = false;
  bool operator==(const Text&) const = default;
};

// A thumbnail cropped to cover the rectangle, with rounded corners.
struct Thumb {
  std::shared_ptr<const tools::Thumb> thumb;
  double x = 0, y = 0, w = 0, h = 0, radius = 0;
  bool operator==(const Thumb& other) const;
};

} // namespace item

// Thumbnails compare by identity, or by equal size and pixels.
inline bool item::Thumb::operator==(const Thumb& other) const {
  if (x != other.x || y != other.y || w != other.w || h != other.h || radius != other.radius) return false;
  if (thumb == other.thumb) return true;
  if (!thumb || !other.thumb) return false;
  return thumb->width == other.thumb->width && thumb->height == other.thumb->height &&
         thumb->pixels == other.thumb->pixels;
}

using Item = std::variant<item::Shadow, item::Fill, item::Stroke, item::Glyph, item::Text, item::Thumb>;

// Panel kinds, listed in the order a frame can hold them.
namespace panel_kind {
inline constexpr std::uint8_t stats_line = 8;
inline constexpr std::uint8_t keys_hint = 6;
inline constexpr std::uint8_t tab = 0;
inline constexpr std::uint8_t first_run = 5;
inline constexpr std::uint8_t bar = 1;
inline constexpr std::uint8_t more = 10;
inline constexpr std::uint8_t tooltip = 4;
inline constexpr std::uint8_t quality = 3;
inline constexpr std::uint8_t kept = 2;
inline constexpr std::uint8_t note = 7;
inline constexpr std::uint8_t clip_card = 9;
inline constexpr std::uint8_t keys_backdrop = 11;
inline constexpr std::uint8_t keys_help = 12;
} // namespace panel_kind

struct Panel {
  std::vector<Item> items; // painted in order
  double x = 0, y = 0, w = 0, h = 0;
  double alpha = 1;
  std::uint8_t kind = 0;
  bool operator==(const Panel&) const = default;
};

// The parts of the clip card a hit can stand for.
enum class ClipButton : std::uint8_t {
  Keep = 0, // the card's close button
  Save = 1,
  Discard = 2,
  Edit = 3,
  Cancel = 4,
  Close = 5, // "OK" and "Done"
  TrimStart = 6,
  TrimEnd = 7,
  Body = 8, // its left edge + 16 and width - 32 are the trim track's
};

// What a hit area stands for. Tile carries the tool in sub, Quality its row in sub and the
// choice's index, Clip its ClipButton in sub.
struct Target {
  enum Tag : std::uint8_t {
    Tab = 0,
    Tile = 1,
    Bar = 2,
    GotIt = 3,
    Card = 4,
    Quality = 5,
    QualityPanel = 6,
    MorePanel = 7,
    KeysClose = 8,
    Volume = 9,
    MoreKeys = 10,
    KeysPanel = 11,
    KeysScrim = 12,
    Clip = 13,
    Kept = 14,
    KeptPill = 15,
    None = 255,
  };
  Tag tag = None;
  std::uint8_t sub = 0;
  std::uint64_t index = 0;
  bool operator==(const Target&) const = default;

  static Target tile(std::uint8_t tool) { return {Tile, tool, 0}; }
  static Target quality(std::uint8_t row, std::uint64_t choice) { return {Quality, row, choice}; }
  static Target clip(ClipButton button) { return {Clip, static_cast<std::uint8_t>(button), 0}; }
};

struct Hit {
  Target target;
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Hit&) const = default;
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct Frame {
  std::vector<Panel> panels; // back to front
  std::vector<Hit> hits;     // front to back: the first hit containing a point is the topmost
  std::uint64_t wake_at = 0; // caller's clock, ms; 0 when nothing changes by itself
  bool animating = false;    // something fades now: redraw soon
  bool operator==(const Frame&) const = default;
};

struct Colour {
  double alpha = 1;
  std::uint32_t rgb = 0;
};

// Colour roles of the tools, by index.
namespace role {
inline constexpr std::size_t surface = 0;
inline constexpr std::size_t edge = 1;
inline constexpr std::size_t active_tint = 3;
inline constexpr std::size_t text = 4;
inline constexpr std::size_t secondary = 5;
inline constexpr std::size_t dimmed = 6;
inline constexpr std::size_t accent = 7;
inline constexpr std::size_t card = 8;
inline constexpr std::size_t button = 9;
inline constexpr std::size_t card_edge = 10;
inline constexpr std::size_t title = 11;
inline constexpr std::size_t body = 12;
inline constexpr std::size_t on_accent = 13;
inline constexpr std::size_t danger = 14;
inline constexpr std::size_t danger_text = 15;
inline constexpr std::size_t on_danger = 16;
inline constexpr std::size_t hover = 17;
inline constexpr std::size_t muted_cap = 19;
inline constexpr std::size_t off_track = 20;
inline constexpr std::size_t scrim = 21;
} // namespace role

struct Theme {
  std::array<Colour, 22> colours{};
  double shadow = 0; // opacity of the cards' shadows
  const Colour& operator[](std::size_t role) const { return colours[role]; }
};

inline constexpr Theme light_theme{
    {{{0.94, 0xFFFFFF}, {1.0, 0xDDDDEF}, {0.12, 0x202232}, {0.12, 0x5548A5}, {1.0, 0x202232},
      {1.0, 0x4D5066},  {0.38, 0x202232}, {1.0, 0x5548A5}, {1.0, 0xFFFFFF}, {1.0, 0xEBEBF5},
      {1.0, 0xDDDDEF},  {1.0, 0x202232}, {1.0, 0x5D6074}, {1.0, 0xFFFFFF}, {1.0, 0xB91C1C},
      {1.0, 0xB42332},  {1.0, 0xFFFFFF}, {0.06, 0x202232}, {0.06, 0x202232}, {0.16, 0x202232},
      {1.0, 0xC9C8E0},  {0.45, 0x06060C}}},
    0.18};

inline constexpr Theme dark_theme{
    {{{0.94, 0x16151F}, {0.08, 0xFFFFFF}, {0.12, 0xFFFFFF}, {0.18, 0xB7B5FF}, {1.0, 0xECEBFF},
      {0.75, 0xECEBFF}, {0.38, 0xECEBFF}, {1.0, 0xB7B5FF}, {1.0, 0x181B2B}, {1.0, 0x22263B},
      {1.0, 0x303650},  {1.0, 0xEEEDF7}, {1.0, 0xB4B7C8}, {1.0, 0x0C0C14}, {1.0, 0xF87171},
      {1.0, 0xFF9B9B},  {1.0, 0x2A0606}, {0.06, 0xFFFFFF}, {0.07, 0xFFFFFF}, {0.14, 0xFFFFFF},
      {1.0, 0x3A3F5C},  {0.62, 0x06060C}}},
    0.45};

// Text measuring for the layout: the width of one line, in view points, at a size in points.
class Measure {
public:
  virtual ~Measure() = default;
  virtual double text_width(const std::string& text, bool bold, double size) = 0;
};

inline const Theme& theme(bool dark) { return dark ? dark_theme : light_theme; }

} // namespace kp_coach::tools
