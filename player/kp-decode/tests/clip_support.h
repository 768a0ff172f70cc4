#pragma once
// Test clips made by the ffmpeg command-line tool in a temporary folder, split into access
// units, and ffmpeg's own decode of them for comparison.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kp_types/media.h"

namespace kp_decode::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
  std::filesystem::path dir_;
};

// Runs a shell command line; gives its exit status, with standard error in err when given.
int run(const std::string& command, std::string* err = nullptr);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Access units of an elementary stream: split at access unit delimiters (H.264, HEVC) or
// temporal delimiters (AV1), delimiters kept.
std::vector<Bytes> split_units(kp_types::media::VideoCodec codec, const Bytes& stream);

kp_types::media::AccessUnit make_unit(const Bytes& bytes, bool key_frame, std::uint32_t number = 0);

} // namespace kp_decode::testing
