#pragma once
// Key pairs made once per build tree and given again to later cases. Making an RSA key costs
// the engine or openssl about half a CPU-second, and nearly every case that streams from the
// engine starts one with a fresh home and pairs a fresh client with it.
#include <filesystem>
#include <string>

namespace test {

// Copies the pair kept as `name` to `key` (owner-only) and `cert`; false when none is kept.
bool take_kept_pair(const std::string& name, const std::filesystem::path& key,
                    const std::filesystem::path& cert);

// Keeps copies of `key` and `cert` as `name` for later cases. A pair another case kept first
// under the same name stays: both are as good.
void keep_pair(const std::string& name, const std::filesystem::path& key,
               const std::filesystem::path& cert);

} // namespace test
