#pragma once
// A minute of the benchmark stream as a recording hands it to the MP4 writer: 60 frames a
// second with a key frame each second, sound frames of the size 160 kbit/s AAC has, from 1 s.

#include <cstdint>
#include <vector>

#include "h264_stream.h"
#include "rewind/rewind_mp4.h"

namespace bench {

inline constexpr int clip_rate = 60;
inline constexpr int clip_seconds = 60;
inline constexpr std::uint64_t clip_start_us = 1'000'000;
inline constexpr std::size_t clip_aac_frame_bytes = 427;

struct clip_samples_t {
  rewind_mp4::stream_info_t info;
  std::vector<rewind_mp4::video_sample_t> video;
  std::vector<rewind_mp4::audio_sample_t> audio;
  std::uint64_t end_us = 0;
  std::vector<std::uint8_t> sound;
  std::vector<std::uint8_t> extradata; // Annex B SPS and PPS, for libavformat
};

// Empty when the stream could not be made.
inline const clip_samples_t& minute_of_samples() {
  static const clip_samples_t made = [] {
    clip_samples_t s;
    const auto& frames = h264_1080p_stream();
    if (frames.empty()) {
      return s;
    }
    const auto sets = rewind_mp4::parameter_sets(*frames.front());
    s.info.sps = sets.sps;
    s.info.pps = sets.pps;
    s.info.audio_codec = rewind_mp4::audio_codec_e::aac;
    s.info.audio_config = {0x11, 0x90};
    for (const auto* unit : {&sets.sps, &sets.pps}) {
      s.extradata.insert(s.extradata.end(), {0, 0, 0, 1});
      s.extradata.insert(s.extradata.end(), unit->begin(), unit->end());
    }
    for (int i = 0; i < clip_rate * clip_seconds; ++i) {
      const auto& frame = *frames[static_cast<std::size_t>(i) % frames.size()];
      s.video.push_back({clip_start_us + static_cast<std::uint64_t>(i) * 1'000'000 / clip_rate,
                         frame.data(), frame.size(), i % static_cast<int>(frames.size()) == 0,
                         false});
    }
    s.end_us = clip_start_us + clip_seconds * 1'000'000ULL;
    const std::size_t audio_frames = clip_seconds * 48000 / 1024;
    s.sound.assign(audio_frames * clip_aac_frame_bytes, 0x5A);
    for (std::size_t i = 0; i < audio_frames; ++i) {
      s.audio.push_back({clip_start_us + i * 1024 * 1'000'000 / 48000,
                         s.sound.data() + i * clip_aac_frame_bytes, clip_aac_frame_bytes,
                         1024});
    }
    return s;
  }();
  return made;
}

} // namespace bench
