#pragma once
// Who may launch, join or end a stream: the check every /launch, /resume and /cancel passes,
// its second run just before a launch session reaches the RTSP server, and the session
// clients that share-link guests' players are paired as for one run of the engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace http_server {
struct endpoint_t;
} // namespace http_server
namespace rtsp_stream {
struct launch_session_t;
} // namespace rtsp_stream
namespace proc {
struct ctx_t;
} // namespace proc

namespace nvhttp {

enum class stream_request_e : int {
  launch = 0,
  resume = 1, // join a running stream
  cancel = 2, // quit the running app
};

struct stream_authorization_t {
  int status = 401; // 200 go on; 401 identity, 403 rights or hosting, 503 desktop app closed
  std::string message;
  std::string cert; // the client's certificate PEM from its record
  std::string name;
  std::uint32_t permissions = 0;
};

inline constexpr std::string_view not_authorized_text =
    "The client is not authorized. Certificate verification failed.";
inline constexpr std::string_view unpaired_meanwhile_text =
    "The client was disabled or unpaired while the stream was being prepared";
inline constexpr std::string_view guest_session_ended_text =
    "This Kestrove Player's guest session has ended.";
inline constexpr std::string_view app_closed_text =
    "Kestrove isn't open on the host PC. Open Kestrove there to share.";
inline constexpr std::string_view not_hosting_text =
    "The host isn't hosting right now. Ask the host to turn hosting on.";
// A launch session the RTSP server would not take.
inline constexpr std::string_view not_handed_over_text =
    "The host could not prepare the stream. Try again.";

stream_authorization_t authorize_stream_request(const http_server::endpoint_t& peer,
                                                stream_request_e kind);
// On a pass, the session's permission bits are the client's current ones.
stream_authorization_t reauthorize_launch_session(rtsp_stream::launch_session_t& session,
                                                  stream_request_e kind);
// On a pass, the session is pending at the RTSP server; a session the RTSP server does not
// take is refused with 503.
stream_authorization_t raise_launch_session(std::shared_ptr<rtsp_stream::launch_session_t> session,
                                            stream_request_e kind);

// The building blocks, each usable alone. `record` may be null.
struct named_cert_t;
bool fill_client_identity(stream_authorization_t& auth, const named_cert_t* record,
                          std::string_view denial);
void check_stream_capability(stream_authorization_t& auth, stream_request_e kind);
void require_app_presence(stream_authorization_t& auth, stream_request_e kind);
void require_live_session(stream_authorization_t& auth, std::string_view guest_id,
                          std::string_view uuid);
bool host_is_hosting();

// The registry uuid of the client with this certificate PEM, or "".
std::string client_uuid_of_cert(const std::string& cert);

// --- Session clients -----------------------------------------------------------------------

using session_guard_t = std::function<bool(std::string_view guest_id, std::string_view uuid)>;
std::mutex& session_guard_mutex();
void set_session_guard(session_guard_t guard);
// False without a guard. The guard runs with no lock of this module held.
bool session_alive(std::string_view guest_id, std::string_view uuid);

enum class pair_session_error_e : int {
  invalid = 0,
  already_paired = 1,
};
// The client's uuid, or why it was not paired. Never written to the state file.
std::variant<std::string, pair_session_error_e> pair_session_client(const std::string& name,
                                                                    const std::string& cert_pem,
                                                                    std::uint32_t bits,
                                                                    const std::string& guest_id);
std::string session_guest_of(const std::string& uuid);
std::vector<std::string> session_guests();
// (any record removed, streaming sessions ended)
std::pair<bool, std::uint32_t> unpair_session_clients();
// The only app a session client sees.
bool session_client_app(const proc::ctx_t& app);

} // namespace nvhttp
