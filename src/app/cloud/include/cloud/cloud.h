#pragma once
// The cloud service's client as the rest of the app meets it. This first form is signed out
// for good: it holds the base address, the HTTP client, the device key and the computer's
// name, forms API addresses, and every request fails as "offline". Sign-in, the account and
// the event stream replace the inside of this class, not its interface.

#include "cloud/account.h"
#include "tls/http_client.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace webshell {
class App;
}

namespace cloud {

// The cloud service's own HTTPS origin, used when no other is configured; its web app lives
// at this origin followed by "/app".
inline constexpr const char* default_url = "https://cloud.kestrove.invalid";

// The base address: `configured` (TALLOWFEN_CLOUD_URL) when it is valid UTF-8, parses as an
// absolute URL and is https, or http to a loopback host (localhost in any case, 127.x.x.x,
// ::1); otherwise the default, without a word.
std::string choose_base_url(const std::optional<std::string>& configured);

// A display name trimmed of white space at both ends, when it then has 1 to 32 characters and
// no control character (below U+0020, U+007F to U+009F); none otherwise (and for text that is
// not UTF-8).
std::optional<std::string> clean_name(std::string_view text);

struct CloudError {
  std::string code;
  std::string message;
  std::string body_json = "null"; // the cloud's whole error document, when it sent one
};

// The client's own error when the cloud cannot be reached; logs "cloud: <error>".
CloudError offline(std::string_view error);

// The device's Ed25519 signing key, derived from its 32-byte seed.
class DeviceKey {
public:
  using Seed = std::array<std::uint8_t, 32>;
  using PublicKey = std::array<std::uint8_t, 32>;

  explicit DeviceKey(const Seed& seed);
  ~DeviceKey();
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const PublicKey& public_key() const { return m_public; }
  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const;

private:
  struct key_t;
  std::unique_ptr<key_t> m_key;
  PublicKey m_public{};
};

class Cloud {
public:
  Cloud(std::string base_url, std::shared_ptr<tls::HttpClient> client,
        std::shared_ptr<const DeviceKey> device_key, std::string device_name);

  const std::string& base_url() const { return m_base_url; }
  // The base address's host, with ":<port>" when a port other than the scheme's is named.
  std::string audience_host() const;
  const std::string& device_name() const { return m_device_name; }
  const std::shared_ptr<tls::HttpClient>& http_client() const { return m_client; }
  const std::shared_ptr<const DeviceKey>& device_key() const { return m_device_key; }

  // The scheme, host and port of the base address, "/api/v1" and `path`.
  std::string api_url(std::string_view path) const;

  // Signed out: no session, no account, the features unknown.
  bool signed_in() const { return false; }
  // A copy of the account snapshot; signed out, nothing has been fetched.
  AccountSnapshot account_snapshot() const {
    std::shared_lock lock(m_account_mutex);
    return m_account;
  }
  // Replaces the cached account (a scripted cloud in tests sets it until sign-in does).
  void set_account_snapshot(AccountSnapshot snapshot) {
    std::unique_lock lock(m_account_mutex);
    m_account = std::move(snapshot);
  }
  std::optional<std::vector<std::string>> features() const { return std::nullopt; }
  bool has_feature(std::string_view) const { return true; }

  // The authorized request: the reply's JSON text, or the error. Signed out, it fails with
  // `offline` and sends nothing.
  std::variant<std::string, CloudError> send(std::string_view method, std::string_view path,
                                             const std::optional<std::string>& body_json) const;

  // What answers `send` in place of the network, for a scripted cloud in tests. Set once,
  // before the client is shared; without one every request stays offline.
  using Transport = std::function<std::variant<std::string, CloudError>(
      std::string_view method, std::string_view path, const std::optional<std::string>& body_json)>;
  void set_transport(Transport transport) { m_transport = std::move(transport); }

  // The authorized request whose JSON object body carries a step-up proof for `action`: the
  // reply's JSON text, or the error. Signed out, it fails with `offline` and sends nothing.
  std::variant<std::string, CloudError> prove(std::string_view method, std::string_view path,
                                              const std::string& body_json,
                                              std::string_view action) const;

  // What answers `prove` in place of the network, for a scripted cloud in tests (it gets the
  // body without the proof and the action); set once, like the transport.
  using ProveTransport = std::function<std::variant<std::string, CloudError>(
      std::string_view method, std::string_view path, const std::string& body_json,
      std::string_view action)>;
  void set_prove_transport(ProveTransport transport) { m_prove_transport = std::move(transport); }

private:
  std::string m_base_url;
  std::shared_ptr<tls::HttpClient> m_client;
  std::shared_ptr<const DeviceKey> m_device_key;
  std::string m_device_name;
  Transport m_transport;
  mutable std::shared_mutex m_account_mutex;
  AccountSnapshot m_account;
  ProveTransport m_prove_transport;
};

// The cloud's event stream task: without an account there is nothing to listen to.
void events_socket(const webshell::App& app);

} // namespace cloud
