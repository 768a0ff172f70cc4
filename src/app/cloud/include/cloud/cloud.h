#pragma once
// The cloud service's client as the rest of the app meets it: the base address, the HTTP
// client, the device key and the computer's name; API addresses; sign-in with the device key
// and the session token it gives; authorized requests with one repeat after a refused token;
// proofs of sensitive actions; the feature list; and the account snapshot. A transport that
// tests script can stand in place of the network below all of it.

#include "cloud/account.h"
#include "cloud/records.h"
#include "link_proto/device_key.h"
#include "tls/http_client.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cloud {

// The cloud service's own HTTPS origin, used when no other is configured; its web app lives
// at this origin followed by "/app".
inline constexpr const char* default_url = "https://cloud.kestrove.invalid";

// The base address: `configured` (TALLOWFEN_CLOUD_URL) when it is valid UTF-8, parses as an
// absolute URL and is https, or http to a loopback host (localhost in any case, 127.x.x.x,
// ::1); otherwise the default, without a word.
std::string choose_base_url(const std::optional<std::string>& configured);

struct CloudError {
  std::string code;
  std::string message;
  std::string body_json = "null"; // the cloud's whole error document, when it sent one
};

// One request to the cloud as the transport sees it.
struct Request {
  std::string method;
  std::string path;                     // under the API base
  std::optional<std::string> body_json; // JSON text as sent (a proven one holds its "proof")
  std::string action;                   // the proven action; empty without a proof
  bool session = true;                  // false for the requests made without a session
  std::string token;                    // the bearer token of a session request
};

// A reply as it came: its status and body.
struct Reply {
  int status = 200;
  std::string body;
};

// The error of a non-success reply: the cloud's "error" and "message" when its body has both
// as texts, else "http" / "Kestrove Cloud answered HTTP <status>.".
CloudError error_from_reply(const Reply& reply);
// A reply read the way requests read it: the body of a 2xx ("null" for 204), else the error.
std::variant<std::string, CloudError> read_reply(const Reply& reply);

// `text` as one path segment: every byte but ASCII letters, digits, "-", "_", "." and "~"
// percent-encoded, so an id cannot add segments, a query or a fragment.
std::string path_segment(std::string_view text);

// The client's own error when the cloud cannot be reached; logs "cloud: <error>".
CloudError offline(std::string_view error);

// The device's Ed25519 signing key, derived from its 32-byte seed.
class DeviceKey {
public:
  using Seed = link_proto::auth::seed_t;
  using PublicKey = link_proto::auth::public_key_t;

  explicit DeviceKey(const Seed& seed);
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const PublicKey& public_key() const { return m_key.public_key(); }
  // The signature of `message` as the cloud reads it: base64url without padding.
  std::string sign(std::string_view message) const;

private:
  link_proto::auth::device_key_t m_key;
};

// The events task's wake-up: one stored permit. A signal given while nobody waits is kept
// (at most one), and the next wait ends at once.
class WakeNotifier {
public:
  void notify();
  // Waits for a permit and takes it.
  void wait();
  // Waits at most `timeout` for a permit; whether one was taken.
  bool wait_for(std::chrono::steady_clock::duration timeout);
  // Takes a stored permit without waiting; whether there was one.
  bool take();

private:
  std::mutex m_mutex;
  std::condition_variable m_signal;
  bool m_permit = false;
};

// Whether the app reaches the cloud, as the shell shows it ("online", "connecting",
// "offline").
enum class CloudStatus { Online = 0, Connecting = 1, Offline = 2 };

class Cloud {
public:
  Cloud(std::string base_url, std::shared_ptr<tls::HttpClient> client,
        std::shared_ptr<const DeviceKey> device_key, std::string device_name);

  const std::string& base_url() const { return m_base_url; }
  // The base address's host, with ":<port>" when a port other than the scheme's is named.
  std::string audience_host() const;
  // The audience that sign-in and proofs sign: the audience host in its signed form.
  const std::string& audience() const { return m_audience; }
  const std::string& device_name() const { return m_device_name; }
  const std::shared_ptr<tls::HttpClient>& http_client() const { return m_client; }
  const std::shared_ptr<const DeviceKey>& device_key() const { return m_device_key; }

