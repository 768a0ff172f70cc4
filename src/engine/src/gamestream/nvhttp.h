#pragma once
// The GameStream host service: the HTTP and HTTPS servers that GameStream clients and the
// players talk to first, the registry of paired clients with its state file, client
// certificate checks, PIN pairing and server information.
//
// Lock order, always: map_id_sess_mutex() (pairing sessions), then client_change_mutex()
// (registry changes and their effect on live streams), then client_auth_mutex() (records,
// trusted chain, verified peers).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/crypto.h"

namespace http_server {
struct endpoint_t;
} // namespace http_server

namespace nvhttp {

inline constexpr std::string_view VERSION = "7.1.431.-1";
inline constexpr std::string_view GFE_VERSION = "3.23.0.74";

// --- Paired clients ----------------------------------------------------------------------

namespace client_perm {
inline constexpr std::uint32_t launch = 0x001;
inline constexpr std::uint32_t join = 0x002;
inline constexpr std::uint32_t gamepad = 0x004;
inline constexpr std::uint32_t keyboard = 0x008;
inline constexpr std::uint32_t mouse = 0x010;
inline constexpr std::uint32_t keyboard_as_controller = 0x020;
inline constexpr std::uint32_t rewind = 0x040;
inline constexpr std::uint32_t clips = 0x080;
inline constexpr std::uint32_t point_draw = 0x300; // counts only with both bits
inline constexpr std::uint32_t all = 0x3FF;
// Older state files and PIN pairing without the operator's bits: all but keyboard-as-pad.
inline constexpr std::uint32_t legacy_default = 0x3DF;
// A current-form record without stored permissions.
inline constexpr std::uint32_t record_default = 0xDF;
} // namespace client_perm

// Keeps bits 0 to 9 when both point-and-draw bits are set, else bits 0 to 7.
std::uint32_t normalize_permissions(std::uint32_t bits);
// Launch or join.
bool can_stream(std::uint32_t bits);

struct named_cert_t {
  std::string name;
  std::string uuid;
  std::string cert; // canonical PEM
  bool enabled = true;
  std::uint32_t permissions = client_perm::record_default;
  std::string cloud_id;
  std::string session_guest_id; // non-empty: a share-link session client, never saved
};

struct client_t {
  std::vector<named_cert_t> named_devices;
};

// The registry and the trusted chain; reach them only under client_auth_mutex().
extern client_t client_root;
extern crypto::cert_chain_t cert_chain;

std::mutex& client_auth_mutex();
std::mutex& client_change_mutex();

void load_state();
// Caller holds client_auth_mutex().
void save_state();
std::uint32_t read_persisted_permissions(const std::string& stored_text, bool present);
// Caller holds client_auth_mutex().
void rebuild_client_cert_chain();

// The new record's uuid; "" when the certificate does not parse.
std::string add_authorized_client(const std::string& name, std::string cert, std::uint32_t bits);
// (found, streaming sessions ended)
std::pair<bool, std::uint32_t> update_client(const std::string& uuid, std::optional<bool> enabled,
                                             std::optional<std::uint32_t> bits);
bool set_client_enabled(const std::string& uuid, bool enabled);
bool set_client_permissions(const std::string& uuid, std::uint32_t bits);
// (any record removed, streaming sessions ended)
std::pair<bool, std::uint32_t> unpair_client(const std::string& uuid);
std::pair<bool, std::uint32_t> unpair_cloud_client(const std::string& cloud_id);
std::string pair_cloud_client(const std::string& name, const std::string& cert, std::uint32_t bits,
                              const std::string& cloud_id);
void erase_all_clients();
// One object per record: name, uuid, enabled, permissions, cloud_id (null when empty),
// session.
nlohmann::json get_all_clients();
// An integer from 0 to 2^32 - 1, normalized; nothing for any other value.
std::optional<std::uint32_t> parse_client_permissions(const nlohmann::json& value);
// 0, or the number of streaming sessions ended.
std::uint32_t apply_client_permissions(const std::string& cert, bool enabled, std::uint32_t bits);
std::string get_cert_by_uuid(const std::string& uuid);
std::string get_cloud_id_by_cert(const std::string& cert);

// Gives the streaming session its hooks into the host service (the running app, cloud ids).
// Called by start and by proc::init; safe to repeat.
void install_stream_hooks();
std::string server_cert_pem();

// --- Client certificate checks -------------------------------------------------------------

struct verified_connection_t {
  std::string cert; // canonical PEM
  std::chrono::steady_clock::time_point verified_at;
};
// How long a verified peer is remembered.
inline constexpr std::chrono::seconds verified_connection_lifetime{300};

// Non-zero when the certificate is that of one enabled paired client; remembers the peer.
int verify_client_connection(
    X509* cert, const http_server::endpoint_t& peer,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The caller holds client_auth_mutex(). Nothing when trusted and enabled, else why not.
std::optional<std::string> verify_client_certificate(X509* cert);
bool is_client_enabled(X509* cert);
const named_cert_t* find_client_by_cert(const std::string& pem);
std::string canonical_certificate_pem(std::string_view pem);
// The certificate PEM of a verified peer, or "".
std::string verified_cert_of(const http_server::endpoint_t& peer);
// Whether the verified peer is a share-link session client.
bool session_client_connection(const http_server::endpoint_t& peer);
// Whether an enabled paired client was verified from this address (normalized text) within
// the verified-peer lifetime.
bool paired_client_address(const std::string& address,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Forgets every verified peer (tests).
void verified_connections_for_tests_clear();

// --- Service ---------------------------------------------------------------------------------

// Runs the service on the calling thread until the process-wide "shutdown" event.
void start();
// Stores the host's private key and certificate texts (whole PEM files).
void setup(const std::string& pkey, const std::string& cert);

// --- PIN pairing -----------------------------------------------------------------------------

struct pending_pairing_t {
  std::string id;
  std::string name;
  std::string address;
};

inline constexpr std::chrono::seconds pair_session_lifetime{300};
inline constexpr std::size_t max_pair_sessions = 32;
// Of those, the last few are kept for the host itself and for addresses a paired client
// talks from, so that strangers filling their shares cannot stop a real pairing.
inline constexpr std::size_t reserved_pair_sessions = 8;
// Sessions one client address may hold at once; a new one replaces its oldest.
inline constexpr std::size_t max_pair_sessions_per_address = 4;

bool is_valid_pairing_id(std::string_view id);
bool is_valid_pairing_pin(std::string_view pin);
bool is_valid_pairing_name(std::string_view name);

// The operator's side: enter the PIN for a waiting request (true once the client paired),
// cancel it, or list the requests waiting for their PIN, oldest first.
bool pin(const std::string& pairing_id, const std::string& pin, const std::string& name,
         std::uint32_t bits);
// The same without waiting: done gets the outcome once, on whichever thread settles it (the
// client's last step, or the service's sweep when the wait ends). It must not block.
void pin_async(const std::string& pairing_id, const std::string& pin, const std::string& name,
               std::uint32_t bits, std::function<void(bool paired)> done);
bool cancel_pairing(const std::string& pairing_id);
std::vector<pending_pairing_t> get_pending_pairings();
// Ends every session whose deadline is reached (the service sweeps once a second).
void expire_pair_sessions(std::chrono::steady_clock::time_point now);
// Ends the waits of asynchronous PIN calls whose time is up (the service sweeps these too).
void expire_pin_waits(std::chrono::steady_clock::time_point now);

// --- Server information ------------------------------------------------------------------

std::uint32_t get_codec_mode_flags();
nlohmann::json encoder_codecs(std::uint32_t mask);
nlohmann::json encoder_json(std::uint32_t mask, std::optional<bool> hdr);
nlohmann::json encoder_json();

struct host_display_info_t {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool hdr = false;
};
std::optional<host_display_info_t> host_display_info();

} // namespace nvhttp
