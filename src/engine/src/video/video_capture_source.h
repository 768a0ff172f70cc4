#pragma once
// What the capture threads capture: the owner always follows the configured display;
// guests share one source, a display chosen for them or one window captured alone. Every
// change of the guest source steps a generation counter that consumers compare to notice
// a switch. Also the facts of the display captured last and whether the host cursor is
// drawn into frames.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/display.h"

namespace cursor_channel {
class link_t;
} // namespace cursor_channel

namespace video {
struct config_t;

// Whether the host cursor may be composited at all; flipped by an input shortcut.
extern std::atomic<bool> display_cursor;

struct guest_rect_t {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const guest_rect_t&) const = default;
};

struct last_display_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t refresh_rate = 0;
  bool is_hdr = false;
};

// Guests follow display `name` (empty: the configured display); clears a window override.
void set_display_override(const std::string& name);
std::string display_override();
// Guests see one window (engaged) or go back to the display override (disengaged).
void set_window_override(const std::optional<platf::window_capture_target_t>& target);
std::optional<platf::window_capture_target_t> window_override();
// The generation of the guest source; stepped after every accepted change.
std::uint64_t guest_source_generation();

// "owner:display", "guest:window:<id>:<pid>:<start>", "guest:display:default" or
// "guest:display:<name>".
std::string capture_source_key(bool guest, std::string_view display,
                               const std::optional<platf::window_capture_target_t>& window);
std::string current_guest_source_key();

// The guest display's rectangle while it belongs to the current generation.
std::optional<guest_rect_t> guest_display_rect();
// Guest capture thread, after adopting a display it opened while `generation` was current.
void record_guest_display(const platf::display_t& display, std::uint64_t generation);

// Re-enumerates displays; keeps the previously captured display when it is still there.
void refresh_displays(platf::mem_type_e type, std::vector<std::string>& display_names,
                      int& current_display_index, bool guest);
// Drops `display` and opens `name` again, retrying once; `display` is empty on failure.
void reset_display(std::shared_ptr<platf::display_t>& display, const platf::mem_type_e& type,
                   const std::string& name, const config_t& config);

// Shared capture threads, each time they adopt a newly opened display.
void record_captured_display(platf::display_t& display);
std::optional<last_display_t> last_captured_display();

// One consumer as cursor compositing sees it: whether it records (recordings always
// show the cursor the user sees) and its cursor link, if any.
struct cursor_consumer_t {
  bool recording = false;
  cursor_channel::link_t* link = nullptr;
};
// Decides whether the cursor is drawn into frames and tells every consumer's link.
bool update_cursor_compositing(const std::vector<cursor_consumer_t>& consumers);

} // namespace video
