#pragma once
// The steps of a player start that come before the player runs: pairing the player for this
// guest, checking the host's identity, keeping the host's certificate where the player pins
// it, and finding an address of the host that answers from this computer.

#include "player/capabilities.h"
#include "session/host_reply.h"
#include "session/record.h"
#include "tls/fingerprint.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core {
class AppState;
}

namespace session {

// A start that cannot play: a browser-view reason index and the detail shown with it.
struct StartFailure {
  std::uint8_t kind = 0;
  std::string detail;
  bool operator==(const StartFailure&) const = default;
};

// Judges the host's reply to the pairing request (none: not sent or not answered) and logs
// a refusal. `via_link`: the session came through a share link.
std::variant<player::Pairing, StartFailure> judge_pairing(const std::optional<HostReply>& reply,
                                                          bool via_link);
// `POST <viewer base>guest/player-pair` with the guest's session token, then judge_pairing.
std::variant<player::Pairing, StartFailure> pair_player(const tls::HttpClient& client,
                                                        const GuestSlot& slot,
                                                        std::string_view client_cert,
                                                        std::string_view computer_name,
                                                        bool via_link);

// "mismatch" when the host description expects a certificate and the pairing's differs.
std::optional<StartFailure> identity_mismatch(const HostDescription& host,
                                              const player::Pairing& pairing);
// The certificate this computer's own engine is pinned to, when the engine is known.
std::optional<tls::Fingerprint> own_engine_pin(const core::AppState& state);
// Whether the paired host is this computer's own engine; logs it when it is.
bool host_is_this_computer(const std::optional<tls::Fingerprint>& own_pin,
                           const player::Pairing& pairing, EntryKind entry);

// The pairing's endpoints, else the host description's.
std::vector<player::Endpoint> endpoints_to_probe(const player::Pairing& pairing,
                                                 const HostDescription& host);

// The app's data folder: the user's data folder followed by the app's identifier.
std::optional<std::filesystem::path> app_data_dir(const webshell::App& app);
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

// "cert_save" with "Couldn't save the host's certificate (<error>)."; none without an error.
std::optional<StartFailure> cert_save_failure(const std::optional<std::string>& error);
// Writes `pem` to `path` (its folders made first), replacing an older file.
std::optional<StartFailure> store_host_cert(const std::filesystem::path& path, std::string_view pem);

// The first endpoint whose `/serverinfo` answers 2xx over plain HTTP, each tried for 1.5 s;
// none when none does. `ended` is true when the session ended while probing.
struct Reach {
  std::optional<player::Endpoint> chosen;
  bool ended = false;
};
Reach find_reachable(const Session& session, const std::vector<player::Endpoint>& endpoints);
// "http://<address>:<http port>/serverinfo", an IPv6 address in brackets.
std::string serverinfo_url(const player::Endpoint& endpoint);
StartFailure unreachable_failure();

// The route the card's picture options know: "lan" for a LAN endpoint, else "internet".
std::string_view route_word(std::string_view endpoint_kind);

} // namespace session

namespace player {

// "player/identity" of the data folder: the players' shared identity.
std::filesystem::path identity_dir(const std::filesystem::path& data_dir);
// "player/hosts/<name>.pem": <name> is `key` kept to ASCII letters, digits, '-' and '_', its
// first 64 such characters, "host" when nothing is left.
std::filesystem::path host_cert_path(const std::filesystem::path& data_dir, std::string_view key);

} // namespace player

namespace session {

// What a player start knows before it builds the player's command line.
struct StartInputs {
  std::optional<std::filesystem::path> executable; // of the player kind to start
  std::string start_message;                       // "Connecting to Kestrove Player…", …
  std::string client_cert;                         // the player's certificate, PEM
  std::optional<std::filesystem::path> data_dir;   // session::app_data_dir
  std::string picture_key;                         // names the host certificate file
  std::optional<tls::Fingerprint> own_engine;      // this computer's engine certificate
};

struct PreparedStart {
  player::Pairing pairing;
  player::Endpoint endpoint;
  std::filesystem::path host_cert; // where the host's certificate was stored
  std::string host_name;           // for the player's window
};

// The start ends before a player runs: in error ("That's the computer you're on.") or not
// ("Disconnected." when the session ended meanwhile).
struct StartEnd {
  bool error = false;
  std::string message;
  bool operator==(const StartEnd&) const = default;
};

// Pairs the player for the session's guest, checks the host, stores its certificate and
// finds its address; the card shows the start message meanwhile, and the route is kept.
std::variant<PreparedStart, StartFailure, StartEnd> prepare_start(const webshell::App& app,
                                                                  Session& session,
                                                                  const StartInputs& inputs);

} // namespace session
