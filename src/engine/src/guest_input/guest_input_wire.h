#pragma once
// Byte writers and message checks shared by the browser message codec's source files, built
// on the engine's byte-order stores; readers use core/byte_order.h directly. Not part of the
// codec's interface.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "guest_input/guest_input_messages.h"

namespace guest_input::wire {

// A message of this type whose length its type allows.
inline bool is_message(bytes_view_t m, std::uint8_t type) {
  return !m.empty() && m[0] == type && length_allowed(type, m.size());
}

// A side length in pixels as the wire's 16 bits carry it.
inline std::uint16_t to_wire_side(int value) {
  return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

// A little-endian IEEE single.
inline float read_f32_le(const std::uint8_t* p) {
  return std::bit_cast<float>(byte_order::load_le32(p));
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
    byte_order::store_le16(grow(2), v);
    return *this;
  }
  writer_t& be16(std::uint16_t v) {
    byte_order::store_be16(grow(2), v);
    return *this;
  }
  writer_t& le32(std::uint32_t v) {
    byte_order::store_le32(grow(4), v);
    return *this;
  }
  writer_t& be32(std::uint32_t v) {
    byte_order::store_be32(grow(4), v);
    return *this;
  }
  writer_t& le64(std::uint64_t v) {
    byte_order::store_le64(grow(8), v);
    return *this;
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
  // Room for n more bytes at the end.
  std::uint8_t* grow(std::size_t n) {
    bytes_.resize(bytes_.size() + n);
    return bytes_.data() + bytes_.size() - n;
  }

  std::vector<std::uint8_t> bytes_;
};

} // namespace guest_input::wire
