#pragma once
// The host's one upload planner: every running stream registers here with its facts; the
// planner splits the learned upload budget max-min fairly between the remote streams and gives
// each a picture, bitrate, encoder cap and what limits it. One mutex guards it all; it has no
// thread of its own and never calls back into its callers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "budget/stream_budget_bands.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_memory.h"

namespace stream_budget {

using steady_time_t = std::chrono::steady_clock::time_point;

// What a stream tells the planner about itself; rates in kbps, 0 = none.
struct session_facts_t {
  std::string id;
  std::string name;
  kind_e kind = kind_e::browser;
  path_e path = path_e::lan;
  goal_e goal = goal_e::balanced;
  int codec = 0;
  int height = 0;
  double aspect = 0.0;
  int fps = 0;
  int viewer_height_cap = 0;
  int viewer_fps_cap = 0;
  bool height_requested = false;
  bool fps_requested = false;
  int host_height_cap = 0;
  int host_fps_cap = 0;
  int client_cap_kbps = 0;
  int auto_cap_kbps = 0;
  // Stands in for the band's high value in the demand and target.
  int want_kbps = 0;
  int connection_kbps = 0;
  double overhead_factor = 1.0;
  std::string tier;
  int display_height = 0;
  int display_fps = 0;
};

struct rung_t {
  int height = 0;
  int fps = 0;
  int kbps = 0;
  bool operator==(const rung_t&) const = default;
};

// One rate report of a session.
struct sample_t {
  int sent_kbps = 0;
  bool congested = false;
  int delivered_kbps = 0;
  bool has_delivered = false;
  int encoded_kbps = 0;
  double loss = 0.0;
};

struct plan_t {
  bool remote = false; // held to the upload budget
  int allowance_kbps = 0;
  int advertised_kbps = 0;
  int encoder_cap_kbps = 0; // 0 = no cap
  rung_t target;
  rung_t rung;
  bool fits = false;
  limit_e limit = limit_e::none;
  bool operator==(const plan_t&) const = default;
};

// The planner's bookkeeping of an upload probe.
struct probe_state_t {
  bool probing = false;
  std::optional<steady_time_t> ended_at;
  std::string owner;
  bool others_congested = false;
};

// What a probe saw when it stopped congested; rates in kbps, the round trip in ms.
struct probe_congestion_t {
  int rate_kbps = 0;
  int delivered_kbps = 0;
  int clean_rate_kbps = 0; // 0: no step was clean
  int start_kbps = 0;
  int round_trip = 0;
  int clean_delivered_kbps = 0;
};

// What a new stream would play at a goal and path: "fits", "lowered" or "not_viable".
struct verdict_t {
  std::string verdict;
  rung_t target;
  rung_t plays;
  limit_e reason = limit_e::none;
};

// Max-min fair shares of budget: small demands are met in full, the rest shares equally.
std::vector<int> split(int budget, const std::vector<int>& demands);

nlohmann::json rung_json(const rung_t& rung, bool with_kbps);
nlohmann::json verdict_json(const verdict_t& verdict);

class host_t {
public:
  using steady_clock_t = std::function<steady_time_t()>;

  // memory_path may be empty: nothing is then read or written. The steady clock times the
  // file writes.
  host_t(settings_t settings, std::filesystem::path memory_path,
         steady_clock_t steady_now = &std::chrono::steady_clock::now);

  void update(const session_facts_t& facts, steady_time_t now, std::int64_t unix);
  void sample(std::string_view id, const sample_t& sample, steady_time_t now, std::int64_t unix);
  void set_current(std::string_view id, const rung_t& rung);
  void remove(std::string_view id, std::int64_t unix);
  std::optional<plan_t> plan(std::string_view id);

  int budget_kbps(std::int64_t unix);
  std::optional<int> capacity_kbps(std::int64_t unix);
  std::optional<int> reserved_kbps(std::int64_t unix);
  bool limits(path_e path);
  void set_settings(const settings_t& settings, std::int64_t unix);

  void save(bool force);
  void flush();
  memory_t memory();
  // Drops everything known of the upload.
  void forget(std::int64_t unix);

  void probe_started(std::string_view id);
  void probe_ended(steady_time_t now);
  probe_state_t probe_state();
  // The whole probe stayed clean while the upload carried kbps.
  void probe_clean(int kbps, std::int64_t unix);
  void probe_congested(std::string_view id, const probe_congestion_t& pc, steady_time_t now,
                       std::int64_t unix);
  // What the other remote streams last sent.
  int others_sent_kbps(std::string_view id);
  // How far a stream's probe should go, 0 for no probe.
  int probe_goal_kbps(std::string_view id, std::int64_t unix);

  int allowance_for_new(path_e path, int kbps, kind_e kind, int fps, std::int64_t unix);
  verdict_t readout(goal_e goal, path_e path, int height, int fps, int codec, kind_e kind,
                    std::int64_t unix);
  // The whole budget for the desktop app: the upload, the streams and the readouts.
  nlohmann::json status_json(goal_e goal, int height, int fps, int codec, std::int64_t unix);

private:
  struct slot_t {
    int kbps = 0;
    steady_time_t at;
    bool own_path = false;
  };
  struct session_t {
    session_facts_t facts;
    sample_t last;
    std::optional<steady_time_t> congested_at;
    std::optional<slot_t> slot;
    std::optional<slot_t> previous_slot;
    std::optional<rung_t> current;
    overhead_t overhead;
    bool frame_bits_learned = false;
    plan_t plan;
  };
  struct demand_t {
    int encoded_kbps = 0;
    int wire_kbps = 0;
  };
  using history_t = std::deque<std::pair<steady_time_t, int>>;

  // All below assume the mutex is held.
  int new_share(path_e path, int kbps, const overhead_t& overhead, int fps, std::int64_t unix);
  overhead_t overhead_of(kind_e kind) const;
  int others_sent_locked(std::string_view id) const;
  void replan(std::int64_t unix);
  demand_t demand_of(const session_t& s) const;
  void plan_session(session_t& s, int share, std::int64_t unix);
  limit_e limit_of(const session_t& s, int h2, int f2, bool reduced) const;
  void save_locked(bool force);
  void attribute_path_limits(steady_time_t now);
  void observe(steady_time_t now, std::int64_t unix);
  void observe_congestion(steady_time_t now, std::int64_t unix);
  void observe_clean(steady_time_t now, std::int64_t unix);

  std::mutex mutex_;
  settings_t settings_;
  estimator_t estimator_;
  memory_file_t file_;
  steady_clock_t steady_now_;
  std::map<std::string, session_t, std::less<>> sessions_;
  history_t sent_history_;
  history_t delivered_history_;
  std::optional<steady_time_t> clean_window_;
  std::optional<steady_time_t> clean_streak_;
  std::optional<steady_time_t> last_action_;
  probe_state_t probe_;
  std::optional<steady_time_t> remote_grace_until_;
  std::map<kind_e, overhead_t> learned_overhead_;
};

// The process-wide planner, with the configured settings and the memory file of the engine's
// application data folder.
host_t& host();
// The budget settings and goal from the engine's configuration.
settings_t config_settings();
goal_e config_goal();

} // namespace stream_budget
