#pragma once
// Real media for the writer's tests: H.264 access units from libx264 and AAC frames from
// libavcodec's encoder, made with the ffmpeg command into a temporary folder, and the ffprobe
// and ffmpeg commands that check what the writer made.

#include <cstdint>
#include <string>
#include <vector>

#include "rewind/rewind_mp4.h"

namespace rewind_test {

using bytes_t = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed at exit.
std::string temp_dir();
bytes_t read_file(const std::string& path);
void write_file(const std::string& path, const bytes_t& bytes);
// Runs a shell command; returns its exit status and fills `out` with its standard output.
int run(const std::string& command, std::string* out = nullptr);

struct h264_stream_t {
  std::vector<bytes_t> access_units;  // Annex B, each starting with its delimiter
  std::vector<bool> keys;
};

// `encoder_args` are the ffmpeg arguments after the source (profile, pixel format, ...).
h264_stream_t make_h264(const std::string& size, int frames, double rate,
                        const std::string& encoder_args);

struct aac_stream_t {
  std::vector<bytes_t> frames;  // raw AAC frames, ADTS headers removed
  bytes_t config;               // AudioSpecificConfig
};

// A stereo 48 kHz sine of the given length.
aac_stream_t make_aac(double seconds, int frequency_hz);

// Samples over the streams, the pictures at `rate` from `start_us`, the sound from
// `audio_start_us`.
std::vector<rewind_mp4::video_sample_t> video_samples(const h264_stream_t& stream, double rate,
                                                      std::uint64_t start_us);
std::vector<rewind_mp4::audio_sample_t> audio_samples(const aac_stream_t& stream,
                                                      std::uint64_t start_us);
rewind_mp4::stream_info_t stream_info(const h264_stream_t& stream, const aac_stream_t* audio);

}  // namespace rewind_test
