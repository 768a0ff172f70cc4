#pragma once
// A browser viewer's supervision part: where it is in its life and what the supervision loop
// measured of its media. The part has no lock and no thread of its own: its plain fields are
// the manager's, written by the admission, the media start and the manager's supervision
// thread, under the manager's mutex where more than one of them may run (readiness); the
// atomics are set by the peer connection's callbacks, the sidecar's reports and the teardown,
// and read anywhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "budget/stream_budget_vocabulary.h"
#include "viewer_rtc/rtc_peer.h"

namespace webrtc_viewer {

class ws_session_t;

struct supervision_part_t {
  std::atomic<viewer_rtc::state_e> pc_state{viewer_rtc::state_e::fresh};
  // The WebSocket fallback's or the sidecar's session; set before the viewer is ready.
  std::shared_ptr<ws_session_t> ws;
  // Served through the sidecar, which reports its round trip and dropped frames.
  bool webtransport = false;
  std::atomic<std::int32_t> wt_rtt{-1}; // ms; negative until the sidecar reports one
  std::atomic<std::uint32_t> wt_dropped{0};
  std::atomic<bool> closing{false};
  bool ready = false; // with ready_at
  bool media_started = false;
  std::chrono::steady_clock::time_point ready_at{};
  std::uint64_t seq = 0;
  std::optional<std::chrono::steady_clock::time_point> disconnected_since;
  // The supervision loop's measurements of the running media.
  std::optional<std::chrono::steady_clock::time_point> media_started_at;
  std::optional<std::chrono::steady_clock::time_point> last_measurement;
  std::uint64_t last_sent_bytes = 0;
  std::int32_t last_drop_episodes = 0; // the session's counter at the previous measurement
  std::uint32_t last_wt_dropped = 0;   // the sidecar's counter at the previous measurement
  int sent_kbps = 0; // 0 when not measurable
  double loss = 0;   // from the last fresh receiver report, else 0
  std::optional<int> lowest_rtt;
  std::optional<std::chrono::steady_clock::time_point> last_stats_line;
  std::optional<stream_budget::path_e> cached_path;
};

// Where the viewer's link to its browser stands, as the supervision loop decides on it.
enum class link_e { waiting, up, disconnected, closed };
link_e link_of(const supervision_part_t& supervision);

} // namespace webrtc_viewer
