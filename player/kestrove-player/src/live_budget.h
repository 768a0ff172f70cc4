#pragma once
// What a live stream needs of the run's bandwidth budget: the launch plan, the caps in force
// and the statistics window it is told about once a second. The run holds one budget for
// all its attempts behind a mutex; `SimpleBudget` plans from the options and preferences
// alone, with no caps and no tuning.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kp_app/options.h"
#include "kp_app/session.h"

namespace kestrove_player::live {

struct LaunchPlan {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t bitrate_kbps = 0;
  std::uint8_t view_mode = 0;                   // 0 fit, 1 fill
  std::array<float, 4> crop{0.f, 0.f, 1.f, 1.f}; // x, y, width, height of the host picture
  bool fill = false;
  bool view_auto = false;
};

// The host's facts from its server information.
struct HostFacts {
  std::int32_t display_width = 0, display_height = 0, display_fps = 0;
  std::optional<std::uint8_t> budget_path; // 0 lan, 1 internet, 2 relay, 3 tcp
  std::uint32_t budget_max_kbps = 0, budget_upload_kbps = 0, budget_reserved_kbps = 0;
  std::uint8_t host_goal = 2; // 1 performance, 2 balanced, 3 quality
  bool host_goal_present = false;
};

// The limits the budget holds (0: none), and what the host accepted at launch.
struct BudgetCaps {
  std::int32_t fps_cap = 0;
  std::int32_t cap_kbps = 0;
  std::int32_t connection_kbps = 0;
  std::uint32_t stream_fps = 0;
  std::uint32_t stream_kbps = 0;
};

// One second of the decoder thread's accounting, as the budget and statistics read it.
struct StatsWindow {
  std::uint64_t start_us = 0, end_us = 0;
  std::uint32_t frames_received = 0, frames_expected = 0, frames_missing = 0, frames_decoded = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reassembly_sum_us = 0, decode_sum_us = 0;
  std::uint16_t host_latency_min = 0, host_latency_max = 0; // 0.1 ms units
  std::uint32_t host_latency_sum = 0, host_latency_count = 0;
  std::uint64_t rendered = 0, dropped = 0, queue_sum_us = 0, render_sum_us = 0;
  std::uint32_t video_format = 0;
  std::optional<std::uint32_t> rtt_ms;
};

// What closing a window asks of the stream.
struct WindowOutcome {
  std::vector<std::pair<std::string, nlohmann::json>> events; // e.g. "budget" lines
  bool prefs_changed = false;
  bool relaunch = false;
};

class LiveBudget {
public:
  virtual ~LiveBudget() = default;
  // Host facts: recorded on the first attempt, and again when `again` is set.
  virtual void record_host_facts(const HostFacts& facts, bool again) = 0;
  virtual LaunchPlan plan_launch(const options::Options& options, const session::StreamPrefs& prefs,
                                 std::uint32_t width, std::uint32_t height, double refresh_hz) = 0;
  // The stream the host accepted: fps, kbit/s and codec index (0 H.264, 1 HEVC, 2 AV1).
  virtual void stream_started(std::uint32_t fps, std::uint32_t kbps, std::uint8_t codec, std::uint64_t now_ms) = 0;
  virtual void set_prefs(const session::StreamPrefs& prefs) = 0;
  virtual const session::StreamPrefs& prefs() const = 0;
  virtual BudgetCaps caps() const = 0;
  // 1 performance, 2 balanced, 3 quality.
  virtual std::uint8_t effective_goal() const = 0;
  virtual WindowOutcome on_stats_window(const StatsWindow& window, bool stopping) = 0;

  std::mutex mutex; // held by every caller
};

class SimpleBudget final : public LiveBudget {
public:
  explicit SimpleBudget(std::uint8_t player_goal, bool goal_given)
      : player_goal_(player_goal), goal_given_(goal_given) {}
  void record_host_facts(const HostFacts& facts, bool again) override;
  LaunchPlan plan_launch(const options::Options& options, const session::StreamPrefs& prefs, std::uint32_t width,
                         std::uint32_t height, double refresh_hz) override;
  void stream_started(std::uint32_t fps, std::uint32_t kbps, std::uint8_t codec, std::uint64_t now_ms) override;
  void set_prefs(const session::StreamPrefs& prefs) override { prefs_ = prefs; }
  const session::StreamPrefs& prefs() const override { return prefs_; }
  BudgetCaps caps() const override { return caps_; }
  std::uint8_t effective_goal() const override;
  WindowOutcome on_stats_window(const StatsWindow&, bool) override { return {}; }

private:
  std::uint8_t player_goal_;
  bool goal_given_;
  bool facts_recorded_ = false;
  HostFacts facts_;
  session::StreamPrefs prefs_;
  BudgetCaps caps_;
};

// The smaller of two limits where 0 or less means none; 0 when neither is a limit.
std::int64_t min_positive(std::int64_t a, std::int64_t b);
// A preferred frame rate or bitrate after the data-saver rule: 0 or all ones is no
// preference (30 fps, 4000 kbit/s with data saver); data saver caps the rest at those.
std::uint32_t saver_fps(std::uint32_t requested, bool data_saver);
std::uint32_t saver_kbps(std::uint32_t requested, bool data_saver);
// The frame rate and bitrate in force for these preferences.
session::Applied applied_rates(const session::StreamPrefs& prefs, const BudgetCaps& caps);
// The 13-byte stream-preferences message.
std::array<std::uint8_t, 13> prefs_payload(const session::StreamPrefs& prefs, const BudgetCaps& caps,
                                           std::uint8_t launch_goal);

} // namespace kestrove_player::live
