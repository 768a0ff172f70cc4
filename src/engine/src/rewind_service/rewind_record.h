#pragma once
// What the record thread and the sound sink do with each encoded frame and AAC frame, as
// functions of the service state so the steps can be driven directly.

#include <cstdint>
#include <span>

#include "video/video.h"

namespace rewind_track {

struct service_t;

// Under the service mutex: whether a frame or sound at t_us is recorded now (a viewer or the
// host's own recording, a length above 0, no gate, not before record_from_us, and the lease
// while own recording is on).
bool recording_wanted(const service_t& s, std::uint64_t t_us);

// Takes the service mutex and records one packet of rendition r (0 or 1) when the
// conditions hold, asking the encoder for key frames where the ring needs them.
void record_packet(service_t& s, int r, video::packet_raw_t& packet);

// The record thread's loop: pops packets until the queue is stopped.
void record_loop(service_t& s, int r, video::packet_queue_t packets);

// Takes the service mutex and adds one AAC frame of samples (per channel) at t_us.
void record_sound(service_t& s, std::uint64_t t_us, std::span<const std::uint8_t> bytes,
                  std::uint32_t samples);

} // namespace rewind_track
