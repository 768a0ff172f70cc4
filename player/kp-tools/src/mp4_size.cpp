#include "kp_tools/mp4_size.h"

#include <cstddef>
#include <cstring>

#include <byte_order/byte_order.h>

namespace kestrove_player::session_tools {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be32(Bytes b, std::size_t at) { return byte_order::load_be32(b.data() + at); }

std::uint64_t be64(Bytes b, std::size_t at) { return byte_order::load_be64(b.data() + at); }

struct Box {
  char type[4];
  Bytes payload;
};

// Walks the boxes of one level in order. A box that is shorter than its own header, runs past
// the end or would not advance ends the walk and marks the level malformed.
class Boxes {
public:
  explicit Boxes(Bytes level) : level_(level) {}

  std::optional<Box> next() {
    const std::size_t left = level_.size() - at_;
    if (left == 0) return std::nullopt;
    if (left < 8) return fail();
    std::uint64_t size = be32(level_, at_);
    std::size_t header = 8;
    if (size == 1) {
      if (left < 16) return fail();
      size = be64(level_, at_ + 8);
      header = 16;
    } else if (size == 0) {
      size = left; // runs to the end of the data
    }
    if (size < header || size > left) return fail();
    Box box;
    std::memcpy(box.type, level_.data() + at_ + 4, 4);
    box.payload = level_.subspan(at_ + header, static_cast<std::size_t>(size) - header);
    at_ += static_cast<std::size_t>(size);
    return box;
  }
  bool malformed() const { return malformed_; }

private:
  std::optional<Box> fail() {
    malformed_ = true;
    at_ = level_.size();
    return std::nullopt;
  }

  Bytes level_;
  std::size_t at_ = 0;
  bool malformed_ = false;
};

bool is(const Box& box, const char (&type)[5]) { return std::memcmp(box.type, type, 4) == 0; }

enum class Track { none, sized, malformed };

// The size in one track header: 16.16 fixed-point width and height after the matrix.
Track track_size(Bytes tkhd, std::pair<std::uint32_t, std::uint32_t>& size) {
  if (tkhd.empty()) return Track::malformed;
  const bool v1 = tkhd[0] == 1;
  const std::size_t at = v1 ? 88 : 76;
  if (tkhd.size() < at + 8) return Track::malformed;
  size = {be32(tkhd, at) >> 16, be32(tkhd, at + 4) >> 16};
  return size.first != 0 && size.second != 0 ? Track::sized : Track::none;
}

} // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> mp4_size(std::span<const std::uint8_t> bytes) {
  Boxes top(bytes);
  std::optional<Box> moov;
  while (auto box = top.next()) {
    if (is(*box, "moov")) {
      moov = box;
      break;
    }
  }
  if (!moov) return std::nullopt;
  Boxes tracks(moov->payload);
  while (auto trak = tracks.next()) {
    if (!is(*trak, "trak")) continue;
    Boxes parts(trak->payload);
    while (auto part = parts.next()) {
      if (!is(*part, "tkhd")) continue;
      std::pair<std::uint32_t, std::uint32_t> size;
      switch (track_size(part->payload, size)) {
      case Track::sized: return size;
      case Track::malformed: return std::nullopt;
      case Track::none: break;
      }
      break; // one header per track
    }
    if (parts.malformed()) return std::nullopt;
  }
  return std::nullopt;
}

} // namespace kestrove_player::session_tools
