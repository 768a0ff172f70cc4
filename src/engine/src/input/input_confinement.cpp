#include "input/input_confinement.h"

#include <algorithm>
#include <limits>

#include "input/guest_input_policy.h"
#include "input/input_context.h"
#include "input/input_host_priority.h"
#include "core/logging.h"
#include "video/macos/window_confinement.h"

namespace guest_input_policy {

bool contains_rect(const platf::crop_rect_t& outer, const platf::crop_rect_t& inner) {
  using wide = std::int64_t;
  return inner.width >= 1 && inner.height >= 1 && inner.x >= outer.x && inner.y >= outer.y &&
         wide{inner.x} + inner.width <= wide{outer.x} + outer.width &&
         wide{inner.y} + inner.height <= wide{outer.y} + outer.height;
}

namespace {

std::int32_t clamp_axis(std::int32_t p, std::int32_t origin, std::int32_t size) {
  if (p < origin) {
    return origin;
  }
  const std::int64_t last = std::int64_t{origin} + std::max(size, 1) - 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(p, last));
}

} // namespace

point_t clamp_into(const platf::crop_rect_t& rect, point_t point) {
  return {clamp_axis(point.x, rect.x, rect.width), clamp_axis(point.y, rect.y, rect.height)};
}

} // namespace guest_input_policy

namespace input {

namespace gip = guest_input_policy;

confinement_store_t& confinement_store() {
  static confinement_store_t store;
  return store;
}

std::uint32_t guest_source_generation() {
  return confinement_store().generation.load(std::memory_order_acquire);
}

std::uint32_t advance_guest_source_generation() {
  auto& generation = confinement_store().generation;
  auto current = generation.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = current == std::numeric_limits<std::uint32_t>::max() ? 1 : current + 1;
  } while (!generation.compare_exchange_weak(current, next, std::memory_order_release,
                                             std::memory_order_relaxed));
  return next;
}

confinement_platform_t::confinement_platform_t()
    : cursor_position{gip::cursor_position}, is_foreground{gip::is_foreground},
      is_window_at{gip::is_window_at}, window_bounds{gip::window_bounds},
      cursor_clip{gip::cursor_clip}, foreground_bounds{gip::foreground_bounds},
      tallowfen_in_front{gip::tallowfen_in_front}, input_origin{gip::input_origin} {}

confinement_platform_t& confinement_platform() {
  static confinement_platform_t platform;
  return platform;
}

std::optional<gip::point_t> host_cursor_position() {
  const auto& hook = confinement_platform().cursor_position;
  return hook ? hook() : std::nullopt;
}

std::optional<platf::crop_rect_t> host_cursor_clip() {
  const auto& hook = confinement_platform().cursor_clip;
  return hook ? hook() : std::nullopt;
}

bool product_in_front() {
  const auto& hook = confinement_platform().tallowfen_in_front;
  return hook && hook();
}

namespace {

guest_confinement_t stored_confinement() {
  auto& store = confinement_store();
  std::lock_guard lg{store.lock};
  return store.current;
}

bool significant_change(const guest_confinement_t& o, const guest_confinement_t& n) {
  if (o.active != n.active) {
    TF_LOG(info) << (n.active ? "Confining guest desktop input to the shared source"
                              : "Guest desktop input is no longer confined");
    return true;
  }
  if (o.window != n.window || o.bounds.has_value() != n.bounds.has_value()) {
    return true;
  }
  if (!o.bounds) {
    return false;
  }
  const auto& a = *o.bounds;
  const auto& b = *n.bounds;
  if (a.width != b.width || a.height != b.height) {
    return true;
  }
  // A window that only moves is the same source; a region that moves is not.
  return n.window == 0 && (a.x != b.x || a.y != b.y);
}

bool window_in_front(std::uint64_t window) {
  const auto& hook = confinement_platform().is_foreground;
  return hook && hook(window);
}

bool window_at(std::uint64_t window, gip::point_t point) {
  const auto& hook = confinement_platform().is_window_at;
  return hook && hook(window, point);
}

} // namespace

void set_guest_confinement(const guest_confinement_t& confinement) {
  bool significant = false;
  {
    auto& store = confinement_store();
    std::lock_guard lg{store.lock};
    significant = significant_change(store.current, confinement);
    store.current = confinement;
    if (significant) {
      advance_guest_source_generation();
    }
  }
  if (significant) {
    dispatch_input_task(release_guest_desktop_input);
  }
  dispatch_input_task(release_disallowed_guest_input);
}

std::optional<guest_confinement_t> confinement_for(const input_t& input) {
  if (!is_guest(input)) {
    return std::nullopt;
  }
  auto c = stored_confinement();
  if (!c.active) {
    return std::nullopt;
  }
  return c;
}

std::optional<platf::crop_rect_t> live_bounds(const guest_confinement_t& c) {
  if (!c.bounds) {
    return std::nullopt;
  }
  const auto& hook = confinement_platform().window_bounds;
  if (c.window == 0 || !hook) {
    return c.bounds;
  }
  // Gone, hidden or resized windows give nothing; a window that moved is followed.
  const auto now = hook(c.window);
  if (now && now->width == c.bounds->width && now->height == c.bounds->height) {
    return now;
  }
  return std::nullopt;
}

