#pragma once
// A self-signed RSA 2048 certificate and its key for a test's server or client, made by
// openssl once per build tree and kept (kept_state.h).
#include <filesystem>
#include <string>
#include <vector>

namespace test {

// Writes `key` and `cert` (PEM, the key unencrypted) as `openssl req -x509 -newkey rsa:2048
// -nodes -subj /CN=<common_name> <extra>` makes them; the n-th pair of one name and extra
// arguments that this process asks for is the n-th kept one. Valid for ten years, as a kept
// pair outlives the day it was made. False when openssl failed.
bool kept_certificate(const std::string& common_name, const std::filesystem::path& key,
                      const std::filesystem::path& cert, const std::vector<std::string>& extra = {});

} // namespace test
