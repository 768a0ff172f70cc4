#include "Security/SecTrust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

template <class T, void (*Free)(T*)>
struct deleter_t {
  void operator()(T* value) const { Free(value); }
};
using x509_ptr = std::unique_ptr<X509, deleter_t<X509, X509_free>>;
using store_ctx_ptr = std::unique_ptr<X509_STORE_CTX, deleter_t<X509_STORE_CTX, X509_STORE_CTX_free>>;

void free_stack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
using stack_ptr = std::unique_ptr<STACK_OF(X509), deleter_t<STACK_OF(X509), free_stack>>;

// The trust store is read once; a store is safe to share between verifications.
X509_STORE* anchors() {
  static X509_STORE* store = [] {
    X509_STORE* made = X509_STORE_new();
    if (made != nullptr && X509_STORE_set_default_paths(made) != 1) {
      ERR_clear_error();
    }
    return made;
  }();
  return store;
}

x509_ptr parse(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return x509_ptr{d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))};
}

bool fail(std::string* error, std::string text) {
  if (error != nullptr) {
    *error = std::move(text);
  }
  return false;
}

} // namespace

bool SecTrustEvaluateWithError(const std::vector<std::string>& der_chain, const std::string& host,
                               std::string* error) {
  if (der_chain.empty()) {
    return fail(error, "the server sent no certificate");
  }
  X509_STORE* store = anchors();
  if (store == nullptr) {
    return fail(error, "the trust store could not be read");
  }
  auto leaf = parse(der_chain.front());
  if (!leaf) {
    return fail(error, "the server's certificate could not be read");
  }
  stack_ptr untrusted{sk_X509_new_null()};
  for (std::size_t i = 1; i < der_chain.size(); ++i) {
    if (auto extra = parse(der_chain[i]); extra && sk_X509_push(untrusted.get(), extra.get()) > 0) {
      extra.release();
    }
  }
  store_ctx_ptr ctx{X509_STORE_CTX_new()};
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf.get(), untrusted.get()) != 1) {
    return fail(error, "the trust evaluation could not start");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // An IP address is matched against the certificate's addresses, a name against its names.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    ERR_clear_error();
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      return fail(error, "invalid host name");
    }
  }
  if (X509_verify_cert(ctx.get()) == 1) {
    return true;
  }
  ERR_clear_error();
  return fail(error, X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
}
