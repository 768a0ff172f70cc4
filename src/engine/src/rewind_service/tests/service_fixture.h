#pragma once
// What the service's tests share: the one service put back to its state at start, with the
// default settings already loaded, and real H.264 frames to record.

#include <cstdint>
#include <vector>

#include "rewind_service/rewind_service_state.h"

namespace rewind_test {

// About 30 frames a second.
inline constexpr std::uint64_t frame_us = 33'333;

// Puts the process-wide service back as it is at start, settings loaded (the defaults).
void reset_service();

struct h264_frames_t {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<bool> keys;
};
// libx264 output of a small picture: frames in order, a key frame every gop frames.
h264_frames_t h264_frames(int frames, int gop, int width = 64, int height = 48);

// Records the frames into rendition r of the ring, one every spacing_us from t0_us.
void record(rewind_track::service_t& s, int r, const h264_frames_t& h264, std::uint64_t t0_us,
            std::uint64_t spacing_us);

// Frames of rendition r kept in the ring (closed and open chunks), by time.
std::vector<std::uint64_t> frame_times(const rewind_track::service_t& s, int r);

} // namespace rewind_test