std::optional<platf::crop_rect_t> confined_foreground(const guest_confinement_t& c,
                                                      const platf::crop_rect_t& bounds) {
  if (c.window != 0) {
    return window_in_front(c.window) ? std::optional{bounds} : std::nullopt;
  }
  const auto& hook = confinement_platform().foreground_bounds;
  if (!hook) {
    return bounds;
  }
  const auto front = hook();
  if (!front) {
    return std::nullopt;
  }
  const gip::point_t centre{front->x + front->width / 2, front->y + front->height / 2};
  return contains(bounds, centre) ? front : std::nullopt;
}

bool confined_keyboard_allowed(const guest_confinement_t& c) {
  const auto bounds = live_bounds(c);
  return bounds && confined_foreground(c, *bounds);
}

bool confined_pointer_inside(const guest_confinement_t& c) {
  const auto bounds = live_bounds(c);
  if (!bounds) {
    return false;
  }
  const auto cursor = host_cursor_position();
  return cursor && contains(*bounds, *cursor) && (c.window == 0 || window_at(c.window, *cursor));
}

std::optional<gip::point_t> confined_absolute_target(const touch_port_t& port,
                                                     const guest_confinement_t& c, point_f_t point,
                                                     point_f_t size, bool strict) {
  const auto bounds = live_bounds(c);
  if (!bounds) {
    return std::nullopt;
  }
  return confined_absolute_target(port, c.window, *bounds, point, size, strict);
}

void release_guest_desktop_input() {
  for (const auto& guest : guest_inputs()) {
    release_desktop_keys(*guest);
    release_pointer_input(*guest);
  }
}

void release_disallowed_guest_input() {
  if (product_in_front()) {
    release_guest_desktop_input();
    return;
  }
  const auto c = stored_confinement();
  if (!c.active) {
    return;
  }
  bool keys_allowed = false;
  bool pointer_inside = false;
  if (const auto bounds = live_bounds(c)) {
    keys_allowed = confined_foreground(c, *bounds).has_value();
    pointer_inside = confined_pointer_inside(c);
    if (keys_allowed && pointer_inside) {
      return;
    }
  }
  for (const auto& guest : guest_inputs()) {
    if (!keys_allowed && !guest->pressed_keys.empty()) {
      release_desktop_keys(*guest);
    }
    if (!pointer_inside) {
      release_pointer_input(*guest);
    }
  }
}

shared_window_t shared_window() {
  const auto c = stored_confinement();
  if (!c.active || c.window == 0) {
    return {};
  }
  shared_window_t out{c.window, live_bounds(c)};
  if (out.bounds) {
    const auto& hook = confinement_platform().input_origin;
    const auto origin = hook ? hook() : gip::point_t{};
    out.bounds->x += origin.x;
    out.bounds->y += origin.y;
  }
  return out;
}

namespace {

std::uint16_t scaled(std::int32_t offset, std::int32_t size) {
  if (size < 2) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::int64_t{offset} * 65535 / (std::int64_t{size} - 1));
}

} // namespace

guest_control_state_t guest_control_state(const input_t& input) {
  guest_control_state_t state;
  state.generation = guest_source_generation();
  const auto word = input.permissions.load();
  const bool host = (word & permission::host) != 0;
  const auto c = host ? guest_confinement_t{} : stored_confinement();
  const bool confined = c.active;
  if (confined) {
    const auto bounds = live_bounds(c);
    state.bounds_known = bounds.has_value();
    if (bounds) {
      state.bounds_width = bounds->width;
      state.bounds_height = bounds->height;
      const auto cursor = host_cursor_position();
      if (cursor && contains(*bounds, *cursor)) {
        state.pointer_inside = true;
        state.pointer_x = scaled(cursor->x - bounds->x, bounds->width);
        state.pointer_y = scaled(cursor->y - bounds->y, bounds->height);
      }
    }
  } else {
    state.bounds_known = true;
  }
  const bool in_front = tallowfen_blocks(input);
  const bool priority = !host && host_priority_engaged();
  state.blocked = in_front || priority;
  const bool has_rights = (word & permission::mouse) != 0 || desktop_keyboard_permitted(word);
  state.reason = guest_control_reason(has_rights, confined, state.bounds_known, in_front, priority,
                                      state.pointer_inside);
  return state;
}

std::uint8_t guest_control_reason(bool has_rights, bool confined, bool bounds_known, bool in_front,
                                  bool host_priority, bool pointer_inside) {
  if (confined && !bounds_known) {
    return control_reason::source_unknown;
  }
  if (!has_rights) {
    return control_reason::no_rights;
  }
  if (in_front) {
    return control_reason::product_in_front;
  }
  if (host_priority) {
    return control_reason::host_priority;
  }
  if (!confined) {
    return control_reason::not_confined;
  }
  return pointer_inside ? control_reason::in_control : control_reason::cursor_outside;
}

} // namespace input
