#include "gs_http/pem.h"

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "openssl_error.h"

namespace gs_http {

namespace {

struct openssl_free_t {
  void operator()(void* p) const { OPENSSL_free(p); }
};

HttpError parse_error(const std::string& reason) {
  return HttpError::message("Unable to parse the certificate: " + reason);
}

} // namespace

Result<std::vector<std::uint8_t>> pem_to_der(std::string_view pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> in{
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free};
  if (!in) {
    return parse_error(detail::openssl_reason());
  }
  char* raw_label = nullptr;
  char* raw_header = nullptr;
  unsigned char* raw_data = nullptr;
  long length = 0;
  if (PEM_read_bio(in.get(), &raw_label, &raw_header, &raw_data, &length) != 1) {
    return parse_error(detail::openssl_reason("no PEM block"));
  }
  std::unique_ptr<char, openssl_free_t> label{raw_label};
  std::unique_ptr<char, openssl_free_t> header{raw_header};
  std::unique_ptr<unsigned char, openssl_free_t> data{raw_data};
  if (std::string_view{label.get()} != "CERTIFICATE") {
    return parse_error("the PEM block is a " + std::string{label.get()} + ", not a CERTIFICATE");
  }

  const unsigned char* p = data.get();
  std::unique_ptr<X509, decltype(&X509_free)> cert{d2i_X509(nullptr, &p, length), &X509_free};
  if (!cert) {
    return parse_error(detail::openssl_reason("not an X.509 certificate"));
  }

  // The reader keeps the to-be-signed part as it was written; encode it anew so a BER form
  // there shows up as a difference too.
  if (i2d_re_X509_tbs(cert.get(), nullptr) <= 0) {
    return parse_error(detail::openssl_reason());
  }
  unsigned char* raw_der = nullptr;
  const int der_length = i2d_X509(cert.get(), &raw_der);
  if (der_length <= 0) {
    return parse_error(detail::openssl_reason());
  }
  std::unique_ptr<unsigned char, openssl_free_t> der{raw_der};
  const std::vector<std::uint8_t> raw(data.get(), data.get() + length);
  if (static_cast<long>(der_length) != length ||
      !std::equal(raw.begin(), raw.end(), der.get())) {
    return HttpError::message("The certificate is not DER encoded");
  }
  return raw;
}

} // namespace gs_http
