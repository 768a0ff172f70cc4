#include "guest/player_link.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/crypto.h"

namespace player_link {

std::string cert_sha256(std::string_view pem) {
  if (pem.empty()) {
    return {};
  }
  const auto cert = crypto::x509(pem);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // X509_digest hashes the DER encoding of the whole certificate.
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &len) != 1 || len != 32) {
    return {};
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0x0F]);
  }
  return out;
}

} // namespace player_link
