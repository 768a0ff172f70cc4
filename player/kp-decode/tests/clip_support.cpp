#include "clip_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>

#include "kp_decode/annexb.h"
#include "kp_decode/av1.h"

namespace kp_decode::testing {

TempDir::TempDir() {
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() /
         ("kp-decode-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int run(const std::string& command, std::string* err) {
  const std::string line = err ? command + " 2>&1" : command;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (err) {
      err->append(buffer, n);
    }
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return Bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out{path, std::ios::binary};
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<Bytes> split_units(kp_types::media::VideoCodec codec, const Bytes& stream) {
  std::vector<Bytes> units;
  if (codec == kp_types::media::VideoCodec::Av1) {
    std::size_t pos = 0;
    while (pos < stream.size()) {
      auto parsed = av1::parse_obu(std::span{stream}.subspan(pos));
      if (!std::holds_alternative<av1::Obu>(parsed)) {
        break;
      }
      const auto& obu = std::get<av1::Obu>(parsed);
      if (obu.obu_type == 2 || units.empty()) {
        units.emplace_back();
      }
      units.back().insert(units.back().end(), obu.whole.begin(), obu.whole.end());
      pos += obu.consumed;
    }
    return units;
  }
  for (const auto nal : annexb::nal_units(stream)) {
    const bool delimiter = codec == kp_types::media::VideoCodec::H264
                               ? (nal[0] & 0x1F) == 9
                               : ((nal[0] >> 1) & 0x3F) == 35;
    if (delimiter || units.empty()) {
      units.emplace_back();
    }
    units.back().insert(units.back().end(), {0, 0, 0, 1});
    units.back().insert(units.back().end(), nal.begin(), nal.end());
  }
  return units;
}

kp_types::media::AccessUnit make_unit(const Bytes& bytes, bool key_frame, std::uint32_t number) {
  kp_types::media::AccessUnit unit;
  unit.data = std::make_shared<const Bytes>(bytes);
  unit.received_at = kp_types::clock::RawClock::now();
  unit.key_frame = key_frame;
  unit.frame_number = number;
  unit.rtp_timestamp = number * 1500;
  return unit;
}

} // namespace kp_decode::testing
