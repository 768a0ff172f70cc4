#pragma once
// The host's upload budget: the paths a stream can take, the goals a user can choose, and
// what a new stream would be allowed.

#include <cstdint>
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

private:
  std::mutex mutex_;
};

host_t& host();

path_e classify(bool tcp, bool relay, std::string_view peer_address, std::optional<int> hops);
goal_e config_goal();
settings_t config_settings();
std::optional<goal_e> parse_goal(std::string_view word);
std::uint8_t to_wire(goal_e goal);
std::string_view to_string(path_e path);
std::string_view to_string(goal_e goal);

} // namespace stream_budget
