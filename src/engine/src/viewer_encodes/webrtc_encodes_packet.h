#pragma once
// Copies of encoded packets for the second and later members of a shared encode (and for the
// rewind recorder): plain bytes with the key frame's parameter sets already rewritten.

#include "video/video.h"

namespace webrtc_encodes {

// A generic packet with packet's bytes, the rewrites of a key frame applied (the copy carries
// no rewrite list), and its index, key-frame flag, capture time and temporal layer.
video::packet_t copy_packet(video::packet_raw_t& packet);

} // namespace webrtc_encodes
