#pragma once
// The player's client of the host's GameStream service: one blocking HTTP/1.1 request per
// connection, over plain TCP or over TLS with the player's certificate and the host's pinned
// certificate.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gs_http/app_list.h"
#include "gs_http/error.h"
#include "gs_http/launch_params.h"
#include "gs_http/response.h"
#include "gs_http/server_info.h"

namespace gs_http {

// The player's identity, from its identity folder.
struct ClientIdentity {
  std::string certificate_pem;
  std::string private_key_pem; // PKCS#8
  std::string unique_id;
};

struct HostAddress {
  std::string host; // a name, an IPv4 literal or an IPv6 literal without brackets
  std::uint16_t http_port = 47989;
  std::uint16_t https_port = 0; // 0: not learnt yet (server_info learns it)
};

class HttpClient {
public:
  // Converts the pinned certificate to DER (its error is returned unchanged); without one the
  // client speaks plain HTTP only.
  static Result<HttpClient> create(ClientIdentity identity, HostAddress address,
                                   std::optional<std::string_view> pinned_certificate_pem);

  // GET /{path}?uniqueid=..&uuid=..[&extra]; the body of a 200 reply as text. Time-out 0 is a
  // day.
  Result<std::string> request(bool https, std::string_view path,
                              std::optional<std::string_view> extra_query,
                              std::uint32_t timeout_ms) const;
  // One request on a connection of its own; any status is a reply.
  Result<Reply> exchange(bool https, std::uint16_t port, std::span<const std::uint8_t> request,
                         std::chrono::nanoseconds timeout, std::size_t max_reply_bytes) const;

  // Over HTTPS when the port is known and a certificate pinned, retried once over HTTP when
  // refused (401); may learn and store the HTTPS port.
  Result<ServerInfo> server_info(bool quick);
  Result<std::vector<App>> app_list() const;
  // The session URL, when the host gave one.
  Result<std::optional<std::string>> launch(const LaunchParams& params) const;
  Result<std::optional<std::string>> resume(const LaunchParams& params) const;
  Result<std::optional<std::string>> start_app(const LaunchParams& params) const;
  // Quits the running app; status 599 when one still runs afterwards.
  Result<void> cancel();

  // One call of the host's HTTPS API outside the GameStream paths, with an optional JSON
  // body; every status is a reply. A method or path holding a space or a control byte is
  // refused before anything is sent.
  Result<Reply> tallowfen(std::string_view method, std::string_view path,
                          std::optional<std::string_view> json_body,
                          std::uint32_t timeout_ms) const;

  // A GET of the host's HTTPS API whose body goes to `sink` as it arrives, never held whole
  // (a clip may be far larger than any reply kept in memory); the reply's status. A path
  // holding a space or a control byte is refused before anything is sent.
  Result<std::uint16_t> tallowfen_get(std::string_view path, std::uint32_t timeout_ms,
                                      const BodySink& sink) const;

  const HostAddress& address() const { return address_; }
  bool has_pinned_certificate() const { return pinned_der_.has_value(); }

private:
  HttpClient(ClientIdentity identity, HostAddress address,
             std::optional<std::vector<std::uint8_t>> pinned_der)
      : identity_{std::move(identity)}, address_{std::move(address)},
        pinned_der_{std::move(pinned_der)} {}

  // Connects (over TLS when https), sends the request and lets `talk` read the reply; the
  // write's failure, if any, goes with it.
  using Conversation = std::function<void(const ReadFn& read, const std::optional<IoError>& write_failed)>;
  Result<void> converse(bool https, std::uint16_t port, std::span<const std::uint8_t> request,
                        std::chrono::nanoseconds timeout, const Conversation& talk) const;

  // The request line (with the identity and a new request identifier in the query) and the
  // Host and Connection headers.
  Result<std::string> request_head(std::string_view method, std::string_view path,
                                   std::optional<std::string_view> extra_query,
                                   std::uint16_t port) const;

  ClientIdentity identity_;
  HostAddress address_;
  std::optional<std::vector<std::uint8_t>> pinned_der_;
};

} // namespace gs_http
