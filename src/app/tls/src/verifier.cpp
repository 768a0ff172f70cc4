#include "tls/tls.h"

#include <Security/SecTrust.h>

namespace tls {

std::string PinnedVerifier::verify(const std::vector<std::string>& der_chain,
                                   const std::string&) const {
  if (der_chain.empty()) {
    return "the server sent no certificate";
  }
  if (der_fingerprint(der_chain.front()) != m_pin) {
    return "the server's certificate is not the pinned one (SHA-256 " +
           to_hex(der_fingerprint(der_chain.front())) + ")";
  }
  return {};
}

std::string CaptureVerifier::verify(const std::vector<std::string>& der_chain,
                                    const std::string&) const {
  std::lock_guard lock(m_lock);
  m_seen = der_chain.empty() ? std::string{} : der_chain.front();
  return {};
}

std::string CaptureVerifier::seen() const {
  std::lock_guard lock(m_lock);
  return m_seen;
}

std::string SystemVerifier::verify(const std::vector<std::string>& der_chain,
                                   const std::string& host) const {
  std::string error;
  if (SecTrustEvaluateWithError(der_chain, host, &error)) {
    return {};
  }
  return "the server's certificate is not trusted: " + error;
}

std::shared_ptr<const ClientConfig> config_with_verifier(std::shared_ptr<const Verifier> verifier) {
  auto config = std::make_shared<ClientConfig>();
  config->verifier = std::move(verifier);
  return config;
}

std::shared_ptr<const ClientConfig> pinned_config(const Fingerprint& pin) {
  return config_with_verifier(std::make_shared<PinnedVerifier>(pin));
}

std::shared_ptr<HttpClient> pinned_client(const Fingerprint& pin) {
  return std::make_shared<HttpClient>(pinned_config(pin), ClientOptions{});
}

std::shared_ptr<HttpClient> system_client(std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds request_timeout) {
  ClientOptions options;
  options.connect_timeout = connect_timeout;
  options.request_timeout = request_timeout;
  options.use_proxy_settings = true;
  return std::make_shared<HttpClient>(config_with_verifier(std::make_shared<SystemVerifier>()),
                                      options);
}

} // namespace tls
