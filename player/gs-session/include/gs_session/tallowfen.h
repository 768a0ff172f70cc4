#pragma once
// The engine's extension of the control stream as the player speaks it: the launch query of
// its settings, the per-connection state (the host's clock offset from the clock probes, its
// budget and frame timing), the reading of the coach messages (their values pass through
// unchanged; their meaning is the coach protocol's, named here by byte offset in the message)
// and the sink that receives what the application must see.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gs_session::tallowfen {

struct CoachRosterEntry {
  std::array<std::uint8_t, 4> values{};
  std::vector<std::uint8_t> name; // at most 32 bytes, cut at the first zero byte
};

// TALLOWFEN_COACH_ROSTER (0x5660).
struct CoachRoster {
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::uint16_t value4 = 0;
  std::uint32_t value8 = 0;
  std::vector<CoachRosterEntry> entries; // at most 32
};

struct CoachPointer {
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;
  std::uint16_t value2 = 0;
  std::uint16_t value4 = 0;
  std::uint16_t value6 = 0;
  std::array<std::uint8_t, 8> bytes8{};
};

// TALLOWFEN_COACH_POINTERS (0x5662).
struct CoachPointers {
  std::uint32_t value4 = 0;
  std::vector<CoachPointer> pointers; // 1 to 16
};

struct CoachInkPoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// TALLOWFEN_COACH_INK_RELAY (0x5664).
struct CoachInkRelay {
  std::uint16_t value1 = 0;
  std::uint8_t byte3 = 0;
  std::uint32_t value4 = 0;
  std::uint8_t byte8 = 0;
  std::uint16_t value10 = 0;
  std::uint32_t value12 = 0;
  std::array<std::uint8_t, 8> bytes16{};
  std::vector<CoachInkPoint> points; // at most 32
};

// TALLOWFEN_COACH_CLEAR (0x5665).
struct CoachClear {
  std::uint16_t value1 = 0;
  std::uint8_t byte3 = 0;
};

// TALLOWFEN_COACH_INK (0x5663), the player's own stroke.
struct CoachInk {
  std::uint8_t kind = 0; // 0 stroke, 1 single point, 2 end without points
  std::uint16_t value2 = 0;
  std::uint32_t value4 = 0;
  std::uint32_t value8 = 0;
  std::array<std::uint8_t, 8> bytes12{};
  std::uint32_t value24 = 0;
  std::vector<CoachInkPoint> points; // at most 32
};

// Message types of the extension the session reads or writes itself.
namespace message_type {
inline constexpr std::uint16_t budget = 0x5603;
inline constexpr std::uint16_t clock_ping = 0x5630;
inline constexpr std::uint16_t clock_pong = 0x5631;
inline constexpr std::uint16_t frame_stats = 0x5632;
inline constexpr std::uint16_t coach_roster = 0x5660;
inline constexpr std::uint16_t coach_pointers = 0x5662;
inline constexpr std::uint16_t coach_ink = 0x5663;
inline constexpr std::uint16_t coach_ink_relay = 0x5664;
inline constexpr std::uint16_t coach_clear = 0x5665;
} // namespace message_type

// Capability bits the session itself relies on.
namespace capability {
inline constexpr std::uint32_t timing = 0x1;  // clock probes and frame timing
inline constexpr std::uint32_t budget = 0x40;
inline constexpr std::uint32_t coach = 0x200;
} // namespace capability

// The host's upload budget for this stream (TALLOWFEN_BUDGET).
struct Budget {
  std::uint64_t received_local_us = 0;
  std::uint32_t max_kbps = 0, upload_kbps = 0, reserved_kbps = 0;
  std::uint16_t height = 0, fps = 0;
  std::uint8_t path = 0, goal = 0, limit = 0;
};

// The host's frame timing of one statistics period (TALLOWFEN_FRAME_STATS).
struct HostTiming {
  std::uint64_t received_us = 0;
  std::uint32_t period_ms = 0;
  std::array<std::uint32_t, 4> average_us{};
  std::array<std::uint32_t, 4> maximum_us{};
  std::uint16_t frame_count = 0;
};

// Host clock minus player clock, and how far it may be off.
struct ClockOffset {
  std::int64_t offset_us = 0;
  std::uint32_t uncertainty_us = 0;
};

// The three times of a clock answer (TALLOWFEN_CLOCK_PONG).
struct ClockPong {
  std::uint64_t probe_sent_us = 0;   // t0, the player's, echoed
  std::uint64_t host_received_us = 0; // t1
  std::uint64_t host_sent_us = 0;     // t2
};

struct ClockSample {
  std::int64_t offset_us = 0;
  std::uint32_t round_trip_us = 0;
};

// Parsers of received messages (payload after the type); none when too short, of version 0,
// or out of their limits.
std::optional<Budget> parse_budget(std::span<const std::uint8_t> payload, std::uint64_t now_us);
std::optional<HostTiming> parse_frame_stats(std::span<const std::uint8_t> payload,
                                            std::uint64_t now_us);
