#pragma once
// Bit-level reading and writing of H.264, HEVC and AV1 syntax: fixed-width fields,
// exp-Golomb codes and the RBSP trailing bits. Reads past the end never fault: they
// yield zeros and mark the reader as overrun, which every parser checks before it
// trusts what it read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cbs {

class bit_reader_t {
public:
  explicit bit_reader_t(std::span<const std::uint8_t> bytes) : bytes_{bytes} {}

  // Up to 32 bits, most significant first.
  std::uint32_t u(int bits);
  bool flag() { return u(1) != 0; }
  // Unsigned and signed exp-Golomb; a code longer than 32 bits marks the reader bad.
  std::uint32_t ue();
  std::int32_t se();
  // AV1's leb128 (at most 8 bytes, value below 2^32) and uvlc.
  std::uint32_t leb128();
  std::uint32_t uvlc();

  // H.264/HEVC more_rbsp_data(): something other than the trailing bits is left.
  bool more_rbsp_data() const;
  // Reads rbsp_trailing_bits(); false when they are not a one followed by zeros.
  bool trailing_bits();

  bool ok() const { return !bad_; }
  void fail() { bad_ = true; }
  std::size_t position() const { return pos_; }
  std::size_t bits_left() const { return pos_ < bytes_.size() * 8 ? bytes_.size() * 8 - pos_ : 0; }
  bool byte_aligned() const { return pos_ % 8 == 0; }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

class bit_writer_t {
public:
  void u(int bits, std::uint32_t value);
  void flag(bool value) { u(1, value ? 1 : 0); }
  void ue(std::uint32_t value);
  void se(std::int32_t value);
  // rbsp_trailing_bits(): a one, then zeros to the next byte boundary.
  void trailing_bits();

  std::size_t position() const { return bits_; }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

private:
  std::vector<std::uint8_t> out_;
  std::size_t bits_ = 0;
};

} // namespace cbs
