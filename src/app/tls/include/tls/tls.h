#pragma once
// Certificate verifiers, TLS client configurations and the clients built on them. Every
// connection the app makes to a machine of the system (its own engine, another host when
// joining) trusts exactly one certificate, named by its fingerprint; the cloud service is
// checked against the system's trust.

#include "tls/fingerprint.h"
#include "tls/http_client.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tls {

// Decides whether a server's certificate chain is trusted. Handshake signatures are checked
// by the TLS library either way, so the peer must own the accepted certificate's key.
class Verifier {
public:
  virtual ~Verifier() = default;
  // `der_chain`: the server's certificate first, then what it sent along; `host`: the name
  // or address the client asked for. Empty when accepted, else the reason.
  virtual std::string verify(const std::vector<std::string>& der_chain,
                             const std::string& host) const = 0;
};

// Accepts only a server certificate with this fingerprint; names, intermediates, dates and
// revocation are not looked at.
class PinnedVerifier final : public Verifier {
public:
  explicit PinnedVerifier(Fingerprint pin) : m_pin(pin) {}
  const Fingerprint& pin() const { return m_pin; }
  std::string verify(const std::vector<std::string>& der_chain,
                     const std::string& host) const override;

private:
  Fingerprint m_pin;
};

// Accepts any server certificate and keeps the last one presented, so that the caller can
// show its fingerprint and let the user decide whether to trust it.
class CaptureVerifier final : public Verifier {
public:
  std::string verify(const std::vector<std::string>& der_chain,
                     const std::string& host) const override;
  // The DER of the last server certificate, empty until a handshake got that far.
  std::string seen() const;

private:
  mutable std::mutex m_lock;
  mutable std::string m_seen;
};

// The operating system's trust evaluation for TLS servers.
class SystemVerifier final : public Verifier {
public:
  std::string verify(const std::vector<std::string>& der_chain,
                     const std::string& host) const override;
};

// TLS 1.3 and 1.2 only, the verifier, no client certificate, ALPN "http/1.1" only.
struct ClientConfig {
  std::shared_ptr<const Verifier> verifier;
};

std::shared_ptr<const ClientConfig> config_with_verifier(std::shared_ptr<const Verifier> verifier);
std::shared_ptr<const ClientConfig> pinned_config(const Fingerprint& pin);

// A client that trusts only the certificate `pin`: 4 s to connect, 30 s for a whole request,
// idle connections closed after 3 s.
std::shared_ptr<HttpClient> pinned_client(const Fingerprint& pin);
// A client that checks servers with the system's trust.
std::shared_ptr<HttpClient> system_client(std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds request_timeout);

// For TLS clients built on OpenSSL elsewhere in the app (the lease's WebSocket): makes the
// client context `ssl_ctx` (an SSL_CTX*) speak TLS 1.2 or 1.3 with ALPN "http/1.1" only and
// check server certificates with `config`'s verifier, which hears `host` as the name the
// client asked for. The result must outlive the context.
std::shared_ptr<void> install_verifier(void* ssl_ctx, std::shared_ptr<const ClientConfig> config,
                                       std::string host = {});

enum class ProbeFailure { invalid_input, timed_out, connect, tls };

struct ProbeError {
  ProbeFailure kind = ProbeFailure::connect;
  std::string message;
  // The verifier refused the server's certificate (the handshake got that far).
  bool certificate_refused = false;
};

struct ProbeOptions {
  std::chrono::milliseconds connect_timeout{6000};
  // Counted from the moment the connection is made.
  std::chrono::milliseconds handshake_timeout{6000};
};

// Connects to `host` (a DNS name or an IP address) and runs one TLS handshake with `config`,
// then closes the connection: with a CaptureVerifier, the server's certificate is then known.
// Blocking: call it from a task. Its own failures are "invalid host name", "connection timed
// out" and "TLS handshake timed out"; others carry the network's or the TLS library's text.
std::optional<ProbeError> probe_certificate(const std::string& host, std::uint16_t port,
                                            const std::shared_ptr<const ClientConfig>& config,
                                            ProbeOptions options = {});

} // namespace tls
