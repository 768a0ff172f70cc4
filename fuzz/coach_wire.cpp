// The coach messages over any bytes: every parser that accepts keeps its counts within the
// limits, reads back the same after encoding, and encodes the very bytes it read (version 1,
// reserved bytes zero); a rejected ink message still names its stroke whenever it is long enough;
// a cell's centre normalises back to the same cell.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "coach/coach_wire.h"

namespace {

using namespace coach;
using bytes_t = std::span<const std::uint8_t>;

// The input's first size bytes as an encoder writes them: version 1, the listed bytes zero.
bool encodes_as_read(const std::vector<std::uint8_t>& encoded, bytes_t input,
                     std::initializer_list<std::size_t> reserved) {
  if (encoded.size() > input.size() || encoded.empty() || encoded[0] != 1) {
    return false;
  }
  std::vector<std::uint8_t> want(input.begin(), input.begin() + encoded.size());
  want[0] = 1;
  for (const auto at : reserved) {
    want[at] = 0;
  }
  return want == encoded;
}

template <class T, class Parse>
void round_trip(bytes_t input, const T& record, Parse parse,
                std::initializer_list<std::size_t> reserved) {
  const auto bytes = encode(record);
  const auto again = parse(bytes);
  if (!again || !(*again == record) || !encodes_as_read(bytes, input, reserved)) {
    __builtin_trap();
  }
}

void check_engine_side(bytes_t input) {
  if (const auto p = parse_pointer(input)) {
    round_trip(input, *p, parse_pointer, {});
  }
  const auto ink = parse_ink(input);
  if (ink) {
    const auto n = ink->points.size();
    if (n > ink_points_max || ink->kind > 2 || (ink->kind == 1 && n != 1) ||
        (ink->kind == 2 && n != 0)) {
      __builtin_trap();
    }
    round_trip(input, *ink, parse_ink, {21, 22, 23});
  }
  // Whatever became of the ink, a long enough message with a version names its stroke.
  const auto stroke = ink_stroke_of(input);
  if (stroke.has_value() != (input.size() >= 6 && input[0] != 0) ||
      (ink && stroke != ink->stroke)) {
    __builtin_trap();
  }
  if (const auto mode = parse_mode(input)) {
    if (input.size() < 4 || *mode != input[1] || parse_mode(encode_mode(*mode)) != mode) {
      __builtin_trap();
    }
  }
  if (const auto kind = parse_request(input)) {
    if (*kind < 1 || *kind > 3 || parse_request(encode_request(*kind)) != kind) {
      __builtin_trap();
    }
  }
}

void check_participant_side(bytes_t input) {
  if (const auto p = parse_pointers(input)) {
    if (p->entries.empty() || p->entries.size() > pointer_entries_max) {
      __builtin_trap();
    }
    round_trip(input, *p, parse_pointers, {2, 3});
  }
  if (const auto r = parse_ink_relay(input)) {
    if (r->points.size() > ink_points_max) {
      __builtin_trap();
    }
    round_trip(input, *r, parse_ink_relay, {});
  }
  if (const auto r = parse_roster(input)) {
    if (r->entries.size() > roster_entries_max) {
      __builtin_trap();
    }
    for (const auto& e : r->entries) {
      if (e.name.size() > name_bytes_max) {
        __builtin_trap();
      }
    }
    round_trip(input, *r, parse_roster, {6, 7});
  }
  if (const auto c = parse_clear(input)) {
    round_trip(input, *c, parse_clear, {});
  }
}

void check_normalize(bytes_t input) {
  if (input.size() < 10) {
    return;
  }
  double v = 0;
  double size = 0;
  std::memcpy(&v, input.data(), sizeof v);
  std::memcpy(&size, input.data() + 2, sizeof size);
  const auto w = normalize(v, size);
  if ((!(v > 0) || !(size > 0)) && w != 0) {
    __builtin_trap();
  }
  if (v >= size && size > 0 && w != 65535) {
    __builtin_trap();
  }
  const auto cell = static_cast<std::uint16_t>(input[0] | (input[1] << 8));
  if (std::isfinite(size) && size >= 1e-200 && size <= 1e200 &&
      normalize(denormalize(cell, size), size) != cell) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 12) {
    return 0;
  }
  const bytes_t input{data, size};
  check_engine_side(input);
  check_participant_side(input);
  check_normalize(input);
  return 0;
}
