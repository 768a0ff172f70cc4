#pragma once
// Byte writers shared by the browser message codec's source files; readers come from the
// input packet module. Not part of the codec's interface.

#include <bit>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "input/input_packets.h"

namespace guest_input::wire {

using input::read_i16_le;
using input::read_u16_le;
using input::read_u32_le;

inline std::uint64_t read_u64_le(const std::uint8_t* p) {
  return std::uint64_t{read_u32_le(p)} | std::uint64_t{read_u32_le(p + 4)} << 32;
}

inline float read_f32_le(const std::uint8_t* p) {
  return std::bit_cast<float>(read_u32_le(p));
}

// Appends fields to a message under construction.
class writer_t {
public:
  explicit writer_t(std::size_t reserve) { bytes_.reserve(reserve); }

  writer_t& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  writer_t& le16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
  }
  writer_t& be16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
  }
  writer_t& le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)).le16(static_cast<std::uint16_t>(v >> 16));
  }
  writer_t& be32(std::uint32_t v) {
    return be16(static_cast<std::uint16_t>(v >> 16)).be16(static_cast<std::uint16_t>(v));
  }
  writer_t& le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)).le32(static_cast<std::uint32_t>(v >> 32));
  }
  writer_t& f32(float v) { return le32(std::bit_cast<std::uint32_t>(v)); }
  writer_t& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  template <class Range> writer_t& raw(const Range& range) {
    bytes_.insert(bytes_.end(), std::begin(range), std::end(range));
    return *this;
  }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
  std::vector<std::uint8_t> bytes_;
};

} // namespace guest_input::wire
