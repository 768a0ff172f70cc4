#pragma once
// Adaptive jitter buffer for one microphone sender's Opus packets (48 kHz mono), and the
// transit tracker beside it. Packets go in as they arrive (out of order, duplicated, late);
// the mixer pulls one playout unit at a time and learns whether to decode, rebuild from
// in-band FEC, conceal, play silence or stretch. The delay target adapts every two seconds.
// No locks: the owner serialises every call.

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace mic_jitter {

// Samples per frame at 48 kHz for each TOC configuration (RFC 6716, section 3.1).
inline constexpr std::array<std::uint32_t, 32> FRAME_SAMPLES_48K = {
    480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 480, 960,
    120, 240, 480,  960,  120, 240, 480,  960,  120, 240, 480,  960,  120, 240, 480, 960};

// Samples that an Opus packet decodes to; nothing for an empty or unreadable packet or one
// longer than 120 ms.
std::optional<std::uint32_t> packet_samples_48k(std::span<const std::uint8_t> packet);

struct config_t {
  std::uint32_t initial_target = 60; // ms
  std::uint32_t min_target = 40;     // ms
  std::uint32_t max_target = 200;    // ms
  std::uint32_t step = 10;           // ms
  std::uint64_t gap_limit = 1000000; // us: arrival gap and sequence jump that restart
  std::uint32_t idle_limit = 5000;   // ms of silent playout that reset a playing buffer

  static config_t standard();
  static config_t low_latency();
  config_t with_initial_target(std::uint32_t target) const;
};

struct slot_t {
  std::vector<std::uint8_t> payload;
  std::uint64_t arrival = 0;
  std::uint32_t samples = 0;
  bool fec = false; // carries in-band FEC data for the frame before it
};

struct silence_t {
  std::uint32_t samples;
};
struct decode_t {
  std::vector<std::uint8_t> payload;
  std::uint64_t arrival;
  std::uint32_t samples;
};
struct fec_t {
  std::vector<std::uint8_t> payload; // copy of the next packet
  std::uint32_t samples;
};
struct plc_t {
  std::uint32_t samples;
};
struct underrun_t {
  std::uint32_t samples;
  bool conceal;
};
struct stretch_t {
  std::uint32_t samples;
};
using unit_t = std::variant<silence_t, decode_t, fec_t, plc_t, underrun_t, stretch_t>;

// Samples a unit stands for.
std::uint32_t unit_samples(const unit_t& unit);

struct stats_t {
  std::uint64_t received = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t late = 0;
  std::uint64_t played = 0;
  std::uint64_t rebuilt = 0;
  std::uint64_t concealed = 0;
  std::uint64_t underruns = 0;
  std::uint64_t rebuffers = 0;
  std::uint64_t tail_underruns = 0;
  std::uint64_t stretched = 0;
  std::uint64_t dropped = 0;
  std::uint64_t discarded = 0;
  std::uint64_t resets = 0;
  std::uint64_t expected = 0;
  std::uint32_t target = 0;

  double loss_pct() const;
};

// Results of insert.
inline constexpr int INSERT_STORED = 0;
inline constexpr int INSERT_RESTARTED = 1;
inline constexpr int INSERT_DUPLICATE = 2;
inline constexpr int INSERT_LATE = 3;

enum class state_e : std::uint32_t { idle = 0, buffering = 1, playing = 2 };

class buffer_t {
public:
  explicit buffer_t(config_t settings);

  int insert(std::uint16_t seq, slot_t slot);
  unit_t pull(std::uint64_t now);
  void note_output(bool silent, std::uint32_t samples);
  void window_tick(std::uint64_t now);
  void reset_window(std::optional<std::uint64_t> start);

  void skip_to(std::uint64_t seq);
  void try_start();
  void adapt();
  void reset();
  void advance(bool played);

  stats_t stats() const;
  std::optional<std::uint16_t> highest_seq() const;
  std::uint64_t current_span() const;
  std::uint32_t desired_frames() const;
  std::uint64_t frames_in_us(std::uint64_t us) const;
  std::uint64_t depth_frames(std::uint64_t seq) const;
  std::uint64_t depth_ms() const;

  state_e state() const { return state_; }
  std::uint32_t target() const { return target_; }
  std::uint32_t frame_samples() const { return frame_samples_; }
  std::optional<std::uint64_t> next() const { return next_; }
  std::size_t stored() const { return slots_.size(); }
  const config_t& settings() const { return settings_; }

  static constexpr std::size_t MAX_SLOTS = 512;
  static constexpr std::uint64_t SEQ_BASE = std::uint64_t(1) << 20;
  static constexpr std::uint64_t WINDOW_US = 2000000;

private:
  enum : std::uint32_t { ADJUST_NONE = 0, ADJUST_DROP = 1, ADJUST_STRETCH = 2 };
  static constexpr std::uint64_t NO_WAIT = std::numeric_limits<std::uint64_t>::max();

  void clear_window_counters();
  void restart_calm();

  config_t settings_;
  std::uint32_t target_;
  state_e state_ = state_e::idle;
  std::map<std::uint64_t, slot_t> slots_;
  std::optional<std::uint64_t> next_;
  std::optional<std::uint64_t> highest_;
  std::optional<std::uint64_t> span_first_;
  std::uint64_t span_total_ = 0;
  std::uint64_t history_ = 0;
  std::optional<std::uint64_t> last_arrival_;
  std::uint32_t frame_samples_ = 960;
  std::uint32_t underrun_run_ = 0;
  std::uint64_t pending_underruns_ = 0;
  std::uint64_t pending_rebuffers_ = 0;
  std::uint64_t idle_samples_ = 0;
  std::uint32_t adjust_ = ADJUST_NONE;
  std::optional<std::uint64_t> window_start_;
  std::uint64_t window_received_ = 0;
  std::uint64_t window_late_ = 0;
  std::uint64_t window_underruns_ = 0;
  std::uint32_t window_max_depth_ = 0;
  std::uint64_t window_min_wait_ = NO_WAIT;
  std::uint32_t calm_windows_ = 0;
  std::uint64_t calm_min_wait_ = NO_WAIT;
  stats_t stats_;
};

// Transit times (arrival − capture) of one sender, with the RFC 3550 interarrival jitter
// estimate in microseconds.
class transit_t {
public:
  explicit transit_t(std::uint64_t capacity);
  void observe(std::uint64_t arrival, std::uint64_t capture);
  void reset();
  std::vector<std::int64_t> relative_delay_percentiles(const std::vector<double>& percents) const;
  double jitter() const { return jitter_; }

private:
  std::uint64_t capacity_;
  std::deque<std::int64_t> history_;
  std::optional<std::int64_t> last_;
  double jitter_ = 0.0;
};

} // namespace mic_jitter
