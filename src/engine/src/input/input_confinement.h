#pragma once
// Guest confinement: while the host shares one window or one region with browser guests,
// a guest's pointer acts only while the host cursor is inside that source (and on the
// window), and its keys reach the host only while the shared window is in front. The
// generation number names the current source, so that input aimed at an older one can be
// dropped. Clients with the host bit are never confined.
//
// Coordinates are desktop points from the top-left corner of the host's active desktop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "input/input_touch_port.h"
#include "platform/input_types.h"
#include "platform/crop_rect.h"

namespace guest_input_policy {

// `inner` has a size and lies wholly inside `outer`.
bool contains_rect(const platf::crop_rect_t& outer, const platf::crop_rect_t& inner);
// The nearest point of the rectangle; one without width or height clamps to its corner.
point_t clamp_into(const platf::crop_rect_t& rect, point_t point);

} // namespace guest_input_policy

namespace input {

struct input_t;

struct guest_confinement_t {
  bool active = false;
  std::uint64_t window = 0; // 0 when the source is a region, not a window
  // The source when it was set (a window's place and size then).
  std::optional<platf::crop_rect_t> bounds;

  bool operator==(const guest_confinement_t&) const = default;
};

struct confinement_store_t {
  std::mutex lock;
  guest_confinement_t current; // guarded by lock
  // Never 0; written under lock with release ordering, read anywhere with acquire.
  std::atomic<std::uint32_t> generation{1};
};

confinement_store_t& confinement_store();

// The platform questions confinement asks, bound to guest_input_policy's functions. Tests
// may bind others before input runs; an empty member counts as "no answer".
struct confinement_platform_t {
  std::function<std::optional<guest_input_policy::point_t>()> cursor_position;
  std::function<bool(std::uint64_t)> is_foreground;
  std::function<bool(std::uint64_t, guest_input_policy::point_t)> is_window_at;
  std::function<std::optional<platf::crop_rect_t>(std::uint64_t)> window_bounds;
  std::function<std::optional<platf::crop_rect_t>()> cursor_clip;
  std::function<std::optional<platf::crop_rect_t>()> foreground_bounds;
  std::function<bool()> tallowfen_in_front;
  std::function<guest_input_policy::point_t()> input_origin;

  confinement_platform_t();
};

confinement_platform_t& confinement_platform();

// The hook calls, each giving "no answer" for an empty member.
std::optional<guest_input_policy::point_t> host_cursor_position();
std::optional<platf::crop_rect_t> host_cursor_clip();
bool product_in_front();

struct shared_window_t {
  std::uint64_t window = 0;
  std::optional<platf::crop_rect_t> bounds; // global display coordinates
};

struct guest_control_state_t {
  std::uint32_t generation = 0;
  std::uint8_t reason = 0;
  bool pointer_inside = false;
  bool blocked = false;
  bool bounds_known = false;
  std::uint16_t pointer_x = 0; // host cursor inside the live bounds, 0..65535
  std::uint16_t pointer_y = 0;
  std::int32_t bounds_width = 0;
  std::int32_t bounds_height = 0;
};

// Why a guest is, or is not, in control.
namespace control_reason {
inline constexpr std::uint8_t in_control = 0;
inline constexpr std::uint8_t source_unknown = 1;
inline constexpr std::uint8_t no_rights = 2;
inline constexpr std::uint8_t paused = 3; // the viewer's app gate, never produced here
inline constexpr std::uint8_t product_in_front = 4;
inline constexpr std::uint8_t host_priority = 5;
inline constexpr std::uint8_t cursor_outside = 6;
inline constexpr std::uint8_t not_confined = 7;
} // namespace control_reason

// Stores the share source's description; a significant change advances the generation
// and lets go of what guests hold. The release passes are dispatched to the input worker.
void set_guest_confinement(const guest_confinement_t& confinement);
// A copy of the active confinement for a guest; nothing for the host's own clients.
std::optional<guest_confinement_t> confinement_for(const input_t& input);

// Where the source is now: a window's current place while it keeps its size.
std::optional<platf::crop_rect_t> live_bounds(const guest_confinement_t& confinement);
std::optional<platf::crop_rect_t> confined_foreground(const guest_confinement_t& confinement,
                                                      const platf::crop_rect_t& bounds);
bool confined_keyboard_allowed(const guest_confinement_t& confinement);
bool confined_pointer_inside(const guest_confinement_t& confinement);

// A confined guest's absolute target in desktop points, inside the live bounds.
std::optional<guest_input_policy::point_t>
confined_absolute_target(const touch_port_t& port, const guest_confinement_t& confinement,
                         point_f_t point, point_f_t size, bool strict);

// Run on the input worker (callers dispatch them).
void release_guest_desktop_input();
void release_disallowed_guest_input();

shared_window_t shared_window();

guest_control_state_t guest_control_state(const input_t& input);
std::uint8_t guest_control_reason(bool has_rights, bool confined, bool bounds_known,
                                  bool product_in_front, bool host_priority, bool pointer_inside);

} // namespace input
