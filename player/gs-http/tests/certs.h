#pragma once
// Certificates and keys for the client tests, made with the openssl command, and the DER and
// PEM forms the tests compare.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gs_http/client.h"

namespace test {

struct cert_files_t {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::string cert_pem() const;
  std::string key_pem() const;
  // The certificate's DER as `openssl x509 -outform DER` writes it.
  std::vector<std::uint8_t> der() const;
  gs_http::ClientIdentity identity(const std::string& unique_id = "0123456789ABCDEF") const;
};

// A self-signed certificate with a PKCS#8 key (EC P-256, or RSA 2048).
cert_files_t make_certificate(const std::filesystem::path& dir, const std::string& name,
                              bool rsa = false);

// PEM text of DER bytes under the given label, base64 lines of 64 characters.
std::string pem_of(const std::vector<std::uint8_t>& der, const std::string& label = "CERTIFICATE");

std::string run_command(const std::string& command);

} // namespace test
