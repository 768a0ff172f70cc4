// The 1080p H.264 stream the player benchmarks decode, and the bare libavcodec decode of it
// that they are compared with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace benchmark {
class State;
}

namespace bench {

constexpr int h264_width = 1920;
constexpr int h264_height = 1080;
constexpr int h264_frames = 60;
constexpr int h264_decode_threads = 2; // what the player's decoders use

using h264_frames_t = std::vector<std::shared_ptr<const std::vector<std::uint8_t>>>;

// A moving test picture encoded once per process by libx264 as the host's low-latency encoder
// would (no B-frames, one reference, one key frame); empty when libx264 is missing.
const h264_frames_t& h264_1080p_stream();

// The benchmark body of bare libavcodec decoding the stream frame by frame with the player's
// decoder settings, the planar picture left where it is.
void decode_with_libavcodec(benchmark::State& state);

} // namespace bench
