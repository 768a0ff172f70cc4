#pragma once
// The host's upload budget: the paths a stream can take, the goals a user can choose, and
// what a new stream would be allowed.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace stream_budget {

enum class path_e : int { lan = 0, internet = 1, relay = 2, tcp = 3 };
enum class goal_e : int { performance = 0, balanced = 1, quality = 2 };
enum class kind_e : int { player = 1 };

struct rung_t {
  int height = 0;
  int fps = 0;
  std::uint32_t kbps = 0;
};

struct verdict_t {
  std::string verdict;
  rung_t target;
  rung_t plays;
  int reason = 0;
};

enum class limit_e : int { none = 0, ceiling = 1, capacity = 2, guest = 3 };

// What one session is, as the planner weighs it.
struct session_facts_t {
  std::string id;
  std::string name;
  std::uint32_t kind = 2; // 1 one of our players, 2 another client
  path_e path = path_e::lan;
  goal_e goal = goal_e::balanced;
  int guest_max_height = 0;
  int guest_max_fps = 0;
  int codec = 0;
  int height = 0;
  double aspect = 0.0;
  int fps = 0;
  int player_bitrate_cap_kbps = 0;
  int configured_kbps = 0;
  int player_bitrate_limit_kbps = 0;
  double overhead = 1.0;
  int display_height = 0;
  int display_rate = 0;
  std::string extra;
};

// What a session measured over its last interval.
struct sample_t {
  int sent_kbps = 0;
  bool congested = false;
  std::optional<int> delivered_kbps;
  int encoded_kbps = 0;
  double loss = 0.0;
};

// What the planner decided for one session.
struct plan_t {
  int encoder_kbps = 0;
  rung_t target;
  limit_e limit = limit_e::none;
  bool operator==(const plan_t& o) const {
    return encoder_kbps == o.encoder_kbps && target.height == o.target.height &&
           target.fps == o.target.fps && target.kbps == o.target.kbps && limit == o.limit;
  }
};

inline constexpr std::size_t budget_message_size = 20;

struct settings_t {
  int remote_ceiling_kbps = 0;
};

std::int64_t unix_now();

class host_t {
public:
  std::uint32_t allowance_for_new(path_e path, int ceiling_kbps, kind_e kind, int fps,
                                  std::int64_t now);
  std::optional<std::uint32_t> capacity_kbps(std::int64_t now);
  std::optional<std::uint32_t> reserved_kbps(std::int64_t now);
  bool limits(path_e path);
  verdict_t readout(goal_e goal, path_e path, int height, int fps, int extra, kind_e kind,
                    std::int64_t now);

  // A session's part in the plan: join or refresh, measurements, the plan, what it uses now.
  void update(const session_facts_t& facts, std::chrono::steady_clock::time_point start,
              std::int64_t now);
  void remove(const std::string& key, std::int64_t now);
  void sample(const std::string& key, const sample_t& sample,
              std::chrono::steady_clock::time_point now, std::int64_t unix_now);
  std::optional<plan_t> plan(const std::string& key);
  void set_current(const std::string& key, const rung_t& rung);

private:
  struct member_t {
    session_facts_t facts;
    rung_t current;
  };
  std::mutex mutex_;
  std::map<std::string, member_t> members_;
};

host_t& host();

path_e classify(bool tcp, bool relay, std::string_view peer_address, std::optional<int> hops);
path_e route(bool tcp, bool relay, std::string_view peer_address);
bool is_remote(path_e path);
// Wire values 1, 2, 3 are the goals performance, balanced, quality.
std::optional<goal_e> goal_from_wire(std::uint8_t wire);
// Whether a GameStream session's path is congested: never in its first 5 s; then when the
// round-trip time rose well above its lowest, loss passed 2 % or a keyframe was requested.
bool gamestream_congested(bool keyframe_requested, std::optional<int> rtt_ms,
                          std::optional<int> lowest_rtt_ms, std::chrono::nanoseconds since_start,
                          double loss);
// The 20-byte plan message (0x5603) for a player.
std::array<std::uint8_t, budget_message_size> encode_budget_message(path_e path, const plan_t& plan,
                                                                    goal_e goal,
                                                                    std::uint32_t capacity_kbps,
                                                                    std::uint32_t reserved_kbps);
// Data packets a player lost past FEC in one frame, from its FEC-loss report (0x5502).
std::optional<std::uint32_t> frame_fec_lost_data_packets(std::string_view bytes);
std::string_view to_string(limit_e limit);
goal_e config_goal();
settings_t config_settings();
std::optional<goal_e> parse_goal(std::string_view word);
std::uint8_t to_wire(goal_e goal);
std::string_view to_string(path_e path);
std::string_view to_string(goal_e goal);

} // namespace stream_budget
