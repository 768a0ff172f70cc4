#pragma once
// MP4 files for the clip tests, made by ffmpeg: an optional silent audio track and a short
// coloured video track, with the movie box after the media (ffmpeg's default) or before it.
// One box can be rewritten as a version 1 track header, as hosts write for long clips.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace mp4_files {

// Runs a tool and gives its output, or nothing when it failed.
inline std::optional<std::string> run(const std::filesystem::path& dir, const std::string& program,
                                      const std::vector<std::string>& args) {
  const auto log = dir / (program + ".log");
  test::child_process_t child("/usr/bin/" + program, args, {}, log);
  const auto status = child.wait(std::chrono::minutes(3));
  if (!status) child.stop();
  if (status != 0) {
    ADD_FAILURE() << program << " failed: " << child.output();
    return std::nullopt;
  }
  return child.output();
}

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Recipe {
  int width = 1920, height = 1080;
  bool audio_first = true; // a silent audio track before the video
  bool movie_first = false; // the movie box before the media
};

// The file's bytes, empty when ffmpeg failed.
inline std::string make(const std::filesystem::path& dir, const Recipe& recipe) {
  const auto out = dir / ("clip-" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
                          (recipe.audio_first ? "-a" : "") + (recipe.movie_first ? "-f" : "") + ".mp4");
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error"};
  if (recipe.audio_first) args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono"});
  args.insert(args.end(), {"-f", "lavfi", "-i",
                           "color=c=0x3355aa:s=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
                               ":r=10"});
  if (recipe.audio_first) args.insert(args.end(), {"-map", "0:a", "-map", "1:v", "-c:a", "aac"});
  args.insert(args.end(), {"-t", "0.3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (recipe.movie_first) args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-y", out.string()});
  if (!run(dir, "ffmpeg", args)) return {};
  return read(out);
}

// The size ffprobe reads for the first video stream, "WxH".
inline std::string probe_size(const std::filesystem::path& dir, const std::string& bytes) {
  const auto file = dir / "probed.mp4";
  write(file, bytes);
  const auto out = run(dir, "ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                        "csv=p=0:s=x", file.string()});
  if (!out) return {};
  std::string size = *out;
  while (!size.empty() && (size.back() == '\n' || size.back() == '\r')) size.pop_back();
  return size;
}

namespace detail {
inline std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}
inline void grow(std::string& b, std::size_t box, std::uint32_t by) { put32(b, box, be32(b, box) + by); }
// The offset of the first box of that type among the boxes in [from, to), or npos.
inline std::size_t find(const std::string& b, std::size_t from, std::size_t to, const char* type) {
  for (std::size_t at = from; at + 8 <= to;) {
    const std::uint32_t size = be32(b, at);
    if (size < 8) return std::string::npos;
    if (b.compare(at + 4, 4, type) == 0) return at;
    at += size;
  }
  return std::string::npos;
}
} // namespace detail

// The file with the track header of its video track (the one with a size) written as version
// 1, its parents grown to match. The movie box must come after the media, which stays where
// it is.
inline std::string with_v1_video_header(std::string b) {
  using namespace detail;
  const std::size_t moov = find(b, 0, b.size(), "moov");
  if (moov == std::string::npos || be32(b, moov) + moov != b.size()) return {};
  const std::size_t moov_end = moov + be32(b, moov);
  for (std::size_t trak = find(b, moov + 8, moov_end, "trak"); trak != std::string::npos;
       trak = find(b, trak + be32(b, trak), moov_end, "trak")) {
    const std::size_t tkhd = find(b, trak + 8, trak + be32(b, trak), "tkhd");
    if (tkhd == std::string::npos || b[tkhd + 8] != 0 || be32(b, tkhd + 8 + 76) == 0) continue;
    const std::size_t p = tkhd + 8; // version 0: times 4+4, id 4, reserved 4, duration 4
    std::string v1;
    v1 += '\1';
    v1 += b.substr(p + 1, 3);
    v1 += std::string(4, '\0') + b.substr(p + 4, 4); // creation
    v1 += std::string(4, '\0') + b.substr(p + 8, 4); // modification
    v1 += b.substr(p + 12, 8);                       // track id, reserved
    v1 += std::string(4, '\0') + b.substr(p + 20, 4); // duration
    v1 += b.substr(p + 24, 60);                      // the rest: matrix, width, height
    b.replace(p, 84, v1);
    grow(b, tkhd, 12);
    grow(b, trak, 12);
    grow(b, moov, 12);
    return b;
  }
  return {};
}

// The media before the movie box, with no movie box at all.
inline std::string without_movie(const std::string& b) {
  const std::size_t moov = detail::find(b, 0, b.size(), "moov");
  return moov == std::string::npos ? b : b.substr(0, moov);
}

} // namespace mp4_files
