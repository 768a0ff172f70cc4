#include "gs_input/stream.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <byte_order/byte_order.h>

namespace gs_input::stream {

namespace {

constexpr std::uint8_t channel_start = 0;
constexpr std::uint8_t channel_keyboard = 2;
constexpr std::uint8_t channel_mouse = 3;
constexpr std::uint8_t channel_pen = 4;
constexpr std::uint8_t channel_touch = 5;
constexpr std::uint8_t channel_gamepad = 0x10;
constexpr std::uint8_t channel_motion = 0x20;

bool continuous(std::uint8_t event_type) {
  return event_type == 0 || event_type == 3;
}

Entry make_entry(const packet::Packet& p, std::uint8_t channel, bool reliable) {
  Entry e;
  e.packet = p;
  e.channel = channel;
  e.reliable = reliable;
  return e;
}

std::uint16_t le16_at(const packet::Packet& p, std::size_t at) {
  return byte_order::load_le16(p.bytes.data() + at);
}

} // namespace

bool HostFacts::at_least(std::int32_t major, std::int32_t minor, std::int32_t build) const {
  if (version[0] != major) {
    return version[0] > major;
  }
  if (version[1] != minor) {
    return version[1] > minor;
  }
  return version[2] >= build;
}

bool HostFacts::whole_notch_scroll() const {
  return !extended() && at_least(7, 1, 409);
}

std::uint64_t SystemClock::millis() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

void SystemClock::sleep_ms(std::uint64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void EntryQueue::push_back(Entry entry) {
  ring_[(head_ + size_) % ring_.size()] = std::move(entry);
  ++size_;
}

Entry EntryQueue::pop_front() {
  Entry out = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --size_;
  return out;
}

Entry* EntryQueue::find(std::uint64_t sequence) {
  if (empty()) {
    return nullptr;
  }
  const auto first = front().sequence;
  if (sequence < first || sequence - first >= size_) {
    return nullptr;
  }
  Entry& e = at(static_cast<std::size_t>(sequence - first));
  return e.sequence == sequence ? &e : nullptr;
}

int Inner::offer(Entry entry) {
  if (interrupted) {
    return result::interrupted;
  }
  if (queue.full()) {
    return result::queue_full;
  }
  entry.sequence = next_sequence++;
  last_channel = entry.channel;
  queue.push_back(std::move(entry));
  return result::queued;
}

InputStream::InputStream(HostFacts facts, std::shared_ptr<InputClock> clock)
    : clock_{clock ? std::move(clock) : std::make_shared<SystemClock>()} {
  inner_.facts = facts;
}

std::shared_ptr<InputStream> InputStream::with_clock(HostFacts facts,
                                                     std::shared_ptr<InputClock> clock) {
  return std::make_shared<InputStream>(facts, std::move(clock));
}

void InputStream::set_logger(Logger logger) {
  std::lock_guard lock{mutex_};
  logger_ = std::move(logger);
}

void InputStream::warn(std::string_view line) const {
  Logger logger;
  {
    std::lock_guard lock{mutex_};
    logger = logger_;
  }
  if (logger) {
    logger(line);
  } else {
    std::fprintf(stderr, "WARN gs_input::stream: %.*s\n", static_cast<int>(line.size()),
                 line.data());
  }
}

void InputStream::start() {
  {
    std::lock_guard lock{mutex_};
    inner_.started = true;
    if (inner_.facts.at_least(7, 1, 0)) {
      (void)inner_.offer(make_entry(packet::start(), channel_start, true));
    }
  }
  cv_.notify_one();
}

void InputStream::stop() {
  {
    std::lock_guard lock{mutex_};
    inner_.started = false;
    inner_.interrupted = true;
  }
  cv_.notify_all();
}

bool InputStream::started() const {
  std::lock_guard lock{mutex_};
  return inner_.started;
}

std::size_t InputStream::queued() const {
  std::lock_guard lock{mutex_};
  return inner_.queue.size();
}

template <class F> int InputStream::locked(F&& build) {
  int rc = result::queued;
  {
    std::lock_guard lock{mutex_};
    if (!inner_.started) {
      return result::not_started;
    }
    rc = build();
  }
  if (rc == result::queued) {
    cv_.notify_one();
  } else if (rc == result::queue_full) {
    warn("Input queue reached maximum size limit");
  }
  return rc;
}

int InputStream::send(InputEvent event) {
  return std::visit(
      [this](auto&& e) -> int {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, KeyEvent>) {
          return qb_send_keyboard_event2(e);
        } else if constexpr (std::is_same_v<T, TextEvent>) {
          return qb_send_utf8_text_event(std::move(e));
        } else if constexpr (std::is_same_v<T, MouseMoveEvent>) {
          return qb_send_mouse_move_event(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, MousePositionEvent>) {
          return qb_send_mouse_position_event(e);
        } else if constexpr (std::is_same_v<T, MouseButtonEvent>) {
          return qb_send_mouse_button_event(e);
        } else if constexpr (std::is_same_v<T, ScrollEvent>) {
          return qb_send_high_res_scroll_event(e.amount);
        } else if constexpr (std::is_same_v<T, HScrollEvent>) {
          return qb_send_high_res_hscroll_event(e.amount);
        } else if constexpr (std::is_same_v<T, TouchEvent>) {
          return qb_send_touch_event(e);
        } else if constexpr (std::is_same_v<T, PenEvent>) {
          return qb_send_pen_event(e);
        } else if constexpr (std::is_same_v<T, GamepadStateEvent>) {
          return send_controller_event_internal(e);
        } else if constexpr (std::is_same_v<T, GamepadArrivalEvent>) {
          return qb_send_controller_arrival_event(e);
        } else if constexpr (std::is_same_v<T, GamepadTouchEvent>) {
          return qb_send_controller_touch_event2(e);
        } else if constexpr (std::is_same_v<T, GamepadMotionEvent>) {
          return qb_send_controller_motion_event(e);
        } else {
          return qb_send_controller_battery_event(e);
        }
      },
      std::move(event));
}

int InputStream::send_input_seq_marker(std::uint32_t sequence) {
  return locked([&] {
    // Reliable on the channel of the packet it marks, so it arrives after that packet.
    return inner_.offer(make_entry(packet::input_seq_marker(sequence), inner_.last_channel, true));
  });
}

int InputStream::keyboard_locked(const KeyEvent& e) {
  std::uint8_t modifiers = e.modifiers;
  std::uint8_t flags = e.flags;
  if (!inner_.facts.extended()) {
    // Older hosts read the modifier state from this byte alone and reject unknown flags.
    switch (e.key_code & 0xFF) {
    case 0x5B:
    case 0x5C:
      modifiers &= ~0x08;
      break;
    case 0xA0:
      modifiers |= 0x01;
      break;
    case 0xA1:
      modifiers &= ~0x01;
      break;
    case 0xA2:
      modifiers |= 0x02;
      break;
    case 0xA3:
      modifiers &= ~0x02;
      break;
    case 0xA4:
      modifiers |= 0x04;
      break;
    case 0xA5:
      modifiers &= ~0x04;
      break;
    default:
      break;
    }
    modifiers &= ~0x10;
    flags = 0;
  }
  return inner_.offer(
      make_entry(packet::keyboard(e.action == 0, e.key_code, modifiers, flags), channel_keyboard,
                 true));
}

int InputStream::qb_send_keyboard_event2(const KeyEvent& e) {
  return locked([&] { return keyboard_locked(e); });
}

int InputStream::qb_send_utf8_text_event(TextEvent e) {
  return locked([&] {
    if (e.utf8.empty()) {
      return result::queued;
    }
    Entry entry = make_entry(packet::unicode({}), channel_keyboard, true);
    entry.text = std::move(e.utf8);
    return inner_.offer(std::move(entry));
  });
}

int InputStream::qb_send_mouse_move_event(std::int16_t dx, std::int16_t dy) {
  return locked([&] {
    if (dx == 0 && dy == 0) {
      return result::queued;
    }
    inner_.rel_dx += dx;
    inner_.rel_dy += dy;
    if (inner_.rel_pending) {
      return result::queued;
    }
    const auto type =
        inner_.facts.generation5() ? packet::type::rel_mouse : packet::type::rel_mouse_old;
    const int rc = inner_.offer(make_entry(packet::rel_mouse(type, 0, 0), channel_mouse, true));
    inner_.rel_pending = rc == result::queued;
    return rc;
  });
}

int InputStream::qb_send_mouse_position_event(const MousePositionEvent& e) {
  return locked([&] {
    inner_.abs_x = e.x;
    inner_.abs_y = e.y;
    inner_.abs_width = e.reference_width;
    inner_.abs_height = e.reference_height;
    if (inner_.abs_pending) {
      return result::queued;
    }
    const int rc = inner_.offer(make_entry(packet::abs_mouse(0, 0, 0, 0), channel_mouse, true));
    inner_.abs_pending = rc == result::queued;
    return rc;
  });
}

int InputStream::qb_send_mouse_button_event(const MouseButtonEvent& e) {
  return locked([&] {
    const bool press = e.action == 0;
    std::uint32_t type = 0;
    if (inner_.facts.generation5()) {
      type = press ? packet::type::button_press : packet::type::button_release;
    } else {
      type = press ? packet::type::button_press_old : packet::type::button_release_old;
    }
    return inner_.offer(make_entry(packet::mouse_button(type, e.button), channel_mouse, true));
  });
}

int InputStream::qb_send_high_res_scroll_event(std::int16_t amount) {
  return locked([&] {
    if (amount == 0) {
      return result::queued;
    }
    const auto type = inner_.facts.generation5() ? packet::type::scroll : packet::type::scroll_old;
    if (!inner_.facts.whole_notch_scroll()) {
      return inner_.offer(make_entry(packet::scroll(type, amount), channel_mouse, true));
    }
    auto& acc = inner_.scroll_accumulator;
    if (acc != 0 && (acc > 0) != (amount > 0)) {
      acc = 0;
    }
    acc += amount;
    while (acc >= 120 || acc <= -120) {
      const std::int16_t notch = acc > 0 ? 120 : -120;
      if (const int rc = inner_.offer(make_entry(packet::scroll(type, notch), channel_mouse, true));
          rc != result::queued) {
        return rc;
      }
      acc -= notch;
    }
    return result::queued;
  });
}

int InputStream::qb_send_high_res_hscroll_event(std::int16_t amount) {
  return locked([&] {
    if (!inner_.facts.extended()) {
      return result::unsupported;
    }
    if (amount == 0) {
      return result::queued;
    }
    return inner_.offer(make_entry(packet::hscroll(amount), channel_mouse, true));
  });
}

int InputStream::qb_send_touch_event(const TouchEvent& e) {
  return locked([&] {
    if (!(inner_.facts.feature_flags & feature::pen_touch)) {
      return result::unsupported;
    }
    return inner_.offer(
        make_entry(packet::touch(e.touch), channel_touch, !continuous(e.touch.event_type)));
  });
}

int InputStream::qb_send_pen_event(const PenEvent& e) {
  return locked([&] {
    if (!(inner_.facts.feature_flags & feature::pen_touch)) {
      return result::unsupported;
    }
    // Hover and move go unreliably unless they carry a change of the buttons.
    const bool reliable =
        !continuous(e.pen.event_type) || e.pen.pen_buttons != inner_.last_pen_buttons;
    inner_.last_pen_buttons = e.pen.pen_buttons;
    return inner_.offer(make_entry(packet::pen(e.pen), channel_pen, reliable));
  });
}

int InputStream::gamepad_state_locked(const GamepadStateEvent& e) {
  std::uint32_t flags = e.button_flags;
  if (flags & 0x80000000u) {
    // A sign-extended 16-bit word: only its low half counts.
    flags &= 0xFFFFu;
  }
  packet::GamepadState s;
  s.left_trigger = e.left_trigger;
  s.right_trigger = e.right_trigger;
  s.left_x = e.left_x;
  s.left_y = e.left_y;
  s.right_x = e.right_x;
  s.right_y = e.right_y;
  if (inner_.facts.extended()) {
    s.controller = e.controller % 16;
    s.active_mask = e.active_mask;
    s.button_flags = static_cast<std::uint16_t>(flags & 0xFFFF);
    s.button_flags2 = static_cast<std::uint16_t>(flags >> 16);
  } else {
    s.controller = e.controller % 4;
    s.active_mask = e.active_mask & 0xF;
    s.button_flags = static_cast<std::uint16_t>((flags & 0xFFFF) | ((flags & (1u << 21)) ? 0x400 : 0));
    s.button_flags2 = 0;
  }
  auto& slot = inner_.gamepads[s.controller];
  if (slot.mergeable) {
    if (Entry* queued = inner_.queue.find(slot.sequence);
        queued != nullptr && le16_at(queued->packet, 16) == s.button_flags &&
        le16_at(queued->packet, 30) == s.button_flags2) {
      packet::overwrite_analog(queued->packet, s);
      return result::queued;
    }
  }
  const bool old = inner_.facts.version[0] == 3;
  packet::Packet p;
  if (old) {
    p = packet::old_gamepad(s);
  } else {
    p = packet::multi_controller(inner_.facts.generation5() ? packet::type::multi_controller
                                                             : packet::type::multi_controller_old,
                                 s);
  }
  const int rc = inner_.offer(
      make_entry(p, static_cast<std::uint8_t>(channel_gamepad + s.controller), true));
  if (rc == result::queued && !old) {
    slot = {true, inner_.next_sequence - 1};
  }
  return rc;
}

int InputStream::send_controller_event_internal(const GamepadStateEvent& e) {
  return locked([&] { return gamepad_state_locked(e); });
}

int InputStream::qb_send_controller_arrival_event(const GamepadArrivalEvent& e) {
  return locked([&] {
    const std::uint8_t controller = e.controller % 16;
    if (inner_.facts.extended()) {
      std::uint16_t caps = e.capabilities;
      if (caps & 0x100) {
        caps |= 0x8;
      }
      const int rc = inner_.offer(
          make_entry(packet::controller_arrival(controller, e.gamepad_type, caps,
                                                e.supported_buttons),
                     static_cast<std::uint8_t>(channel_gamepad + controller), true));
      if (rc != result::queued) {
        return rc;
      }
    }
    GamepadStateEvent state;
    state.controller = e.controller;
    state.active_mask = e.active_mask;
    return gamepad_state_locked(state);
  });
}

int InputStream::qb_send_controller_touch_event2(const GamepadTouchEvent& e) {
  return locked([&] {
    if (!(inner_.facts.feature_flags & feature::controller_touch_motion)) {
      return result::unsupported;
    }
    const std::uint8_t controller = e.controller % 16;
    return inner_.offer(make_entry(
        packet::controller_touch(controller, e.event_type, e.extra, e.pointer_id, e.x, e.y,
                                 e.pressure),
        static_cast<std::uint8_t>(channel_gamepad + controller), !continuous(e.event_type)));
  });
}

int InputStream::qb_send_controller_motion_event(const GamepadMotionEvent& e) {
  return locked([&] {
    if (e.motion_type != 1 && e.motion_type != 2) {
      return result::invalid_motion_type;
    }
    if (!(inner_.facts.feature_flags & feature::controller_touch_motion)) {
      return result::unsupported;
    }
    const std::uint8_t controller = e.controller % 16;
    auto& slot = inner_.motion[controller][e.motion_type - 1];
    slot.x = e.x;
    slot.y = e.y;
    slot.z = e.z;
    if (slot.pending) {
      return result::queued;
    }
    const int rc = inner_.offer(
        make_entry(packet::controller_motion(controller, e.motion_type, 0, 0, 0),
                   static_cast<std::uint8_t>(channel_motion + controller), false));
    slot.pending = rc == result::queued;
    return rc;
  });
}

int InputStream::qb_send_controller_battery_event(const GamepadBatteryEvent& e) {
  return locked([&] {
    if (!inner_.facts.extended()) {
      return result::unsupported;
    }
    const std::uint8_t controller = e.controller % 16;
    return inner_.offer(
        make_entry(packet::controller_battery(controller, e.state, e.percentage),
                   static_cast<std::uint8_t>(channel_gamepad + controller), true));
  });
}

} // namespace gs_input::stream
