#pragma once
// The sound recorder's AAC encoder (48 kHz planar float, stereo, 160 kbit/s, decoder
// configuration in the extra data) and the sample callback that feeds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace rewind_track {

inline constexpr int aac_sample_rate = 48000;
inline constexpr std::int64_t aac_bit_rate = 160000;
// Block times further than this from the sample count move the time base, or are filled up
// to with silence when late.
inline constexpr std::uint64_t aac_reanchor_us = 100000;
// A block later than its sample count by more than aac_reanchor_us, and by no more than
// this, follows sound the capture lost: silence fills the span instead. A longer outage
// starts the sound again at the block's time.
inline constexpr std::uint64_t aac_fill_max_us = 10000000;

// One AAC frame out of the encoder: host time, bytes, samples per channel.
using aac_sink_f = std::function<void(std::uint64_t t_us, std::span<const std::uint8_t> bytes,
                                      std::uint32_t samples)>;

struct aac_encoder_t {
  aac_encoder_t() = default;
  aac_encoder_t(const aac_encoder_t&) = delete;
  aac_encoder_t& operator=(const aac_encoder_t&) = delete;
  ~aac_encoder_t();

  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> left;
  std::vector<float> right;
  std::uint64_t base_us = 0;
  std::uint64_t samples_in = 0;
  std::int64_t next_pts = 0;
};

// Opens the encoder; null with error set when this build has no AAC encoder or it will not
// open.
std::unique_ptr<aac_encoder_t> open_aac(std::string& error);

// The decoder configuration (AudioSpecificConfig); empty when the codec gave none.
std::vector<std::uint8_t> aac_config(const aac_encoder_t& encoder);

// One block of interleaved stereo floats that ends at now_us: when the block is more than
// aac_reanchor_us off its sample count, fills the sound lost before a late block with
// silence (up to aac_fill_max_us) or else re-anchors the time base; then encodes every whole
// frame and hands each packet to sink. An odd trailing float is ignored.
void feed_samples(aac_encoder_t& encoder, std::span<const float> block, std::uint64_t now_us,
                  const aac_sink_f& sink);

} // namespace rewind_track
