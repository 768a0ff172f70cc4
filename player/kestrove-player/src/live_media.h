#pragma once
// The player's side of one live stream's media: the sound callback that plays decoded
// blocks, the presenter's report handling with its optional trace, and the decoder thread
// that decodes each complete frame, hands it to the presenter and closes a statistics window
// once a second.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "gs_audio/decode.h"
#include "gs_session/control.h"
#include "gs_video/depacketizer.h"
#include "kp_app/options.h"
#include "kp_app/session.h"
#include "kp_budget/bandwidth.h"
#include "kp_render/present.h"
#include "kp_stats/latency.h"
#include "kp_tools/coach_stream.h"
#include "kp_stats/stats.h"
#include "live_budget.h"
#include "live_listener.h"

class CAMetalLayer;

namespace kp_audio_out::coreaudio {
class AudioOutput;
}

namespace kestrove_player::live {

struct AudioState {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> output_failed{false};
};

// Scales samples by volume percent into out (100 and above: unchanged copy).
void scale_samples(std::span<const float> in, std::uint8_t volume, std::span<float> out);

// The sound callback: opens the output with the first block, then plays every block at the
// shared volume (zeros in silent mode). A failed open is reported once and sound stays off.
gs_audio::PcmCallback audio_callback(std::shared_ptr<std::atomic<std::uint8_t>> volume,
                                     std::shared_ptr<AudioState> state, bool silent);

struct Counters {
  std::atomic<std::uint64_t> rendered{0}, dropped{0}, queue_sum_us{0}, render_sum_us{0};
};

class PresentTrace {
public:
  // From KESTROVE_PLAYER_PRESENT_TRACE; none when unset or the file cannot be written.
  static std::unique_ptr<PresentTrace> from_environment();
  static std::unique_ptr<PresentTrace> open(const std::string& path);
  ~PresentTrace();
  void line(const kp_render::present::PresentReport& report);

private:
  explicit PresentTrace(std::FILE* file) : file_(file) {}
  std::mutex mutex_;
  std::FILE* file_;
};

kp_render::present::ReportCallback present_callback(std::shared_ptr<Counters> counters,
                                                     std::shared_ptr<PresentTrace> trace,
                                                     std::shared_ptr<latency::LatencyTracker> latency,
                                                     std::shared_ptr<std::atomic<std::uint64_t>> shown_host_us);

// The coach stream's overlay callable: hands the image to the presenter's first overlay slot
// while the presenter lives.
coach::Overlay presenter_overlay(std::weak_ptr<kp_render::present::Presenter> presenter);

kp_render::present::PresenterConfig presenter_config(options::PresentMode mode, float fps, double refresh_hz);

struct DecoderSetup {
  std::shared_ptr<gs_video::depacketizer::FrameQueue> queue;
  kp_types::media::VideoFormat format;
  std::uint32_t format_bits = 0;
  std::int32_t width = 0, height = 0; // of the negotiated stream
  std::shared_ptr<kp_render::present::Presenter> presenter;
  std::shared_ptr<Counters> counters;
  std::shared_ptr<latency::LatencyTracker> latency;
  std::shared_ptr<RunBudget> budget;
  std::shared_ptr<Sends> sends;
  std::shared_ptr<gs_session::control::Shared> control;
  std::shared_ptr<std::atomic<bool>> stopping;
  std::shared_ptr<stats::StatsThread> stats;
  bool debug = false;
  session::Sender sender;
};

// A closed statistics window: the snapshot's counters and the bytes received in it.
struct ClosedWindow {
  stats::StatsSnapshot snapshot;
  std::uint64_t bytes = 0;
};

// The decoder thread's per-frame accounting of one statistics window.
class FrameAccounting {
public:
  // Frame numbers and bytes of a newly arrived frame; true when the window is due to close.
  bool arrived(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t now_us);
  // Host latency, counts, reassembly time and input number of the frame.
  void received(const gs_video::depacketizer::DecodeUnit& unit);
  void decoded(std::uint64_t decoded_us, std::uint64_t enqueued_us);
  // The window so far with the presenter's counters (taken and zeroed); a new one starts.
  ClosedWindow take(std::uint64_t now_us, Counters& counters, std::uint32_t format_bits);

  // The input number of the latest frame that carried one, and how often it changed.
  std::uint32_t input_number() const { return input_number_; }
  std::uint64_t input_changes() const { return input_changes_; }

private:
  stats::StatsSnapshot w_;
  std::uint64_t bytes_ = 0;
  bool seen_ = false;
  std::uint32_t last_frame_ = 0;
  std::uint32_t input_number_ = 0;
  std::uint64_t input_changes_ = 0;
};

// What the connection knows when a window closes.
struct ConnectionFacts {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rtt; // round trip and its variance, ms
  std::optional<gs_session::tallowfen::Budget> host_budget;   // the latest 0x5603
  std::optional<gs_session::tallowfen::HostTiming> host_timing;
  std::optional<gs_session::tallowfen::ClockOffset> clock_offset;
};
ConnectionFacts connection_facts(gs_session::control::Shared& control);

// The decoder thread's work around decoding: the window accounting and the received-bytes
// meter per frame, latency tracking, and once a second the window close that feeds the
// budget, the debug line and the statistics thread.
class DecoderBookkeeping {
public:
  using Facts = std::function<ConnectionFacts()>;
  DecoderBookkeeping(const DecoderSetup& setup, Facts facts);

  // A frame taken from the queue; closes the window first when it is due.
  void arrived(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t now_us);
  void decoded(const gs_video::depacketizer::DecodeUnit& unit, std::uint64_t decoded_us);
  void close_window(std::uint64_t now_us);

private:
  const DecoderSetup& s_;
  Facts facts_;
  FrameAccounting accounting_;
  bandwidth::BandwidthTracker bandwidth_{10, 250};
};

// Runs "kp-decode" until the queue stops.
std::thread start_decoder(DecoderSetup setup);

// Frame-number accounting: a gap below 65536 frames counts as missing.
struct FrameGap {
  std::uint32_t expected = 0, missing = 0;
};
FrameGap frame_gap(std::uint32_t last, std::uint32_t now);

} // namespace kestrove_player::live
