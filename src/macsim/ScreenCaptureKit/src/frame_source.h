#pragma once
// Where a stream's pictures come from: an X monitor (MIT-SHM, with windows left out
// composed away), one X window alone (XComposite), or the built-in synthetic display.

#include <cstdint>
#include <memory>
#include <vector>

namespace macsim::sck {

// A BGRA picture owned by the source, valid until its next grab.
struct bgra_view_t {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

enum class grab_e {
  frame,  // a new picture
  idle,   // nothing new to show: a still picture, or a window that is not viewable
  failed, // the content is gone; the stream ends with an error
};

class frame_source_t {
public:
  virtual ~frame_source_t() = default;
  virtual grab_e grab(bgra_view_t& out, bool draw_cursor) = 0;
  // The next grab gives a picture even when nothing changed.
  virtual void invalidate() {}
  // Top-level client windows to leave out of display frames (ignored by window sources).
  virtual void set_excluded(std::vector<std::uint32_t> /*windows*/) {}
};

// A display: the X monitor with that output id when an X server is reachable, else the
// synthetic display when the id is the built-in one. Null when neither fits.
std::unique_ptr<frame_source_t> make_display_source(std::uint32_t display_id);
// One window alone (X only). Null when it does not exist.
std::unique_ptr<frame_source_t> make_window_source(std::uint32_t window_id);

// The built-in display's id and size, used when no X server can be reached.
inline constexpr std::uint32_t synthetic_display_id = 1;
inline constexpr int synthetic_width = 1920;
inline constexpr int synthetic_height = 1080;

// Draws the pointer (straight-alpha ARGB as XFixes gives it, premultiplied) onto a BGRA
// picture at (x, y) (its top-left), clipped.
void blend_cursor(std::uint8_t* bgra, int width, int height, int stride, const unsigned long* argb,
                  int cursor_width, int cursor_height, int x, int y);

} // namespace macsim::sck
