#include "rewind/rewind_mp4_boxes.h"

namespace rewind_mp4 {

void writer_t::u16(std::uint16_t value) {
  u8(static_cast<std::uint8_t>(value >> 8));
  u8(static_cast<std::uint8_t>(value));
}

void writer_t::u24(std::uint32_t value) {
  u8(static_cast<std::uint8_t>(value >> 16));
  u8(static_cast<std::uint8_t>(value >> 8));
  u8(static_cast<std::uint8_t>(value));
}

void writer_t::u32(std::uint32_t value) {
  u16(static_cast<std::uint16_t>(value >> 16));
  u16(static_cast<std::uint16_t>(value));
}

void writer_t::u64(std::uint64_t value) {
  u32(static_cast<std::uint32_t>(value >> 32));
  u32(static_cast<std::uint32_t>(value));
}

void writer_t::fourcc(std::string_view code) {
  for (std::size_t i = 0; i < 4; ++i) {
    u8(i < code.size() ? static_cast<std::uint8_t>(code[i]) : static_cast<std::uint8_t>(' '));
  }
}

std::size_t writer_t::begin_box(std::string_view type) {
  const std::size_t start = bytes_.size();
  u32(0);
  fourcc(type);
  return start;
}

std::size_t writer_t::begin_full_box(std::string_view type, std::uint8_t version,
                                     std::uint32_t flags) {
  const std::size_t start = begin_box(type);
  u8(version);
  u24(flags);
  return start;
}

void writer_t::end_box(std::size_t start) {
  patch_u32(start, static_cast<std::uint32_t>(bytes_.size() - start));
}

void writer_t::patch_u32(std::size_t at, std::uint32_t value) {
  bytes_[at] = static_cast<std::uint8_t>(value >> 24);
  bytes_[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes_[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes_[at + 3] = static_cast<std::uint8_t>(value);
}

void writer_t::patch_u64(std::size_t at, std::uint64_t value) {
  patch_u32(at, static_cast<std::uint32_t>(value >> 32));
  patch_u32(at + 4, static_cast<std::uint32_t>(value));
}

}  // namespace rewind_mp4

