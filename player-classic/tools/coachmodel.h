#pragma once
// The coach marks' shared vocabulary: tools, the video rectangle and the wire's canonical
// coordinates, stroke simplification, name tags, the pacing bucket, the status and scene
// records and the send callbacks. Plain data and pure functions, free of locks and threads.

#include "ui.h"

#include <protocol/tf_extension.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Coach {

enum class Tool : std::int32_t {
  Off = 0,
  Point = 1,
  Draw = 2,
};

// "point", "draw", and "off" for anything else.
const char* toolName(Tool tool);
// Exactly "off", "point" or "draw"; none for any other text.
std::optional<Tool> toolFromName(const std::string& name);

// The rectangle the video takes in the window, in window points.
struct RectF {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
};

// A position in window points.
struct PointF {
  double x = 0.0;
  double y = 0.0;
};

// Canonical coordinates: 0 to 65535 span the video's width and height from its left and top.
struct WirePoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const WirePoint&) const = default;
};

// One entry of the host's roster.
struct Person {
  std::uint8_t id = 0;
  std::uint8_t colour = 0; // palette index, low 3 bits
  std::uint8_t rights = 0; // bit 0 point, 1 draw, 2 sees marks, 3 asked to draw
  std::uint8_t kind = 0;   // 0 host, 1 owner, 2 friend, 3 and above guest
  std::string name;
};

// "host", "owner", "friend" or "guest".
const char* kindName(std::uint8_t kind);
// The 0xRRGGBB palette entry of an index (its low 3 bits).
std::uint32_t paletteColour(std::uint8_t index);

// The client's state for the tools bar, the view and the "marks" status event.
struct Status {
  bool available = false;
  Tool tool = Tool::Off;
  bool canPoint = false;
  bool canDraw = false;
  bool sessionDraws = false;
  bool asksDraw = false;
  bool needsAbsolutePointer = false;
  bool hasOwnMarks = false;
  std::vector<Person> people;
  std::uint8_t myId = 0;
};

// What the view paints for one frame, in window points.
struct Scene {
  struct Stroke {
    std::vector<std::vector<PointF>> lines; // one polyline per run
    double width = 0.0;
    std::uint32_t rgb = 0;
    double alpha = 1.0;
  };
  struct Ring {
    PointF centre;
    double radius = 0.0;
    double width = 0.0;
    std::uint32_t rgb = 0;
    double alpha = 1.0;
  };
  struct Pointer {
    PointF at;
    std::uint32_t rgb = 0;
    double alpha = 1.0;
    bool arrow = true; // false for the host's own desktop pointer, which the video shows
  };
  struct Label {
    PointF at;
    std::string text;
    std::string badge;
    std::uint32_t rgb = 0;
    double alpha = 1.0;
  };
  struct Edge {
    PointF at;
    std::string name;
    std::int32_t side = 0; // 0 left, 1 top, 2 right, 3 bottom
    std::uint32_t rgb = 0;
    double alpha = 1.0;
  };

  std::vector<Stroke> strokes;
  std::vector<Ring> rings;
  std::vector<Pointer> pointers;
  std::vector<Label> labels;
  std::vector<Edge> edges;
  std::vector<Ui::Item> items; // the tools bar's drawing; the client leaves it empty
  bool animating = false;
  std::uint64_t wakeAtMs = 0; // 0: nothing changes by itself
};

// The client's way out; each answers 0 when the message went out, negative when not.
struct Sender {
  std::function<int(std::uint8_t visible, std::uint16_t seq, WirePoint at, std::uint64_t frameUs)>
      pointer;
  std::function<int(const TF_COACH_INK& ink)> ink;
  std::function<int(std::uint8_t flags)> mode;
  std::function<int(std::uint8_t kind)> request;
};

// Window points to wire coordinates; none outside the half-open video rectangle or without a size.
std::optional<WirePoint> toWire(double x, double y, const RectF& video, int videoW, int videoH);
// The centre of the wire cell in window points; the rectangle's origin without a video size.
PointF fromWire(WirePoint point, const RectF& video, int videoW, int videoH);
// The points a polyline keeps within `tolerance` video pixels, in their order.
std::vector<WirePoint> simplify(const std::vector<WirePoint>& points, double tolerance, int videoW,
                                int videoH);
// A name of 17 code points or more shortened to 15 and "…".
std::string tagText(const std::string& name);

// A token bucket over milliseconds of the client clock.
struct Bucket {
  double rate = 0.0;
  double capacity = 0.0;
  double tokens = 0.0;
  std::uint64_t last = 0;

  void reset(double rate, double capacity);
  bool take(std::uint64_t nowMs, double cost);
  unsigned available(std::uint64_t nowMs);

private:
  void refill(std::uint64_t nowMs);
};

} // namespace Coach
