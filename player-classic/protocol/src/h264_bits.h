#pragma once
// The bit cursor of the SPS codec: fixed-width and Exp-Golomb reads and writes, MSB first.
// Past the end reads give zeros and writes are dropped while the cursor keeps moving, so a
// caller checks bs_overrun once after a whole structure.

#include <cstdint>

#include "protocol/h264_stream.h"

inline void bs_init(bs_t* b, uint8_t* buf, int size) {
  b->start = buf;
  b->p = buf;
  b->end = buf + size;
  b->bits_left = 8;
}

inline bool bs_byte_aligned(const bs_t* b) {
  return b->bits_left == 8;
}

// Whether the cursor went past the last byte.
inline bool bs_overrun(const bs_t* b) {
  return b->p > b->end || (b->p == b->end && b->bits_left != 8);
}

// Bytes touched so far (a partial last byte counts).
inline int bs_pos(const bs_t* b) {
  return static_cast<int>(b->p - b->start) + (b->bits_left == 8 ? 0 : 1);
}

inline uint32_t bs_read_u1(bs_t* b) {
  uint32_t bit = 0;
  if (b->p < b->end) {
    bit = (*b->p >> (b->bits_left - 1)) & 1u;
  }
  if (--b->bits_left == 0) {
    b->p++;
    b->bits_left = 8;
  }
  return bit;
}

inline uint32_t bs_read_u(bs_t* b, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    value = (value << 1) | bs_read_u1(b);
  }
  return value;
}

inline uint32_t bs_read_u8(bs_t* b) {
  if (bs_byte_aligned(b) && b->p < b->end) {
    return *b->p++;
  }
  return bs_read_u(b, 8);
}

// Exp-Golomb with at most 31 leading zero bits; longer prefixes read as 0 (and leave the
// cursor where the prefix search gave up).
inline uint32_t bs_read_ue(bs_t* b) {
  int zeros = 0;
  while (bs_read_u1(b) == 0) {
    if (++zeros > 31) {
      return 0;
    }
  }
  if (zeros == 0) {
    return 0;
  }
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bs_read_u(b, zeros));
}

inline int32_t bs_read_se(bs_t* b) {
  uint32_t code = bs_read_ue(b);
  int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
  return static_cast<int32_t>((code & 1u) ? magnitude : -magnitude);
}

inline void bs_write_u1(bs_t* b, uint32_t bit) {
  if (b->p < b->end) {
    const uint8_t mask = static_cast<uint8_t>(1u << (b->bits_left - 1));
    *b->p = static_cast<uint8_t>(bit & 1u ? (*b->p | mask) : (*b->p & ~mask));
  }
  if (--b->bits_left == 0) {
    b->p++;
    b->bits_left = 8;
  }
}

inline void bs_write_u(bs_t* b, int n, uint32_t value) {
  for (int i = n - 1; i >= 0; --i) {
    bs_write_u1(b, (value >> i) & 1u);
  }
}

inline void bs_write_u8(bs_t* b, uint32_t value) {
  if (bs_byte_aligned(b) && b->p < b->end) {
    *b->p++ = static_cast<uint8_t>(value);
    return;
  }
  bs_write_u(b, 8, value);
}

inline void bs_write_ue(bs_t* b, uint32_t value) {
  const uint64_t code = uint64_t{value} + 1;
  int length = 0;
  while ((code >> (length + 1)) != 0) {
    ++length;
  }
  bs_write_u(b, length, 0);
  for (int i = length; i >= 0; --i) {
    bs_write_u1(b, static_cast<uint32_t>(code >> i) & 1u);
  }
}

inline void bs_write_se(bs_t* b, int32_t value) {
  const int64_t v = value;
  bs_write_ue(b, static_cast<uint32_t>(v <= 0 ? -2 * v : 2 * v - 1));
}
