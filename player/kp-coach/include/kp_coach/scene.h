#pragma once
// What the coach overlay draws over the video at one moment: every ink, ping ring, pointer,
// name tag and edge marker laid out in view points (origin top left, y down) with its colour
// (0xRRGGBB, sRGB) and opacity. The coach client builds it; the surfaces only paint it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kp_coach::client {

// A point normalised over the whole video frame: 0 to 65535 in each direction.
struct WirePoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const WirePoint&, const WirePoint&) = default;
};

struct PointF {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

// Where video shows in the window, and where the whole video frame lies; the frame extends
// beyond the visible rect when the view zooms to fill.
struct Layout {
  RectF visible;
  RectF frame;
};

struct Ink {
  std::vector<std::vector<PointF>> parts; // each has at least one point; a single point is a dot
  double width = 0;
  double alpha = 1;
  std::uint32_t colour = 0;
};

struct Ring {
  double x = 0;
  double y = 0;
  double alpha = 1;
  std::uint32_t colour = 0;
  double radius = 0;
  double width = 0;
};

struct Pointer {
  double x = 0; // the tip
  double y = 0;
  double alpha = 1;
  std::uint32_t colour = 0;
  std::uint8_t participant = 0;
  bool visible = true; // false for the host's cursor: no arrow, the tag still shows
};

struct Tag {
  std::string name;   // never empty
  std::string detail; // "host" for the host, else empty
  double x = 0;       // top left corner
  double y = 0;
  double alpha = 1;
  std::uint32_t colour = 0;
  std::uint8_t participant = 0;
};

namespace side {
inline constexpr std::uint32_t left = 0;
inline constexpr std::uint32_t top = 1;
inline constexpr std::uint32_t right = 2;
inline constexpr std::uint32_t bottom = 3;
} // namespace side

struct EdgeMarker {
  std::string name; // possibly empty
  double x = 0;     // a point in the visible rect's edge zone
  double y = 0;
  double alpha = 1;
  std::uint32_t colour = 0;
  std::uint32_t side = side::left;
  std::uint8_t participant = 0;
};

struct Scene {
  std::vector<Ink> inks;
  std::vector<Ring> rings;
  std::vector<Pointer> pointers;
  std::vector<Tag> tags;
  std::vector<EdgeMarker> edge_markers;
  std::uint64_t next_change_ms = 0; // the earliest future time something starts to fade, 0 for none
  bool animating = false;           // something fades or a ring runs now
};

inline constexpr std::array<std::uint32_t, 8> palette{0xB7B5FF, 0x7CC4FF, 0x5FD4C4, 0xF2C66D,
                                                      0xF39AD1, 0xB5E07A, 0xF4A57E, 0xC3C8DE};

// Stroke widths in pixels of a picture 1080 pixels high, by style AND 3.
inline constexpr std::array<double, 4> width_classes{3, 5, 9, 9};

// The text of a name tag: names longer than 16 characters are cut to 15 and an ellipsis.
std::string tag_text(std::string_view name);

} // namespace kp_coach::client
