#pragma once
// What a program makes on its first start in a home, and the keys and certificates test
// fixtures make, made once per build tree and given to later cases. Making an RSA key costs
// the engine or openssl about a quarter of a CPU-second and GStreamer's plugin registry as
// much, and nearly every case that streams starts a program in a fresh home and pairs a fresh
// client with it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test {

// A file of a kept set: its name in the set and where a home has it.
struct kept_file_t {
  std::string name;
  std::filesystem::path path;
};

// Copies every file of the set kept as `set` to its path, permissions and all; false, and
// nothing written, when the set is not kept.
bool take_kept(const std::string& set, const std::vector<kept_file_t>& files);

// Keeps copies of the files as the set `set` for later cases. A set another case kept first
// stays: both are as good.
void keep(const std::string& set, const std::vector<kept_file_t>& files);

// The kept set when there is one, else what `make` writes to the files (false when it could
// not), kept for later cases.
bool take_kept_or_make(const std::string& set, const std::vector<kept_file_t>& files,
                       const std::function<bool()>& make);

// The set of the n-th thing of this kind and name that this process asks for: the n-th kept
// one, so that two things of one case still differ from each other.
std::string nth_kept_set(const std::string& kind, const std::string& name);

} // namespace test