std::optional<ClockPong> parse_clock_pong(std::span<const std::uint8_t> payload);
// A sample from a pong received at t3; none when the times are not in order or the round trip
// is above 2 seconds.
std::optional<ClockSample> clock_sample(const ClockPong& pong, std::uint64_t received_us);
std::optional<CoachRoster> parse_coach_roster(std::span<const std::uint8_t> payload);
std::optional<CoachPointers> parse_coach_pointers(std::span<const std::uint8_t> payload);
std::optional<CoachInkRelay> parse_coach_ink_relay(std::span<const std::uint8_t> payload);
std::optional<CoachClear> parse_coach_clear(std::span<const std::uint8_t> payload);

// TALLOWFEN_CLOCK_PING.
std::array<std::uint8_t, 16> clock_ping_payload(std::uint16_t probe, std::uint64_t sent_us);

// Writes the player's stroke (28 + 4 x points bytes; a buffer of 156 holds any); false when
// the buffer is too small, there are more than 32 points, or the kind does not fit the count.
struct SerializeResult {
  bool ok = false;
  std::size_t size = 0;
};
SerializeResult serialize_coach_ink(std::span<std::uint8_t> buffer, const CoachInk& ink);

// "&corever=1", then the view, the capability word in hexadecimal and the goal when set.
std::string build_launch_query(std::uint32_t view, std::uint32_t caps, std::uint8_t goal);

// The player's extension settings, filled by the application before the launch.
struct TallowfenConfig {
  std::uint32_t host_capabilities = 0;   // from the host's server information; 0 when absent
  std::uint32_t client_capabilities = 0; // the player's own word
  std::uint32_t view = 0;                // 0 fit, 1 fill, other values send no view
  std::uint8_t goal = 0;                 // 0 none, 1 performance, 2 balanced, 3 quality
  // 0: the host has no extension; 1: it has, without a capability word; 2: negotiated.
  std::uint8_t mode = 0;

  // In mode 2 client & host; in mode 1 client & 0x9; none (0) in mode 0.
  std::uint32_t effective_capabilities() const;
  // Appended to the launch and resume query.
  std::string launch_url_query_parameters() const;
};

class TallowfenSink;

// The clock the probe thread reads and sleeps on.
class TimingClock {
public:
  virtual ~TimingClock() = default;
  virtual std::uint64_t now_us() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

// The raw monotonic clock of the player, in microseconds.
class SystemTimingClock final : public TimingClock {
public:
  std::uint64_t now_us() override;
  void sleep_ms(std::uint32_t ms) override;
};

// The extension state of one connection, shared by the control stream and the application.
class TallowfenSession {
public:
  explicit TallowfenSession(const TallowfenConfig& config)
      : host_capabilities_{config.host_capabilities},
        client_capabilities_{config.client_capabilities}, mode_{config.mode} {}

  std::uint32_t effective_capabilities() const;
  std::uint8_t mode() const {
    std::lock_guard lock{mutex_};
    return mode_;
  }

  // Clears what a connection learnt (not the capabilities or the mode).
  void initialize_session();
  // Applies or forwards one received extension message (payload after the type); now_us is
  // its time of receipt on the raw monotonic clock. The sink is called after the session's
  // lock is released.
  void handle_control_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                              std::uint64_t now_us, TallowfenSink* sink);

  std::optional<Budget> budget() const;
  std::optional<HostTiming> host_timing() const;
  std::optional<ClockOffset> clock_offset() const;
  std::uint32_t pong_count() const;

  // The clock-probe thread's body: probes every 100 milliseconds for the first ten, then
  // every 500; in mode 1 it gives up after 20 unanswered probes. send: the probe's payload,
  // sent unreliably; its result is not looked at.
  void run_timing(const std::atomic<bool>& stop, TimingClock& clock,
                  const std::function<void(std::span<const std::uint8_t>)>& send);

private:
  mutable std::mutex mutex_;
  std::uint32_t host_capabilities_;
  std::uint32_t client_capabilities_;
  std::uint8_t mode_;
  std::optional<Budget> budget_;
  std::optional<HostTiming> host_timing_;
  std::array<ClockSample, 8> samples_{};
  std::size_t sample_count_ = 0;
  std::size_t next_sample_ = 0;
  std::uint32_t pong_count_ = 0;
  std::optional<ClockOffset> clock_offset_;
};

// Where decoded extension messages go; called without the session's lock held.
class TallowfenSink {
public:
  virtual ~TallowfenSink() = default;
  virtual void coach_roster(const CoachRoster& roster) = 0;
  virtual void coach_pointers(const CoachPointers& pointers) = 0;
  virtual void coach_ink(const CoachInkRelay& ink) = 0;
  virtual void coach_clear(const CoachClear& clear) = 0;
  // Every other extension message, unchanged.
  virtual void message(std::uint16_t type, std::span<const std::uint8_t> payload) = 0;
};

} // namespace gs_session::tallowfen