  // The scheme, host and port of the base address, "/api/v1" and `path`.
  std::string api_url(std::string_view path) const;

  // Whether the account snapshot holds an account.
  bool signed_in() const {
    std::shared_lock lock(m_account_mutex);
    return m_account.account.has_value();
  }
  // A copy of the account snapshot.
  AccountSnapshot account_snapshot() const {
    std::shared_lock lock(m_account_mutex);
    return m_account;
  }
  // Replaces the cached account (a scripted cloud in tests sets it until sign-in does).
  void set_account_snapshot(AccountSnapshot snapshot) {
    std::unique_lock lock(m_account_mutex);
    m_account = std::move(snapshot);
  }
  // Changes the snapshot under its write lock.
  template <typename Fn> void edit_account(Fn&& fn) const {
    std::unique_lock lock(m_account_mutex);
    fn(m_account);
  }

  // The feature list of /info, none until it was read once.
  std::optional<std::vector<std::string>> features() const;
  // True while the list is unknown, else whether it holds `name`.
  bool has_feature(std::string_view name) const;
  // Only when the list is known and holds "device_link_confirm".
  bool confirms_device_links() const;
  // Reads GET /info (without a session) until it was read once; a failure leaves the list
  // unknown and is only logged.
  void fetch_info() const;

  // The authorized request: the reply's JSON text ("null" for 204), or the error. A token
  // the cloud refuses (401 "unauthorized" or a bare 401) is dropped and the request sent
  // once more after a new sign-in.
  std::variant<std::string, CloudError> send(std::string_view method, std::string_view path,
                                             const std::optional<std::string>& body_json) const;
  // The authorized request whose JSON object body carries, under "proof", this device's
  // signature over a fresh challenge and `action`; repeated like `send`, with a new proof.
  std::variant<std::string, CloudError> prove(std::string_view method, std::string_view path,
                                              const std::string& body_json,
                                              std::string_view action) const;
  // A request without a session: the reply with its status, or the offline error when the
  // cloud could not be reached.
  std::variant<Reply, CloudError> plain(std::string_view method, std::string_view path) const;

  // Friends and invites (friends.cpp, invites.cpp).
  // GET /friends, read whole as `FriendsResponse` (unreadable: "offline"); stored only while
  // the account that asked is still the signed-in one.
  std::optional<CloudError> friends();
  // GET /invites: its "invites" read as a list of `Invite` (absent, or an element that does
  // not read: "offline", the cached list kept); stored likewise.
  std::optional<CloudError> invites();

  // Computers and devices (computers.cpp, devices.cpp).
  // GET /computers, read whole as `ComputersResponse` (unreadable: "offline"); stored only
  // while the account that asked is still the signed-in one.
  std::optional<CloudError> computers();
  // GET /devices: its "devices" array (anything else is "offline"), stored likewise.
  std::optional<CloudError> devices();
  // POST `path` (a computer's "/computers/<id>/connect" or an invite's "/invites/<id>/accept")
  // with {"client_cert_sha256": digest} when a digest is given, else {}; the reply read as
  // `JoinResponse` (unreadable: "offline").
  std::variant<JoinResponse, CloudError>
  join_computer(std::string_view path, const std::optional<std::string>& client_cert_sha256);

