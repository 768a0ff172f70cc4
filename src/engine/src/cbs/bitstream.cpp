#include "cbs/bitstream.h"

namespace cbs {

std::uint32_t bit_reader_t::u(int bits) {
  std::uint32_t value = 0;
  for (int i = 0; i < bits; ++i) {
    std::uint32_t bit = 0;
    if (pos_ < bytes_.size() * 8) {
      bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
      ++pos_;
    } else {
      bad_ = true;
    }
    value = (value << 1) | bit;
  }
  return value;
}

std::uint32_t bit_reader_t::ue() {
  int zeros = 0;
  while (!u(1)) {
    if (bad_ || ++zeros > 31) {
      bad_ = true;
      return 0;
    }
  }
  if (zeros == 0) {
    return 0;
  }
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + u(zeros);
  if (value > 0xFFFFFFFEu) {
    bad_ = true;
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t bit_reader_t::se() {
  const std::uint32_t k = ue();
  // 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
  const auto magnitude = static_cast<std::int64_t>((std::uint64_t{k} + 1) / 2);
  return static_cast<std::int32_t>(k % 2 ? magnitude : -magnitude);
}

std::uint32_t bit_reader_t::leb128() {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t byte = u(8);
    value |= std::uint64_t{byte & 0x7F} << (i * 7);
    if (!(byte & 0x80)) {
      break;
    }
    if (i == 7) {
      bad_ = true;
    }
  }
  if (value > 0xFFFFFFFFu) {
    bad_ = true;
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t bit_reader_t::uvlc() {
  int zeros = 0;
  while (!u(1)) {
    if (bad_) {
      return 0;
    }
    ++zeros;
  }
  if (zeros >= 32) {
    // Defined by AV1 as the largest value; no field we read can hold one.
    bad_ = true;
    return 0;
  }
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + u(zeros));
}

bool bit_reader_t::more_rbsp_data() const {
  const std::size_t total = bytes_.size() * 8;
  if (pos_ >= total) {
    return false;
  }
  // The last set bit of the payload is the stop bit; data remains before it.
  std::size_t last = total;
  for (std::size_t i = bytes_.size(); i-- > 0;) {
    if (bytes_[i]) {
      int bit = 0;
      while (!((bytes_[i] >> bit) & 1)) {
        ++bit;
      }
      last = i * 8 + (7 - bit);
      break;
    }
  }
  return last != total && pos_ < last;
}

bool bit_reader_t::trailing_bits() {
  if (u(1) != 1) {
    bad_ = true;
    return false;
  }
  while (!byte_aligned()) {
    if (u(1) != 0) {
      bad_ = true;
      return false;
    }
  }
  return ok();
}

void bit_writer_t::u(int bits, std::uint32_t value) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bits_ % 8 == 0) {
      out_.push_back(0);
    }
    if ((value >> i) & 1u) {
      out_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    }
    ++bits_;
  }
}

void bit_writer_t::ue(std::uint32_t value) {
  const std::uint64_t coded = std::uint64_t{value} + 1;
  int length = 0;
  while ((coded >> (length + 1)) != 0) {
    ++length;
  }
  u(length, 0);
  // length + 1 bits of coded; split so that no single call exceeds 32 bits.
  if (length + 1 > 32) {
    u(1, 1);
    u(32, static_cast<std::uint32_t>(coded));
  } else {
    u(length + 1, static_cast<std::uint32_t>(coded));
  }
}

void bit_writer_t::se(std::int32_t value) {
  const std::int64_t v = value;
  ue(static_cast<std::uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void bit_writer_t::trailing_bits() {
  u(1, 1);
  while (bits_ % 8) {
    u(1, 0);
  }
}

} // namespace cbs
