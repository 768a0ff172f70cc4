#pragma once
// The coach overlay on the window: on every update the view lets the client keep time, works
// out where the video lies in the window, hands the client's scene to a surface, decides when
// it must run again and reports the marks status to the session when it changed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kp_app/session.h"
#include "kp_coach/scene.h"
#include "kp_tools/coach_stream.h"

namespace kestrove_player::coach {

// Draws a scene over the video until the next show. Width and height are the window's inner
// size in device pixels, scale is device pixels per view point, ui scale multiplies the fixed
// decorations. An empty scene or a zero size removes what was shown.
class CoachSurface {
public:
  virtual ~CoachSurface() = default;
  virtual void show(const kp_coach::client::Scene& scene, std::uint32_t width, std::uint32_t height, double scale,
                    double ui_scale) = 0;
};

// Where the video lies in a window of width × height device pixels at this scale, as the
// visible rect and the frame rect in view points (the frame rect reaches beyond the window
// when fill crops the video). An unknown frame size fills the whole window.
kp_coach::client::Layout view_layout(std::uint32_t width, std::uint32_t height, double scale, std::int32_t frame_width,
                                     std::int32_t frame_height, bool fill);

// Milliseconds of the raw uptime clock, which stands still while the machine sleeps.
std::uint64_t raw_uptime_ms();

struct ViewClock {
  std::function<std::uint64_t()> now_ms = raw_uptime_ms;
  std::function<std::chrono::steady_clock::time_point()> instant = [] { return std::chrono::steady_clock::now(); };
};

class CoachView {
public:
  CoachView(std::optional<session::Sender> status, std::shared_ptr<CoachStream> stream,
            std::unique_ptr<CoachSurface> surface, bool reduced_motion, ViewClock clock = {});
  CoachView(const CoachView&) = delete;
  CoachView& operator=(const CoachView&) = delete;

  void update(std::uint32_t width, std::uint32_t height, double scale);
  // Removes the overlay and, under KESTROVE_PLAYER_DEBUG, prints the largest scene seen.
  static void close(std::unique_ptr<CoachView> view);

  // When update must run again; none when nothing is pending.
  std::optional<std::chrono::steady_clock::time_point> next_wake() const { return next_wake_; }

private:
  std::optional<session::Sender> status_;
  std::optional<std::chrono::steady_clock::time_point> next_wake_;
  std::shared_ptr<CoachStream> stream_;
  std::unique_ptr<CoachSurface> surface_;
  std::uint64_t most_inks_ = 0, most_rings_ = 0, most_pointers_ = 0, most_tags_ = 0, most_edge_markers_ = 0;
  std::uint32_t last_revision_ = 0xFFFFFFFF; // so that the first update reports
  bool reduced_motion_;
  ViewClock clock_;
};

} // namespace kestrove_player::coach