  // How a device signs in: with its key alone, creating an account under a name, linking to
  // an account with a code from a trusted device, or recovering an account with a recovery
  // code.
  struct SignInMode {
    enum class Kind { plain, create, link, recover } kind = Kind::plain;
    std::string account; // link, recover: "#" and six digits
    std::string code;    // link, recover
    bool confirm = false; // link: ask a trusted device to confirm
    std::string name;     // create: the new account's name
  };
  using SignIn = std::variant<SessionResponse, LinkRequestStarted, CloudError>;
  // Signs this device in with a signed challenge; a session answer is held (token, account,
  // first run and removed notice cleared). A wait for approval changes nothing here.
  SignIn sign_in(const SignInMode& mode) const;
  // The same, with a wait for another device's approval as the error "link_request".
  std::variant<SessionResponse, CloudError> sign_in_direct(const SignInMode& mode) const;
  // The held token while it is valid, else the token of a new plain sign-in. A device the
  // cloud no longer knows goes back to first run and gets "setup" / "Choose a name first.".
  std::variant<std::string, CloudError> session_token() const;
  // Holds `token` until `lifetime_s` less two minutes from now.
  void set_session(std::string token, std::int64_t lifetime_s) const;
  bool has_session() const;
  // Drops the session and empties the snapshot (one more change; first run as given; the
  // removed notice stays).
  void forget_session(bool first_run) const;
  // The cloud no longer knows this device while an account is held: back to first run with
  // the notice (reason, that account, at).
  void device_removed(const std::string& reason, std::int64_t at) const;
  // PATCH /me with the name; the reply's "account" replaces the snapshot's when it reads.
  std::variant<std::string, CloudError> set_name(const std::string& name) const;
  // Signals the wake notifier: the commands that create, recover, link or delete the account
  // call it once their session change is done.
  void notify_session_change() { m_wake.notify(); }
  // Waits at most `timeout` for a signal of the wake notifier; whether one came.
  bool wait_session_change(std::chrono::milliseconds timeout) { return m_wake.wait_for(timeout); }
  // This device's public key as the sign-in requests carry it (base64url, no padding).
  std::string public_key_text() const;

  // The events socket's side (events_socket.cpp).
  // The wake notifier the events task waits on.
  WakeNotifier& wake() const { return m_wake; }
  CloudStatus status() const;
  // Stores the status; whether it differs from the one before.
  bool set_status(CloudStatus status) const;
  // Why the cloud went offline last, in words (empty while it is not offline).
  std::string offline_reason() const;
  void set_offline_reason(std::string reason) const;
  // Adds one change to the account snapshot.
  void bump_change_counter() const;
  // Drops the held token, and counts one change.
  void drop_session_token() const;
  // Whether the held token is exactly `token` (none held: false).
  bool holds_token(const std::string& token) const;

  // What answers the requests in place of the network, for a scripted cloud in tests. Set
  // once, before the client is shared.
  using Transport = std::function<std::variant<Reply, CloudError>(const Request&)>;
  void set_transport(Transport transport) { m_transport = std::move(transport); }

  // What the events' handling records (event_handling.cpp).
  // Replaces any entry of the linked-device list with this key by (key, name, at) at its end;
  // one more change.
  void note_device_linked(const std::string& key, const std::string& name, std::uint64_t at) const;
  // Records the invite id as announced; whether to notify of it: only for an id not seen
  // before and while the app's own window is not in front.
  bool announce_invite(const std::string& id, bool app_in_front) const;

private:
  std::variant<Reply, CloudError> exchange(const Request& request) const;
  // Runs `attempt` with the session token, and once more after a new sign-in when the cloud
  // refuses the token; the last reply read as requests read it.
  using Attempt = std::function<std::variant<Reply, CloudError>(std::string token)>;
  std::variant<std::string, CloudError> with_token(const Attempt& attempt) const;
  // Drops the held token, so that the next request signs in.
  void drop_token() const;
  // The snapshot's account id, when one is held.
  std::optional<std::string> signed_in_account() const;

  std::string m_base_url;
  std::string m_audience;
  std::shared_ptr<tls::HttpClient> m_client;
  std::shared_ptr<const DeviceKey> m_device_key;
  std::string m_device_name;
  Transport m_transport;
  mutable std::shared_mutex m_account_mutex;
  mutable AccountSnapshot m_account;
  mutable std::shared_mutex m_features_mutex;
  mutable std::optional<std::vector<std::string>> m_features;
  mutable std::shared_mutex m_session_mutex;
  mutable std::optional<std::string> m_token;
  mutable std::chrono::steady_clock::time_point m_token_until{};
  mutable WakeNotifier m_wake;
  mutable std::mutex m_status_mutex;
  mutable CloudStatus m_status = CloudStatus::Connecting;
  mutable std::string m_offline_reason;
  // The invite ids announced so far; an id stays for the life of the process.
  mutable std::mutex m_announced_mutex;
  mutable std::set<std::string> m_announced;
};

// Whether a reply refuses the session token: 401 with the code "unauthorized" or "http".
bool refuses_token(const Reply& reply);


} // namespace cloud
