#include "openssl_verify.h"

#include <openssl/ssl.h>

#include <memory>
#include <vector>

namespace tls {

std::string der_of(X509* certificate) {
  const int size = i2d_X509(certificate, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(certificate, &out);
  return der;
}

int verify_chain(X509_STORE_CTX* store_ctx, void* arg) {
  auto* verify = static_cast<verify_t*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  std::vector<std::string> chain;
  if (leaf != nullptr) {
    chain.push_back(der_of(leaf));
  }
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store_ctx)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* certificate = sk_X509_value(sent, i);
      if (certificate != leaf) {
        chain.push_back(der_of(certificate));
      }
    }
  }
  verify->reason = verify->verifier->verify(chain, verify->host);
  if (!verify->reason.empty()) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

std::shared_ptr<void> install_verifier(void* ssl_ctx, std::shared_ptr<const ClientConfig> config,
                                       std::string host) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  struct holder_t {
    std::shared_ptr<const ClientConfig> config;
    verify_t verify;
  };
  auto holder = std::make_shared<holder_t>();
  holder->config = std::move(config);
  holder->verify.verifier = holder->config ? holder->config->verifier.get() : nullptr;
  holder->verify.host = std::move(host);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
  if (holder->verify.verifier != nullptr) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verify_chain, &holder->verify);
  }
  return holder;
}

} // namespace tls
