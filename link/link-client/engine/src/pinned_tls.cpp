#include "pinned_tls.h"

#include <algorithm>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace link_client::engine {
namespace {

// Stands in for the whole chain check: only the leaf's digest counts.
int verify_pinned(X509_STORE_CTX* store, void* arg)
{
  const auto* pin = static_cast<const pin_t*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509(leaf, &der);
  if (length <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  pin_t digest{};
  SHA256(der, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(der);
  if (!std::equal(digest.begin(), digest.end(), pin->begin())) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

} // namespace

pinned_tls_t::pinned_tls_t(const pin_t& pin_) : pin(pin_), context(boost::asio::ssl::context::tls_client)
{
}

std::shared_ptr<const pinned_tls_t> engine_tls_config(const pin_t& pin)
{
  auto tls = std::make_shared<pinned_tls_t>(pin);
  SSL_CTX* context = tls->context.native_handle();
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // The pin lives in the same object as the context, so it outlasts every handshake.
  SSL_CTX_set_cert_verify_callback(context, verify_pinned, const_cast<pin_t*>(&tls->pin));
  static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_alpn_protos(context, alpn, sizeof alpn) != 0) {
    return nullptr;
  }
  return tls;
}

} // namespace link_client::engine
