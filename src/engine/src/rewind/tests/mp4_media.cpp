#include "mp4_media.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "rewind/rewind_mp4_h264.h"

namespace rewind_test {
namespace {

struct folder_remover_t {
  std::vector<std::string> folders;
  ~folder_remover_t() {
    for (const auto& folder : folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
};
folder_remover_t removed_at_exit;

// Where each access unit begins: at the start code of its delimiter. Kept apart from the
// code under test on purpose.
std::vector<std::size_t> delimiter_starts(const bytes_t& data) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) {
      starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
    }
  }
  return starts;
}

bool has_idr(const bytes_t& unit) {
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/rewind_mp4.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  removed_at_exit.folders.push_back(pattern);
  return pattern;
}

bytes_t read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const bytes_t& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int run(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  std::array<char, 4096> buffer{};
  std::string text;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    text.append(buffer.data(), got);
  }
  const int status = pclose(pipe);
  if (out != nullptr) {
    *out = text;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

h264_stream_t make_h264(const std::string& size, int frames, double rate,
                        const std::string& encoder_args) {
  const std::string path = temp_dir() + "/stream.h264";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                              ":rate=" + std::to_string(rate) + " -frames:v " +
                              std::to_string(frames) + " -c:v libx264 -bf 0 " + encoder_args +
                              " -x264-params aud=1:repeat-headers=1 -f h264 " + path;
  if (run(command) != 0) {
    throw std::runtime_error("ffmpeg could not make " + size + " " + encoder_args);
  }
  const auto data = read_file(path);
  const auto starts = delimiter_starts(data);
  h264_stream_t stream;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
    stream.access_units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                                     data.begin() + static_cast<std::ptrdiff_t>(end));
    stream.keys.push_back(has_idr(stream.access_units.back()));
  }
  return stream;
}

aac_stream_t make_aac(double seconds, int frequency_hz) {
  const std::string path = temp_dir() + "/sound.aac";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" +
                              std::to_string(frequency_hz) + ":sample_rate=48000 -ac 2 -t " +
                              std::to_string(seconds) + " -c:a aac -b:a 160k -f adts " + path;
  if (run(command) != 0) {
    throw std::runtime_error("ffmpeg could not make the sound");
  }
  const auto data = read_file(path);
  aac_stream_t stream;
  std::size_t at = 0;
  while (at + 7 <= data.size() && data[at] == 0xFF && (data[at + 1] & 0xF0) == 0xF0) {
    const bool crc = (data[at + 1] & 1) == 0;
    const std::size_t header = crc ? 9 : 7;
    const std::size_t length = ((data[at + 3] & 3U) << 11) | (data[at + 4] << 3U) | (data[at + 5] >> 5U);
    if (length < header || at + length > data.size()) {
      break;
    }
    if (stream.config.empty()) {
      const unsigned object = (data[at + 2] >> 6U) + 1;
      const unsigned rate_index = (data[at + 2] >> 2U) & 0xFU;
      const unsigned channels = ((data[at + 2] & 1U) << 2U) | (data[at + 3] >> 6U);
      const unsigned config = (object << 11U) | (rate_index << 7U) | (channels << 3U);
      stream.config = {static_cast<std::uint8_t>(config >> 8), static_cast<std::uint8_t>(config)};
    }
    stream.frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + header),
                               data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return stream;
}

std::vector<rewind_mp4::video_sample_t> video_samples(const h264_stream_t& stream, double rate,
                                                      std::uint64_t start_us) {
  std::vector<rewind_mp4::video_sample_t> samples;
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    rewind_mp4::video_sample_t sample;
    sample.pts_us = start_us + static_cast<std::uint64_t>(static_cast<double>(i) * 1e6 / rate);
    sample.data = stream.access_units[i].data();
    sample.size = stream.access_units[i].size();
    sample.key = stream.keys[i];
    samples.push_back(sample);
  }
  return samples;
}

std::vector<rewind_mp4::audio_sample_t> audio_samples(const aac_stream_t& stream,
                                                      std::uint64_t start_us) {
  std::vector<rewind_mp4::audio_sample_t> samples;
  for (std::size_t i = 0; i < stream.frames.size(); ++i) {
    rewind_mp4::audio_sample_t sample;
    sample.pts_us = start_us + i * 1024 * 1'000'000 / 48'000;
    sample.data = stream.frames[i].data();
    sample.size = stream.frames[i].size();
    sample.duration = 1024;
    samples.push_back(sample);
  }
  return samples;
}

rewind_mp4::stream_info_t stream_info(const h264_stream_t& stream, const aac_stream_t* audio) {
  const auto sets = rewind_mp4::parameter_sets(stream.access_units.front());
  rewind_mp4::stream_info_t info;
  info.sps = sets.sps;
  info.pps = sets.pps;
  if (audio != nullptr) {
    info.audio_codec = rewind_mp4::audio_codec_e::aac;
    info.audio_config = audio->config;
  }
  return info;
}

}  // namespace rewind_test
