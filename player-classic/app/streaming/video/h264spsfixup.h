#pragma once
// Rewrites an H.264 sequence parameter set so that the decoder keeps one reference frame and
// holds no picture back for reordering: each frame comes out of the decoder as soon as it is
// decoded, which software decoders without reference-frame invalidation need.

#include <cstddef>
#include <cstdint>

namespace H264SpsFixup {

// `in` is one buffer entry: a start code of 3 or 4 bytes and the SPS NAL unit. Writes the
// same start code and the rewritten unit to `out` (at most `room` bytes) and returns the
// length; 0 when the entry should pass unchanged (it already conforms, or it could not be
// read or written; those log a warning).
std::size_t rewrite(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room);

} // namespace H264SpsFixup
