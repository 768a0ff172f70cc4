// The rewind messages over any bytes: a page message that reads keeps its fields in range and
// reads back the same after writing; a state reads back the same; GameStream payloads read as
// the page messages they stand for; engine messages map to control payloads of fixed size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rewind/rewind_wire.h"

namespace {

using namespace rewind_track;

bool same(const page_message_t& a, const page_message_t& b) {
  return a.kind == b.kind && a.mode == b.mode && a.speed == b.speed && a.epoch == b.epoch &&
         a.position_us == b.position_us && a.position_tag == b.position_tag && a.flags == b.flags &&
         a.tag == b.tag && a.clip_epoch == b.clip_epoch && a.start_us == b.start_us &&
         a.end_us == b.end_us && a.cloud_clip == b.cloud_clip && a.part_index == b.part_index &&
         a.audience == b.audience && a.expire_days == b.expire_days &&
         a.fetch_epoch == b.fetch_epoch && a.fetch_us == b.fetch_us && a.count == b.count &&
         a.rendition == b.rendition && a.fetch_flags == b.fetch_flags;
}

void check_page(std::span<const std::uint8_t> input) {
  const auto m = parse_page_message(input);
  if (!m) {
    return;
  }
  if (m->kind < 1 || m->kind > 5 || m->mode > 2 || m->speed < 25 || m->speed > 200 ||
      m->count < 1 || m->count > 8 || m->rendition > 2) {
    __builtin_trap();
  }
  const auto again = parse_page_message(encode_page_message(*m));
  if (!again || !same(*again, *m)) {
    __builtin_trap();
  }
}

void check_state(std::span<const std::uint8_t> input) {
  const auto s = parse_state(input);
  if (!s) {
    return;
  }
  const auto bytes = encode_state(*s);
  const auto again = parse_state(bytes);
  if (bytes.size() != 70 || !again || !(*again == *s)) {
    __builtin_trap();
  }
}

void check_gamestream(std::span<const std::uint8_t> input) {
  if (const auto p = parse_gamestream_position(input)) {
    page_message_t m;
    m.kind = 1;
    m.mode = p->mode;
    m.speed = p->speed;
    m.epoch = p->epoch;
    m.position_us = p->position_us;
    m.position_tag = p->position_tag;
    const auto again = parse_page_message(encode_page_message(m));
    if (input.size() < 20 || !again || !same(*again, m)) {
      __builtin_trap();
    }
  }
  if (const auto c = parse_gamestream_clip_request(input)) {
    if (input.size() < 24 || (input.size() < 44 && c->cloud_clip != decltype(c->cloud_clip){})) {
      __builtin_trap();
    }
  }
  if (const auto g = gamestream_message(input)) {
    const auto want = g->first == control_type::state ? 56U : 40U;
    if ((g->first != control_type::state && g->first != control_type::clip_status) ||
        g->second.size() != want || g->second[0] != 1) {
      __builtin_trap();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 12) {
    return 0;
  }
  const std::span<const std::uint8_t> input{data, size};
  check_page(input);
  check_state(input);
  check_gamestream(input);
  return 0;
}
