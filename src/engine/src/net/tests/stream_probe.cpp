#include "stream_probe.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace stream_probe {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return out;
}

probed_t probe(const std::string& stream, const std::string& format) {
  static std::atomic<int> next{0};
  const auto dir = fs::temp_directory_path() /
                   ("tf-probe-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  fs::create_directories(dir);
  const auto raw = dir / ("stream." + format);
  const auto mp4 = dir / "stream.mp4";
  std::ofstream{raw, std::ios::binary}.write(stream.data(),
                                             static_cast<std::streamsize>(stream.size()));
  run("ffmpeg -hide_banner -loglevel error -nostdin -y -f " + format + " -i '" + raw.string() +
      "' -c copy '" + mp4.string() + "' 2>&1");
  std::istringstream lines{run("ffprobe -v error -select_streams v:0 -show_streams -show_data '" +
                               mp4.string() + "' 2>/dev/null")};
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  probed_t p;
  std::string line;
  bool in_data = false;
  while (std::getline(lines, line)) {
    if (in_data) {
      // "00000000: 8100 0c00 ...  text": eight groups of hex after the offset.
      if (line.find(": ") == 8) {
        const auto hex = line.substr(10, 40);
        for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
          if (std::isxdigit(static_cast<unsigned char>(hex[i])) &&
              std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            p.extradata += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            ++i;
          }
        }
        continue;
      }
      in_data = false;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    const auto key = line.substr(0, eq);
    p.fields[key] = line.substr(eq + 1);
    in_data = key == "extradata";
  }
  return p;
}

} // namespace stream_probe
