#pragma once
// TLS settings that trust exactly one certificate, by the SHA-256 of its DER bytes: no roots,
// no names, no dates. The handshake signatures are still checked against its key.

#include "engine_target.h"

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace link_client::engine {

struct pinned_tls_t {
  explicit pinned_tls_t(const pin_t& pin_);
  pinned_tls_t(const pinned_tls_t&) = delete;
  pinned_tls_t& operator=(const pinned_tls_t&) = delete;

  const pin_t pin;
  boost::asio::ssl::context context;
};

// TLS 1.2 and 1.3, the pinned verifier, no client certificate, ALPN "http/1.1". Null when
// OpenSSL cannot be set up.
std::shared_ptr<const pinned_tls_t> engine_tls_config(const pin_t& pin);

} // namespace link_client::engine
