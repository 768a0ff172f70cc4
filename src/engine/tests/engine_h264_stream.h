#pragma once
// H.264 from the engine's own encoder as a stream sends it: the native session the engine
// picks for H.264 (zero-copy device, captured pixel buffers), one Annex B access unit per
// frame.

#include <set>
#include <string>
#include <vector>

namespace engine_stream {

// Frames 1..frames of a moving picture; key frames on the listed frames. Empty when no
// session opens.
std::vector<std::string> h264_access_units(int width, int height, int frames, std::set<int> idr,
                                           int bitrate_kbps = 2000);

} // namespace engine_stream
