#include "openssl_verify.h"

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

} // namespace tls
