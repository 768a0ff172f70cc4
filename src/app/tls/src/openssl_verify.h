#pragma once
// The bridge from OpenSSL's chain check to the app's verifiers, for every TLS client of the
// app (the HTTP client and the certificate probe). Private to this module.

#include "tls/tls.h"

#include <openssl/x509.h>

#include <string>

namespace tls {

// The verifier's view of one handshake. Renegotiation is refused, so the callback runs only
// inside the exchange that opened the connection, while this record lives.
struct verify_t {
  const Verifier* verifier = nullptr;
  std::string host;
  std::string reason;
};

std::string der_of(X509* certificate);

// For SSL_CTX_set_cert_verify_callback with a verify_t: the verifier alone decides on the
// chain; OpenSSL still checks the handshake signatures against the accepted certificate.
int verify_chain(X509_STORE_CTX* store_ctx, void* arg);

} // namespace tls
