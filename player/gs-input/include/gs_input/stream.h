#pragma once
// The input stream of one connection: the player's input events turned into GameStream input
// packets (chosen by the host's version, refused when the host cannot take them) and held in
// a bounded queue until the input transport's sender thread takes them. High-rate input is
// coalesced: relative and absolute mouse motion, gamepad analog state, gamepad motion and
// pen hover keep one queued entry each whose values the sender completes at send time.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gs_input/packet.h"

namespace gs_input::stream {

// Host version: major, minor, build, fourth (negative on an extended host).
using HostVersion = std::array<std::int32_t, 4>;

namespace feature {
inline constexpr std::uint32_t pen_touch = 1u << 0;
inline constexpr std::uint32_t controller_touch_motion = 1u << 1;
} // namespace feature

struct HostFacts {
  HostVersion version{};
  std::uint32_t feature_flags = 0;

  bool extended() const { return version[3] < 0; }
  bool generation5() const { return version[0] >= 5; }
  // (major, minor, build) at least the given one.
  bool at_least(std::int32_t major, std::int32_t minor, std::int32_t build) const;
  // Hosts that are not extended and newer than 7.1.408 take scroll in whole notches.
  bool whole_notch_scroll() const;
};

// Results of the builders.
namespace result {
inline constexpr int queued = 0; // also: merged, or nothing to send
inline constexpr int interrupted = 1;
inline constexpr int queue_full = 2;
inline constexpr int not_started = -2;
inline constexpr int unsupported = -5501;
inline constexpr int invalid_motion_type = -3;
} // namespace result

inline constexpr std::size_t queue_capacity = 150;

struct KeyEvent {
  std::uint16_t key_code = 0;
  std::uint8_t action = 0; // 0 down, 1 up
  std::uint8_t modifiers = 0;
  std::uint8_t flags = 0;
};
struct TextEvent {
  std::string utf8;
};
struct MouseMoveEvent {
  std::int16_t dx = 0, dy = 0;
};
struct MousePositionEvent {
  std::int16_t x = 0, y = 0, reference_width = 0, reference_height = 0;
};
struct MouseButtonEvent {
  std::uint8_t button = 0;
  std::uint8_t action = 0; // 0 press, 1 release
};
struct ScrollEvent {
  std::int16_t amount = 0; // 120 per notch
};
struct HScrollEvent {
  std::int16_t amount = 0; // +120 is right
};
struct TouchEvent {
  packet::Touch touch;
};
struct PenEvent {
  packet::Pen pen;
};
struct GamepadStateEvent {
  std::uint8_t controller = 0;
  std::uint16_t active_mask = 0;
  std::uint32_t button_flags = 0;
  std::uint8_t left_trigger = 0, right_trigger = 0;
  std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};
struct GamepadArrivalEvent {
  std::uint8_t controller = 0;
  std::uint8_t gamepad_type = 0;
  std::uint16_t capabilities = 0;
  std::uint32_t supported_buttons = 0;
  std::uint16_t active_mask = 0;
};
struct GamepadTouchEvent {
  std::uint8_t controller = 0, event_type = 0, extra = 0;
  std::uint32_t pointer_id = 0;
  float x = 0, y = 0, pressure = 0;
};
struct GamepadMotionEvent {
  std::uint8_t controller = 0;
  std::uint8_t motion_type = 0; // 1 accelerometer, 2 gyroscope
  float x = 0, y = 0, z = 0;
};
struct GamepadBatteryEvent {
  std::uint8_t controller = 0, state = 0, percentage = 0;
};

// The tag is the alternative's index.
using InputEvent =
    std::variant<KeyEvent, TextEvent, MouseMoveEvent, MousePositionEvent, MouseButtonEvent,
                 ScrollEvent, HScrollEvent, TouchEvent, PenEvent, GamepadStateEvent,
                 GamepadArrivalEvent, GamepadTouchEvent, GamepadMotionEvent, GamepadBatteryEvent>;

// Milliseconds of a monotonic clock and a sleep, shared by the stream and its sender.
class InputClock {
public:
  virtual ~InputClock() = default;
  virtual std::uint64_t millis() = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
};

// The raw monotonic uptime clock; sleeps resume after interruptions.
class SystemClock final : public InputClock {
public:
  std::uint64_t millis() override;
  void sleep_ms(std::uint64_t ms) override;
};

// Where the sender hands the packets: the connection's input transport.
class InputSink {
public:
  virtual ~InputSink() = default;
  // True when handed on; false when the connection failed (the sender then ends).
  virtual bool send(std::span<const std::uint8_t> packet, std::uint8_t channel, bool reliable,
                    bool more_data) = 0;
  // Transmits what the control stream holds queued, before the sender sleeps.
  virtual void flush() {}
  // Whether the control stream has reliable data awaiting acknowledgement.
  virtual bool data_in_transit() { return false; }
};

struct Entry {
  packet::Packet packet;
  std::string text; // a text packet's whole text; the sender splits it
  bool reliable = true;
  std::uint8_t channel = 0;
  std::uint64_t sequence = 0;
};

// The queue's entries in a ring allocated once; contiguous sequence numbers from front to
// back, since entries leave only from the front.
class EntryQueue {
public:
  EntryQueue() : ring_(queue_capacity) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == ring_.size(); }
  Entry& front() { return ring_[head_]; }
  Entry& at(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  void push_back(Entry entry);
  Entry pop_front();
  // The queued entry with this sequence number, or none.
  Entry* find(std::uint64_t sequence);

private:
  std::vector<Entry> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct GamepadSlot {
  bool mergeable = false; // a state packet of this controller is still queued
  std::uint64_t sequence = 0;
};

struct MotionSlot {
  float x = 0, y = 0, z = 0;
  bool pending = false;
};

// Everything behind the stream's mutex; the sender reads and writes it through `lock`.
struct Inner {
  HostFacts facts;
  bool started = false;
  bool interrupted = false;
  EntryQueue queue;
  std::uint64_t next_sequence = 0;
  std::uint8_t last_channel = 0;
  std::int32_t rel_dx = 0, rel_dy = 0;
  bool rel_pending = false;
  std::int32_t abs_x = 0, abs_y = 0, abs_width = 0, abs_height = 0;
  bool abs_pending = false;
  std::int32_t scroll_accumulator = 0;
  std::uint8_t last_pen_buttons = 0;
  std::array<GamepadSlot, 16> gamepads;
  std::array<std::array<MotionSlot, 2>, 16> motion;

  // Queues a built packet: 0, or 1 interrupted, 2 full (dropped).
  int offer(Entry entry);
};

class InputStream {
public:
  // One warning line, without a line end.
  using Logger = std::function<void(std::string_view line)>;

  // A stopped stream with an empty queue; warnings go to standard error until a logger is set.
  InputStream(HostFacts facts, std::shared_ptr<InputClock> clock);
  static std::shared_ptr<InputStream> with_clock(HostFacts facts,
                                                 std::shared_ptr<InputClock> clock);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  void set_logger(Logger logger);
  void warn(std::string_view line) const;

  // Queues the start packet for hosts of version 7.1.0 or later.
  void start();
  // Marks the queue interrupted and wakes the sender, which drains what is queued.
  void stop();
  bool started() const;

  // Each returns a code of `result`.
  int send(InputEvent event);
  int send_input_seq_marker(std::uint32_t sequence);
  std::size_t queued() const;

  int qb_send_keyboard_event2(const KeyEvent& e);
  int qb_send_utf8_text_event(TextEvent e);
  int qb_send_mouse_move_event(std::int16_t dx, std::int16_t dy);
  int qb_send_mouse_position_event(const MousePositionEvent& e);
  int qb_send_mouse_button_event(const MouseButtonEvent& e);
  int qb_send_high_res_scroll_event(std::int16_t amount);
  int qb_send_high_res_hscroll_event(std::int16_t amount);
  int qb_send_touch_event(const TouchEvent& e);
  int qb_send_pen_event(const PenEvent& e);
  int send_controller_event_internal(const GamepadStateEvent& e);
  int qb_send_controller_arrival_event(const GamepadArrivalEvent& e);
  int qb_send_controller_touch_event2(const GamepadTouchEvent& e);
  int qb_send_controller_motion_event(const GamepadMotionEvent& e);
  int qb_send_controller_battery_event(const GamepadBatteryEvent& e);

  // The locked stream, for the sender thread.
  class Locked {
  public:
    Inner& inner() { return stream_->inner_; }
    Inner* operator->() { return &stream_->inner_; }
    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }
    // Waits for an entry or the interruption.
    void wait() { stream_->cv_.wait(lock_); }

  private:
    friend class InputStream;
    explicit Locked(InputStream* stream) : stream_{stream}, lock_{stream->mutex_} {}
    InputStream* stream_;
    std::unique_lock<std::mutex> lock_;
  };
  Locked lock() { return Locked{this}; }

  InputClock& clock() { return *clock_; }
  const HostFacts& facts() const { return inner_.facts; }

private:
  // Under the mutex; the caller wakes the sender and warns after unlocking.
  int keyboard_locked(const KeyEvent& e);
  int gamepad_state_locked(const GamepadStateEvent& e);
  // Runs a builder under the lock, then wakes the sender and warns as its result says.
  template <class F> int locked(F&& build);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Inner inner_;
  std::shared_ptr<InputClock> clock_;
  Logger logger_;
};

} // namespace gs_input::stream
