// The tunnel's frames: any message either fails to decode, the same way through both entry
// points, or decodes into a frame whose encoding gives the message back, apart from what the
// format does not keep (reserved flag bits, unknown reset codes) and header lists too large to
// be written again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "link_proto/frame.h"

using namespace link_proto::mux;

namespace {

std::size_t header_block(const mux_frame_t& frame)
{
  const header_list_t* list = nullptr;
  if (const auto* open = std::get_if<open_t>(&frame)) {
    list = &open->headers;
  } else if (const auto* head = std::get_if<head_t>(&frame)) {
    list = &head->headers;
  }
  std::size_t size = 2;
  for (const auto& header : list ? *list : header_list_t{}) {
    size += 4 + header.name.size() + header.value.size();
  }
  return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::vector<std::uint8_t> message(data, data + size);
  const auto shared = decode_frame(std::make_shared<const std::vector<std::uint8_t>>(message));
  const auto copied = decode_frame(std::span<const std::uint8_t>(data, size));
  if (shared.ok() != copied.ok()) {
    __builtin_trap();
  }
  if (!shared.ok()) {
    if (!(shared.error() == copied.error()) || shared.error().text().empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const mux_frame_t& frame = shared.get();
  if (!(frame == copied.get())) {
    __builtin_trap();
  }

  const auto encoded = encode_frame(frame);
  if (!encoded.ok()) {
    if (encoded.error().kind != frame_error_e::too_large || header_block(frame) <= MAX_HEADER_BLOCK) {
      __builtin_trap();
    }
    return 0;
  }
  std::vector<std::uint8_t> expected = message;
  if (expected[0] == 1) {
    expected[5] &= 0x01;
  } else if (expected[0] == 5 && expected[5] > 4) {
    expected[5] = 0;
  }
  if (encoded.get() != expected) {
    __builtin_trap();
  }
  return 0;
}
