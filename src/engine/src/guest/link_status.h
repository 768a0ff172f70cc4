#pragma once
// The link to the link server as the engine sees it: the state and status the link client's
// event lines update, their JSON form, the restart policy and where the program lives. Pure:
// the supervision that runs the child is in links/.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace link_client {

enum class state_e : int {
  disabled = 0,       // no link server is configured
  missing_client = 1, // the link client program is not next to the engine
  not_enrolled = 2,   // the host key file does not exist yet
  connecting = 3,     // the child has been started and has not reported yet
  online = 4,         // the child reported that the tunnel is up
  offline = 5,        // the tunnel is down or the child exited and will be restarted
  rejected = 6,       // the link server refused this host
  stopped = 7,        // parked after a configuration error or a failed start
};

// The state's fixed name; any value outside the table is "disabled".
const char* to_string(state_e state);

struct status_t {
  state_e state = state_e::disabled;
  std::string host;       // this computer's identity at the link server
  std::string label;      // the host's label there
  std::string public_url; // with a trailing "/" whenever not empty
  std::string cloud_key;  // verifies cloud-issued tickets; never in the JSON
  std::string reason;
  std::optional<std::int32_t> retry_in_ms;
  bool update_required = false;
};

// The status JSON of the local API and the desktop app ("configured", "state", "host",
// "label", "public_url", "reason", "retry_in_ms", "update_required").
nlohmann::json to_json(const status_t& status);

// Applies one event line of the link client ("connected", "disconnected", "rejected"); true
// when the line was one of them. Anything else changes nothing.
bool apply_event(status_t& status, std::string_view line);

// The link client next to the engine's own executable; the bare name when that is unknown.
std::filesystem::path client_path();

// False for the link client's exit codes 2 (configuration error) and 3 (rejected).
bool should_restart(int exit_code);

// The restart delay in milliseconds: 1 s doubled per attempt up to 60 s, spread ±20 % by a
// jitter in [0, 1) (a negative jitter gives the lowest factor).
std::int64_t backoff(int attempt, double jitter);

} // namespace link_client
