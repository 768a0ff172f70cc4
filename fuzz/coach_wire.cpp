// The coach messages over any bytes: every parser that accepts keeps its counts within the
// limits, reads back the same after encoding, and encodes the very bytes it read (version 1,
// reserved bytes zero); a rejected ink message still names its stroke whenever it is long enough;
// a cell's centre normalises back to the same cell. The hub takes the same bytes as ink pieces
// from a participant: whatever it sends is a well-formed relay or clear for someone else, and
// no stroke outgrows its limit. The cursor channel's mode and shape request accept only what
// they may, and any bytes taken as a cursor picture give a bounded shape whose pieces join back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "coach/coach_wire.h"
#include "coach/cursor_wire.h"
#include "coach_service/coach_hub.h"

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

input::touch_port_t port(int w, int h, float bar_x, float bar_y, float scale, int x, int y) {
  input::touch_port_t p;
  p.origin_x = x;
  p.origin_y = y;
  p.client_width = w;
  p.client_height = h;
  p.desktop_width = 3840;
  p.desktop_height = 2160;
  p.letterbox_x = bar_x;
  p.letterbox_y = bar_y;
  p.client_to_capture = scale;
  return p;
}

coach::link_t link_for(const input::touch_port_t& p) {
  coach::link_t link;
  link.view = [p] { return std::optional<coach::view_t>{coach::view_t{p, 1}}; };
  link.may_view = [](std::uint64_t moment) { return moment % 2 == 0; };
  return link;
}

// The input as the sender's ink: first whole, then as pieces each led by its length byte.
void check_hub_ink(bytes_t input) {
  coach::hub_t hub;
  std::vector<out_t> out;
  auto now = time_point_t{} + std::chrono::seconds{100};
  hub.set_rewind_epoch(0, now, out);
  const auto sender = hub.join({"player:s", "s", 2, true, true},
                               link_for(port(1920, 1200, 0, 60, 1, 0, 0)), now, out);
  hub.join({"player:z", "z", 2, true, true}, link_for(port(960, 540, 0, 0, 2, 0, 0)), now, out);
  hub.join({"player:c", "c", 2, true, true}, link_for(port(960, 540, 0, 0, 1, 960, 540)), now, out);
  out.clear();
  auto check = [&] {
    for (const auto& o : out) {
      if (o.to == *sender && o.type != message_type::roster && o.type != message_type::clear) {
        __builtin_trap();
      }
      if (o.type == message_type::ink_relay) {
        const auto relay = parse_ink_relay(o.bytes);
        if (!relay || relay->points.size() > ink_points_max || !o.reliable) {
          __builtin_trap();
        }
      } else if (o.type == message_type::clear && !parse_clear(o.bytes)) {
        __builtin_trap();
      }
    }
    for (const auto& s : hub.strokes()) {
      if (s.points.size() > 1024 || s.raw_points.size() > 1024) {
        __builtin_trap();
      }
    }
    out.clear();
  };
  hub.on_ink(*sender, input, now, out);
  check();
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t n = std::min<std::size_t>(input[at], input.size() - at - 1);
    hub.on_ink(*sender, input.subspan(at + 1, n), now, out);
    now += std::chrono::milliseconds{input[at] % 64};
    hub.tick(now, out);
    check();
    at += n + 1;
  }
}

} // namespace

void check_cursor(bytes_t input) {
  if (const auto mode = cursor_channel::parse_mode(input)) {
    if (input.size() < 4 || input[0] == 0 || input[1] != (*mode ? 1 : 0)) {
      __builtin_trap();
    }
  }
  if (const auto id = cursor_channel::parse_shape_request(input)) {
    if (input.size() < 8 || input[0] == 0 || *id == 0) {
      __builtin_trap();
    }
  }
  // The first 4 bytes give the picture's width and hotspot, the rest its rows of pixels.
  if (input.size() < 8) {
    return;
  }
  cursor_channel::image_t image;
  image.width = input[0] + 1;
  image.height = static_cast<std::int32_t>((input.size() - 4) / 4 / std::size_t(image.width));
  image.hot_x = static_cast<std::int8_t>(input[1]) * 3;
  image.hot_y = static_cast<std::int8_t>(input[2]) * 5;
  image.scale = input[3] / 16.0;
  const auto n = std::size_t(image.width) * std::size_t(image.height) * 4;
  // Now and then one byte short, which must be refused.
  image.pixels.assign(input.begin() + 4, input.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  if ((input[3] & 1) != 0 && !image.pixels.empty()) {
    image.pixels.pop_back();
  }
  const auto shape = cursor_channel::make_shape(image);
  if (!shape) {
    return;
  }
  if (shape->width < 1 || shape->width > 128 || shape->height < 1 || shape->height > 128 ||
      shape->hot_x >= shape->width || shape->hot_y >= shape->height || shape->id == 0 ||
      shape->pixels.size() != std::size_t{shape->width} * shape->height * 4u) {
    __builtin_trap();
  }
  std::vector<std::uint8_t> joined;
  for (const auto& piece : cursor_channel::encode_shape(*shape)) {
    if (piece.size() < 20 || piece.size() > 500) {
      __builtin_trap();
    }
    joined.insert(joined.end(), piece.begin() + 20, piece.end());
  }
  if (joined != shape->pixels) {
    __builtin_trap();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 12) {
    return 0;
  }
  const bytes_t input{data, size};
  check_engine_side(input);
  check_participant_side(input);
  check_normalize(input);
  check_hub_ink(input);
  check_cursor(input);
  return 0;
}
