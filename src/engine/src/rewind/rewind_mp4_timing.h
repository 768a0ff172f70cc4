#pragma once
// The writer's timing and sizing decisions, apart from the boxes so they can be checked alone.

#include <cstdint>
#include <span>
#include <vector>

#include "rewind/rewind_mp4.h"

namespace rewind_mp4 {

// Decode times (strictly increasing) and durations of a run of video samples, in 90 kHz ticks.
struct video_timing_t {
  std::vector<std::uint64_t> decode;
  std::vector<std::uint32_t> duration;
};

// round(difference × rate / 1 000 000), 0 when `us` is not after `base_us`.
std::uint64_t ticks_since(std::uint64_t us, std::uint64_t base_us, std::uint64_t rate);

video_timing_t video_timing(std::span<const video_sample_t> video, std::uint64_t base_us,
                            std::uint64_t end_us);

// Where the sound starts against the picture, in 48 kHz ticks (negative when it starts first).
std::int64_t audio_offset_ticks(std::uint64_t first_audio_us, std::uint64_t first_video_us);

// The size of an access unit in length-prefixed form, without converting it.
std::uint64_t avcc_bytes(std::span<const std::uint8_t> access_unit);

// The mdat needs its 64-bit size from 4095 MiB of payload on.
bool wide_mdat(std::uint64_t payload_bytes);

// Chunk offsets are absolute, so they count the boxes before the payload too: 64-bit offsets
// as soon as the largest one cannot be written in 32 bits (or the payload alone is that large).
// `bytes_before_payload` is measured with 32-bit offsets.
bool wide_chunk_offsets(std::uint64_t bytes_before_payload, std::uint64_t last_chunk_offset,
                        std::uint64_t payload_bytes);

}  // namespace rewind_mp4
