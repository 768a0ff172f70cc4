#pragma once
// A certificate and key of a test's own as crypto::gen_creds makes them (RSA 2048), made once
// per build tree and kept (kept_state.h): the n-th one of a name that this process asks for
// is the n-th kept one, so the identities of one case still differ.

#include <string>

#include "child_process.h"
#include "core/crypto.h"
#include "kept_state.h"

namespace test {

inline crypto::creds_t kept_creds(const std::string& name) {
  const temp_dir_t dir;
  const kept_file_t key{"key.pem", dir.path() / "key.pem"};
  const kept_file_t cert{"cert.pem", dir.path() / "cert.pem"};
  const bool got = take_kept_or_make(nth_kept_set("creds", name), {key, cert}, [&] {
    const auto made = crypto::gen_creds(name, 2048);
    if (made.x509.empty() || made.pkey.empty()) {
      return false;
    }
    write_text(key.path, made.pkey);
    write_text(cert.path, made.x509);
    return true;
  });
  return got ? crypto::creds_t{read_text(cert.path), read_text(key.path)} : crypto::creds_t{};
}

} // namespace test
