#pragma once
// The TLS client settings for the link server, built once per process: the system's root
// store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured), web PKI
// verification, the library's default versions and suites, ALPN "http/1.1" only.

#include <boost/asio/ssl/context.hpp>

namespace link_client::tunnel {

boost::asio::ssl::context& link_tls_config();

} // namespace link_client::tunnel
