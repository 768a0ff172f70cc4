#pragma once
// A server identity of a test's own: a self-signed certificate and its key (kept_creds.h) as
// PEM files in a folder of this process's, removed with it.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "testing/kept_creds.h"

namespace test {

struct tls_identity_t {
  // name: the certificate's common name, also in the folder's name.
  explicit tls_identity_t(const std::string& name)
      : dir{std::filesystem::temp_directory_path() /
            ("tf-" + name + "-" + std::to_string(::getpid()))},
        cert{(dir / "cert.pem").string()}, key{(dir / "key.pem").string()} {
    std::filesystem::create_directories(dir);
    const auto creds = kept_creds(name);
    std::ofstream{cert} << creds.x509;
    std::ofstream{key} << creds.pkey;
  }
  ~tls_identity_t() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  tls_identity_t(const tls_identity_t&) = delete;
  tls_identity_t& operator=(const tls_identity_t&) = delete;

  std::filesystem::path dir;
  std::string cert;
  std::string key;
};

} // namespace test
