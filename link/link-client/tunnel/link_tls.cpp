#include "tunnel/link_tls.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace link_client::tunnel {
namespace {

std::unique_ptr<boost::asio::ssl::context> build() {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code error;
  context->set_default_verify_paths(error);
  // With no roots at all every handshake fails verification, which says so there; nothing
  // is gained by failing here.
  context->set_verify_mode(ssl::verify_peer);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_alpn_protos(context->native_handle(), alpn, sizeof alpn) != 0) {
    std::fputs("internal failure: link_client::tunnel link_tls_config: cannot set ALPN\n", stderr);
    std::abort();
  }
  return context;
}

} // namespace

boost::asio::ssl::context& link_tls_config() {
  static std::once_flag once;
  static std::unique_ptr<boost::asio::ssl::context> context;
  std::call_once(once, [] { context = build(); });
  return *context;
}

} // namespace link_client::tunnel
