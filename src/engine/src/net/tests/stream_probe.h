#pragma once
// What ffprobe reads of an elementary stream once ffmpeg has put it in MP4: the first video
// stream's fields and the decoder configuration record the muxer wrote (avcC, hvcC, av1C).

#include <cstdint>
#include <map>
#include <string>

namespace stream_probe {

struct probed_t {
  std::map<std::string, std::string> fields; // profile, level, pix_fmt, width, ...
  std::string extradata;
};

// Runs a shell command; its standard output.
std::string run(const std::string& command);

// stream holds the raw bytes; format is ffmpeg's demuxer name for them (h264, hevc, obu).
probed_t probe(const std::string& stream, const std::string& format);

inline std::uint8_t at(const std::string& s, std::size_t i) {
  return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

} // namespace stream_probe
