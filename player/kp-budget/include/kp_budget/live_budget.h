#pragma once
// Everything one live connector knows about the picture and bitrate of its stream, replanned
// whenever a fact changes. Not synchronised itself: the assembly keeps it behind one mutex that
// the connector, the decoder thread and the stream control share, and calls, with it held:
//   seed_facts(host facts)      at the first launch (facts_seeded() false): display and budget
//                               facts; again at every launch whose preferences have
//                               native_quality set, which refreshes only the display facts;
//   plan_launch(prefs, w, h, hz) at every (re)launch, for the stream request and view;
//   stream_started(...)         once the connection is up; it returns the bitrate to ask for;
//   on_stats_window(...)        from the decoder thread once a second; when the outcome has an
//                               event it sends "budget" with budget_event(outcome), it sends
//                               the stream preferences when prefs_changed and asks for a relaunch
//                               when reconnect;
//   set_prefs(prefs) + replan() when a "prefs" command replaces the preferences (send the
//                               stream preferences when replan() returns true);
//   report()                    for the "budget" member of each stats snapshot;
//   prefs_limits()              for the stream preferences message and the rates a "prefs"
//                               command reports.
// Times are of the player's monotonic clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kp_app/options.h"
#include "kp_budget/connection.h"
#include "kp_budget/plan.h"
#include "kp_budget/report.h"

namespace gs_session::tallowfen {
struct Budget;
}
namespace kestrove_player::session {
struct StreamPrefs;
}

namespace kestrove_player::live_budget {

// What the budget takes from the command line, fixed for the connector's life.
struct BudgetOptions {
  std::string codec = "auto";      // --codec
  std::int32_t bitrate_kbps = 0;   // --bitrate, 0 = none
  std::int32_t fps = 0;            // --fps
  std::int32_t width = 0, height = 0; // --resolution / --width --height
  std::int32_t tier = 0;           // --tier / --height as a requested height
  std::uint8_t goal = budget::balanced; // --goal as a goal code
  bool goal_given = false;
  bool auto_tuning = false;
  bool data_saver = false;         // the initial preference
  bool remote = false;             // the host is not on the LAN

  static BudgetOptions from(const options::Options& options);
};

// The host's facts from its server information (the connector reads and normalises them).
struct HostFacts {
  std::int32_t display_width = 0, display_height = 0, display_fps = 0; // 0 = unknown
  budget::HostBudget budget; // present only when the host reported a valid path
  bool goal_present = false; // the host named a goal (budget.goal holds it)
};

struct LaunchPlan {
  std::int32_t width = 0, height = 0, fps = 0, bitrate_kbps = 0;
  float crop_x = 0, crop_y = 0, crop_width = 1, crop_height = 1; // fractions of the host picture
  bool fill = false;
  std::uint8_t view_mode = 0; // 0 fit, 1 fill
  bool view_auto = false;
  std::uint8_t goal = budget::balanced;
};

// One statistics window as the decoder thread counted it; window_start_us 0 = no window.
struct StatsWindow {
  std::uint64_t window_start_us = 0;
  std::uint64_t decode_us_total = 0;
  std::uint32_t frames_received = 0, frames_decoded = 0, frames_expected = 0, frames_lost = 0;
};

struct WindowOutcome {
  bool has_event = false; // the plan moved or a relaunch is due: send "budget"
  budget::BudgetReport report;
  bool prefs_changed = false;
  bool reconnect = false;
};

// The "budget" event's fields: budget_json(report) with "reconnect".
nlohmann::json budget_event(const WindowOutcome& outcome);

// The debug view, in this order.
struct BudgetState {
  std::int32_t cap_kbps = 0, connection_kbps = 0, fps_cap = 0;
  std::int32_t stream_height = 0, stream_fps = 0;
  bool pending_reconnect = false;
  std::int32_t connection_limit_kbps = 0, decoder_max_height = 0, decoder_max_fps = 0;

  // "BudgetState { cap_kbps: 0, connection_kbps: 0, ... decoder_max_fps: 0 }" for the debug line.
  std::string debug_text() const;
};

// What the stream preferences message asks of the host, and the rates in force.
struct PrefsLimits {
  bool data_saver = false;
  std::int32_t max_fps = 0;         // the preferred frame rate under data saver, capped by fps_cap
  std::int32_t max_kbps = 0;        // the preferred bitrate under data saver, capped by cap_kbps
  std::int32_t connection_kbps = 0;
  std::int32_t fps = 0;             // max_fps, no higher than what the host accepted
  std::int32_t kbps = 0;            // effective_bitrate_kbps()
};

// 2 for an AV1 video format, 1 for HEVC, else 0.
std::int32_t codec_index_of_format(std::uint32_t video_format);

class LiveBudget {
public:
  explicit LiveBudget(BudgetOptions options);
  ~LiveBudget();
  LiveBudget(const LiveBudget&) = delete;
  LiveBudget& operator=(const LiveBudget&) = delete;

  bool facts_seeded() const;
  void seed_facts(const HostFacts& facts);

  LaunchPlan plan_launch(const session::StreamPrefs& prefs, std::int32_t screen_width, std::int32_t screen_height,
                         double refresh_hz);
  // What the host accepted; resets the relaunch and decoder guards' clocks. Returns
  // effective_bitrate_kbps() after replanning.
  std::int32_t stream_started(std::int32_t fps, std::int32_t kbps, std::uint32_t video_format, std::uint64_t now_ms);

  void set_prefs(const session::StreamPrefs& prefs);
  // True when cap_kbps, connection_kbps or fps_cap changed.
  bool replan();

  WindowOutcome on_stats_window(const StatsWindow& window, std::uint64_t now_us, std::uint64_t bytes,
                                std::int32_t codec, std::optional<std::int32_t> rtt_ms,
                                const gs_session::tallowfen::Budget* host_budget, bool stopping);

  budget::BudgetReport report() const;
  std::int32_t effective_bitrate_kbps() const;
  PrefsLimits prefs_limits() const;
  BudgetState state() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kestrove_player::live_budget
