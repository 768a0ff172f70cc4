#pragma once
// The host's upload budget as a player on the internet meets it: the test's own network
// namespace with a veth pair whose host end has a public-looking address, our engine listening
// there with the remote limit on, and the second player given an identity the engine paired.
// The player either shares the test's namespace (its traffic then stays on loopback) or runs
// in a namespace of its own at the other end of the veth, where the engine's upload crosses
// the host-side veth and a rate cap there can congest it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_host.h"
#include "player_process.h"

namespace kp_test {

inline constexpr const char* budget_host_address = "11.83.0.1";
inline constexpr const char* budget_player_address = "11.83.0.2";

// Nothing here reaches the machine's own network: both namespaces are the test's.
class budget_net_t {
public:
  // player_apart: the player's end of the veth goes to a namespace of its own.
  explicit budget_net_t(bool player_apart);
  ~budget_net_t();
  budget_net_t(const budget_net_t&) = delete;
  budget_net_t& operator=(const budget_net_t&) = delete;

  const std::string& error() const { return error_; }
  // The player's namespace (a name under /run/netns), empty when it shares the test's.
  const std::string& player_namespace() const { return player_ns_; }

  // A token-bucket cap on what leaves the host end of the veth: the engine's upload.
  bool cap_upload(int kbps);
  bool lift_cap();

private:
  std::string error_;
  std::string player_ns_;
};

// Runs a command, its output dropped; true when it exited 0.
bool run_quietly(const std::string& command);

std::string read_text(const std::filesystem::path& path);

// The engine with the remote limit on, bound to every address, its lease held, and the
// player's identity (paired certificate, key, unique id, pinned host certificate) in dir.
struct budget_engine_t {
  // memory: the engine's stream_budget.json before it starts, when given.
  budget_engine_t(const std::filesystem::path& dir, const std::optional<std::string>& memory = std::nullopt);

  bool started = false;
  std::optional<test::engine_host_t> host;
  std::filesystem::path identity;
  std::filesystem::path host_cert;

  std::filesystem::path memory_file() const { return host->appdata() / "stream_budget.json"; }
  // The player's command line for a stream to this engine, with status lines and stats.
  std::vector<std::string> stream_args(const std::string& name) const;
};

// The first "stats" line whose budget pred accepts, within the time-out.
std::optional<nlohmann::json> wait_for_budget(const PlayerProcess& p,
                                              const std::function<bool(const nlohmann::json&)>& pred,
                                              std::chrono::seconds timeout);

// The memory file once pred accepts it, within the time-out.
std::optional<nlohmann::json> wait_for_memory(const std::filesystem::path& file,
                                              const std::function<bool(const nlohmann::json&)>& pred,
                                              std::chrono::seconds timeout);

} // namespace kp_test
