#pragma once
// What a program makes on its first start in a home, made once per build tree and given to
// later cases' fresh homes. Making an RSA key costs the engine or openssl about half a
// CPU-second and GStreamer's plugin registry a quarter, and nearly every case that streams
// from the engine starts it in a fresh home and pairs a fresh client with it.
#include <filesystem>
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

} // namespace test
