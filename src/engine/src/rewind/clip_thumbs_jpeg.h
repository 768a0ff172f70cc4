#pragma once
// The JPEG writer of the clip thumbnails. Every byte it keeps on the way holds the picture (the
// coefficient blocks, the entropy coder's state, the file as it grows), so each block is
// overwritten with zeros before it is freed; only the returned file is left, the caller's to
// copy into locked memory and wipe.

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace clip_thumbs {

// The full-range 4:2:0 canvas as a baseline JPEG, quantised as FFmpeg's MJPEG encoder does at
// the fixed quantiser scale q (its intra matrix times q / 8, one table for all three planes).
// The canvas's padding right of its width is filled from its last column. Empty on failure.
std::optional<std::vector<std::uint8_t>> encode_jpeg(AVFrame& frame, int q);

} // namespace clip_thumbs
