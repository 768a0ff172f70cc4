#pragma once
// The feature tags shared by the option table, the standard-input command table and the
// capability table, so the capabilities document can leave out what this player lacks.

#include <cstdint>

namespace kestrove_player::features {

enum Tag : std::uint8_t {
  meta = 0,
  identity = 1,
  base = 2,
  hdr = 3,
  yuv444 = 4,
  overlay = 5,
  microphone = 6,
  quality_budget = 7,
  frame_timing = 8,
  input_sequence = 9,
  cursor_channel = 10,
  coach = 11,
  rewind_clips = 12,
  input_rights = 13,
};

// HDR and YUV 4:4:4 are accepted on the command line but not offered.
inline bool offered(std::uint8_t tag) { return tag != hdr && tag != yuv444; }

} // namespace kestrove_player::features
