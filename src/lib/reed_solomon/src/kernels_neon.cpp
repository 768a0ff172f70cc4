// 16-byte NEON kernels for ARM processors: two TBL lookups per 16 bytes (one per nibble),
// four vectors (64 bytes) per step while they last, then 16 bytes, then the last bytes
// through the multiplication table.

#include <arm_neon.h>

#include "kernels_impl.h"

namespace {

struct neon_t {
  using vec = uint8x16_t;
  using half = void;
  static constexpr size_t width = 16;
  static constexpr int rows = 4;
  static constexpr int unroll = 4;
  static constexpr bool masked_tail = false;

  struct coef_t {
    uint8x16_t lo, hi;
  };
  struct split_t {
    uint8x16_t lo, hi;
  };

  static vec load(const uint8_t* p) { return vld1q_u8(p); }
  static void store(uint8_t* p, vec v) { vst1q_u8(p, v); }
  static vec zero() { return vdupq_n_u8(0); }
  static vec bxor(vec a, vec b) { return veorq_u8(a, b); }
  static coef_t coef(uint8_t c) { return {vld1q_u8(GF2_8_SHUF_LO[c]), vld1q_u8(GF2_8_SHUF_HI[c])}; }
  static split_t split(vec x) { return {vandq_u8(x, vdupq_n_u8(0x0f)), vshrq_n_u8(x, 4)}; }
  static vec mul(const coef_t& c, const split_t& s) {
    return veorq_u8(vqtbl1q_u8(c.lo, s.lo), vqtbl1q_u8(c.hi, s.hi));
  }
};

// Bit i of each byte lane picks bit (lane mod 8) of the 16 bits that cover the lanes.
alignas(16) const uint8_t lane_bits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};

} // namespace

extern "C" {

void obl_axpy_neon(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  axpy<neon_t>(y, x, c, k);
}

void obl_scal_neon(uint8_t* x, uint8_t c, size_t k) {
  scal<neon_t>(x, c, k);
}

void obl_axiy_neon(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  axiy<neon_t>(y, x, c, k);
}

void obl_axpyb32_neon(uint8_t* y, const uint32_t* a, uint8_t c, size_t k) {
  const uint8x16_t lanes = vld1q_u8(lane_bits);
  const uint8x16_t cv = vdupq_n_u8(c);
  size_t j = 0;
  for (; j + 16 <= k; j += 16) {
    // j is a multiple of 16, so its 16 bits never straddle two words.
    const uint32_t bits = (a[j / 32] >> (j % 32)) & 0xffffu;
    const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(bits)),
                                          vdup_n_u8(static_cast<uint8_t>(bits >> 8)));
    const uint8x16_t mask = vtstq_u8(spread, lanes);
    vst1q_u8(y + j, veorq_u8(vld1q_u8(y + j), vandq_u8(mask, cv)));
  }
  for (; j < k; ++j) {
    if ((a[j / 32] >> (j % 32)) & 1u) {
      y[j] ^= c;
    }
  }
}

const obl_kernels obl_kernels_neon = {"neon",        obl_axpy_neon,    obl_scal_neon,
                                      obl_axiy_neon, obl_axpyb32_neon, dot<neon_t>};

} // extern "C"
