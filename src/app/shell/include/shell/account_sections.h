#pragma once
// The shell state's sections from the signed-in account: the computer cards, the friends,
// the friend requests and the account's devices. The card of the computer the app runs on is
// recognised by the engine's cloud id or its certificate, never by name.

#include "cloud/account.h"
#include "tls/fingerprint.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace core {
class AppState;
}
namespace webshell {
class App;
}

namespace shell {

class Shell;

// The engine certificate's SHA-256: the link's pin, else the one found before, else (once per
// run) the certificate file's.
std::optional<tls::Fingerprint> engine_cert_sha256(const core::AppState* state, Shell& shell);

// A copy of the account's own computers as the cloud client last fetched them; empty before
// the first fetch and while signed out.
std::vector<cloud::Computer> cached_computers(const webshell::App& app);

bool is_this_computer(const cloud::Computer& computer, const std::optional<std::string>& cloud_id,
                      const std::optional<tls::Fingerprint>& fingerprint);

// What the app knows of the computer it runs on.
struct ThisComputer {
  bool card = true; // false when no engine is installed and the bundle holds none
  std::optional<std::string> cloud_id;
  std::optional<std::string> computer_name;
  std::optional<tls::Fingerprint> fingerprint;
  bool linked = false;
  bool hosting_enabled = false;
};

nlohmann::json computers_json(const cloud::AccountSnapshot& account, const ThisComputer& self);
nlohmann::json friends_json(const cloud::AccountSnapshot& account, const ThisComputer& self);
nlohmann::json requests_json(const cloud::AccountSnapshot& account);
// The cached open invites, each {"id", "from", "expires_at", "computer", "room", "squad"}
// with the places as {"id", "name"} (null when the invite names none).
nlohmann::json invites_json(const cloud::AccountSnapshot& account);
// The shell's device records from a cloud reply's "devices" array, one per element that has a
// text "public_key", in order; empty when the reply has no such array. The state snapshot and
// the device list command share it.
nlohmann::json device_list(const nlohmann::json& reply);

} // namespace shell
