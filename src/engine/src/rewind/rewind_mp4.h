#pragma once
// The MP4 writer of rewind: the fragmented form rewind viewers receive (one initialisation
// segment, then movie fragments) and the progressive form of clips. Pure functions that return
// a new byte vector; no state, no locks, any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rewind/rewind_mp4_h264.h"

namespace rewind_mp4 {

enum class audio_codec_e : std::uint8_t { none = 0, aac = 1 };

// What a file carries.
struct stream_info_t {
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
  audio_codec_e audio_codec = audio_codec_e::none;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
  std::vector<std::uint8_t> audio_config;  // AAC AudioSpecificConfig
  std::uint32_t bitrate = 160000;          // bit/s
};

// One access unit, in presentation order (no reordering). The bytes are not owned.
struct video_sample_t {
  std::uint64_t pts_us = 0;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  bool key = false;
  // Already 4-byte length-prefixed NAL units (re-cut from a written file), else Annex B.
  bool length_prefixed = false;
};

struct audio_sample_t {
  std::uint64_t pts_us = 0;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint32_t duration = 1024;  // in 1/48000 s
};

// One sample of a written progressive file.
struct sample_ref_t {
  std::uint64_t pts_us = 0;
  std::uint64_t offset = 0;  // absolute, in the file
  std::uint32_t size = 0;
  std::uint32_t duration = 0;  // audio, in 1/48000 s; 0 for video
  bool key = false;
};

struct layout_t {
  std::vector<sample_ref_t> video;
  std::vector<sample_ref_t> audio;
  std::uint64_t end_us = 0;
};

// Empty when the parameter sets are missing or the SPS cannot be read.
std::vector<std::uint8_t> init_segment(const stream_info_t& info);

// One moof and its mdat. The sequence number and base time are the viewer stream's. Empty
// when the samples come to 2 GiB or more, past what the fragment's 32-bit fields can say.
std::vector<std::uint8_t> fragment(std::uint32_t sequence, std::uint64_t base_us,
                                   std::span<const video_sample_t> video, std::uint64_t end_us,
                                   std::span<const audio_sample_t> audio);

// A whole file, sample tables before the media; empty on failure (no parameter sets, an SPS
// that cannot be read, no video). When layout is given it receives the written positions.
std::vector<std::uint8_t> progressive(const stream_info_t& info,
                                      std::span<const video_sample_t> video, std::uint64_t end_us,
                                      std::span<const audio_sample_t> audio,
                                      layout_t* layout = nullptr);

}  // namespace rewind_mp4
