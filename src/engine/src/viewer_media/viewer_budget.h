#pragma once
// The picture box and frame-rate cap a viewer's encode reads, from its wishes and the budget;
// the small decisions behind a viewer's rate: which path its media takes, and whether its path
// is worth probing (values in, values out); and the viewer's rate kept with the host's upload
// budget.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "budget/stream_budget_vocabulary.h"
#include "video/video_status.h"
#include "viewer_encodes/webrtc_encodes_placement.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer/webrtc_bitrate.h"

namespace webrtc_viewer {

// The bounds of the picture a viewer may ask for: the captured display (none when nothing has
// been captured), the server's maxima and, for everyone but the owner, the host's guest caps.
// The one computation behind the encodes' pictures and what a guest's page is told.
webrtc_encodes::picture_limits_t picture_limits(const std::optional<video::captured_display_t>& display,
                                                bool guest_caps);

struct viewer_t;

// Both under the viewer's lock.
void apply_encode_box(viewer_t& viewer);
void apply_fps_cap(viewer_t& viewer);

// What the selected candidate pair tells of the media's path.
struct pair_facts_t {
  bool local_relayed = false;
  bool remote_relayed = false;
  std::string remote_address;
};
pair_facts_t pair_facts(const viewer_rtc::candidate_pair_t& pair);

// The path a viewer's rate starts from; a relay while no pair is selected, the cautious guess.
webrtc_bitrate::path_e start_path(const std::optional<pair_facts_t>& pair);
// The budget's path of a WebRTC viewer: internet while no pair is selected. The lowest round
// trip lets a mesh VPN peer that answers fast count as LAN.
stream_budget::path_e budget_path(const std::optional<pair_facts_t>& pair,
                                  std::optional<int> lowest_rtt_ms);

// Media kbps as the wire carries them, with packet and RTCP overhead.
int wire_kbps(int media_kbps);

// What the probe decision looks at before it asks the budget.
struct probe_gate_t {
  bool probed = false;
  bool webrtc = false; // a peer connection and no fallback session
  std::optional<std::chrono::steady_clock::time_point> media_started_at;
  bool live_plan = false; // a plan is stored and the budget holds the viewer to it
};
// Whether the viewer's path is due for the budget's probe question now.
bool probe_due(const probe_gate_t& gate, std::chrono::steady_clock::time_point now);

enum class probe_choice_e {
  pointless, // the budget has nothing to learn: never asked again
  not_now,   // a channel is not open or another probe runs: asked again next time
  start,     // running was taken for this probe
};
// goal_kbps from the budget; channels_open: both input channels are open. Takes running only
// when it answers start.
probe_choice_e choose_probe(int goal_kbps, bool channels_open, std::atomic<bool>& running);

// Set while a path probe runs anywhere in the engine; probes would compete for the upload.
std::atomic<bool>& probe_running();

// The viewer's rate when its media starts; after one budget_update(viewer, now, false).
void start_bitrate(viewer_t& viewer);
// Reconciles the viewer with the host's upload budget; with_sample: its controller has just
// been stepped with fresh feedback. Call without the viewer's lock.
void budget_update(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                   bool with_sample);
// Starts the viewer's one path probe when the budget has something to learn.
void maybe_probe(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                 std::int64_t unix_now);

} // namespace webrtc_viewer
