// 64-byte kernels with GFNI: one affine transform per 64 bytes does the whole
// multiplication. Multiplying by a constant is linear over GF(2), so it is an 8 x 8 bit
// matrix, whatever the field's polynomial.

#include "kernels_avx512_base.h"

namespace {

// Row i of the bit matrix of "multiply by c" (byte 7 - i of the qword, as the affine
// instruction reads it) has bit k set when bit i of c * 2^k is set.
constexpr uint64_t affine_of(unsigned c) {
  uint64_t m = 0;
  for (unsigned i = 0; i < 8; ++i) {
    unsigned row = 0;
    for (unsigned k = 0; k < 8; ++k) {
      // c * 2^k, reduced by 0x11D
      unsigned v = c;
      for (unsigned s = 0; s < k; ++s) {
        v <<= 1;
        if (v & 0x100) {
          v ^= 0x11D;
        }
      }
      row |= ((v >> i) & 1u) << k;
    }
    m |= uint64_t{row} << (8 * (7 - i));
  }
  return m;
}

struct affine_table_t {
  uint64_t m[256];
};

constexpr affine_table_t make_affine_table() {
  affine_table_t t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.m[c] = affine_of(c);
  }
  return t;
}

alignas(64) constexpr affine_table_t affine = make_affine_table();

struct gfni_t : avx512_base_t {
  static constexpr int rows = 4;
  static constexpr int unroll = 4;

  using coef_t = __m512i;
  using split_t = __m512i;

  static coef_t coef(uint8_t c) { return _mm512_set1_epi64(static_cast<long long>(affine.m[c])); }
  static split_t split(vec x) { return x; }
  static vec mul(const coef_t& c, const split_t& s) {
    return _mm512_gf2p8affine_epi64_epi8(s, c, 0);
  }
};

} // namespace

extern "C" const obl_kernels obl_kernels_gfni = {
    "gfni", axpy<gfni_t>, scal<gfni_t>, axiy<gfni_t>, obl_axpyb32_portable, dot<gfni_t>};
