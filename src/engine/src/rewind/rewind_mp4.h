#pragma once
// The MP4 writer of rewind: the fragmented form rewind viewers receive (one initialisation
// segment, then movie fragments) and the progressive form of clips. Pure functions that return
// a new byte vector; no state, no locks, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// One moof and its mdat worked out before a byte of media is copied, like progressive_t, so
// it can be written into locked memory. It points at the samples' bytes.
class fragment_t {
public:
  // No value when the samples come to 2 GiB or more, past what the 32-bit fields can say.
  static std::optional<fragment_t> plan(std::uint32_t sequence, std::uint64_t base_us,
                                        std::span<const video_sample_t> video,
                                        std::uint64_t end_us,
                                        std::span<const audio_sample_t> audio);

  std::uint64_t size() const { return head_.size() + media_bytes_; }
  // Writes the whole fragment into out, which holds size() bytes.
  void write(std::span<std::uint8_t> out) const;

private:
  std::vector<std::uint8_t> head_; // moof and the mdat header: no media
  std::uint64_t media_bytes_ = 0;
  std::vector<video_sample_t> video_;
  std::vector<audio_sample_t> audio_;
};

// One moof and its mdat. The sequence number and base time are the viewer stream's. Empty
// when the samples come to 2 GiB or more, past what the fragment's 32-bit fields can say.
std::vector<std::uint8_t> fragment(std::uint32_t sequence, std::uint64_t base_us,
                                   std::span<const video_sample_t> video, std::uint64_t end_us,
                                   std::span<const audio_sample_t> audio);

// A progressive file worked out before a byte of media is copied: the tables are written and
// every sample's place is known, so its exact size is known and the caller can take the memory
// the file goes into (clips: locked memory) before writing it there in one pass. It points at
// the samples' bytes, which must live until the file is written.
class progressive_t {
public:
  // No value on failure: no parameter sets, an SPS that cannot be read, no video, or a sample
  // that cannot be described in 32 bits.
  static std::optional<progressive_t> plan(const stream_info_t& info,
                                           std::span<const video_sample_t> video,
                                           std::uint64_t end_us,
                                           std::span<const audio_sample_t> audio);

  std::uint64_t size() const { return head_.size() + payload_bytes_; }
  // Writes the whole file into out, which holds size() bytes.
  void write(std::span<std::uint8_t> out) const;
  // Where each sample lies in the written file.
  layout_t layout() const;

  // One chunk of one track within the payload.
  struct run_t {
    bool video = true;
    std::size_t first = 0;
    std::size_t count = 0;
    std::uint64_t offset = 0; // in the payload
  };

private:
  std::vector<std::uint8_t> head_; // ftyp, moov and the mdat header: no media
  std::uint64_t payload_bytes_ = 0;
  std::vector<run_t> runs_;
  std::vector<video_sample_t> video_;
  std::vector<audio_sample_t> audio_;
  std::vector<std::uint32_t> video_sizes_;
  std::vector<std::uint64_t> video_offsets_; // in the payload
  std::vector<std::uint64_t> audio_offsets_;
  std::uint64_t end_us_ = 0;
};

// A whole file, sample tables before the media; empty on failure (no parameter sets, an SPS
// that cannot be read, no video). When layout is given it receives the written positions.
std::vector<std::uint8_t> progressive(const stream_info_t& info,
                                      std::span<const video_sample_t> video, std::uint64_t end_us,
                                      std::span<const audio_sample_t> audio,
                                      layout_t* layout = nullptr);

}  // namespace rewind_mp4
