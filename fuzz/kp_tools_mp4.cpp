// The clip tools' MP4 size reader over any bytes: it never reads outside them, a size it gives
// has both sides non-zero, and the same bytes taken as the one track header of a movie give
// exactly what that header holds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_reader.h"
#include "kp_tools/mp4_size.h"

namespace {

using fuzz_input::check;
using kestrove_player::session_tools::mp4_size;
using Bytes = std::vector<std::uint8_t>;

Bytes box(const char* type, std::span<const std::uint8_t> payload) {
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  Bytes b{std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)};
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// What a track header of these bytes says, read the plain way.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  const std::size_t at = p[0] == 1 ? 88 : 76;
  if (p.size() < at + 8) return std::nullopt;
  const std::uint32_t w = be32(p, at) >> 16, h = be32(p, at + 4) >> 16;
  if (w == 0 || h == 0) return std::nullopt;
  return std::pair{w, h};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::span<const std::uint8_t> input{data, size};
  // Copied, so that a read past the end is one past the allocation.
  const Bytes bytes(input.begin(), input.end());
  if (const auto s = mp4_size(bytes)) check(s->first != 0 && s->second != 0 && s->first <= 0xFFFF && s->second <= 0xFFFF);

  const Bytes movie = box("moov", box("trak", box("tkhd", bytes)));
  check(mp4_size(movie) == header_size(bytes));
  // Inside a movie box the bytes are its children; a size still has both sides.
  if (const auto s = mp4_size(box("moov", bytes))) check(s->first != 0 && s->second != 0);
  return 0;
}
