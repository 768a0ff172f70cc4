// 64-byte kernels with AVX-512BW: two VPSHUFB lookups per 64 bytes.

#include "kernels_avx512_base.h"

namespace {

struct avx512_t : avx512_base_t {
  static constexpr int rows = 4;
  static constexpr int unroll = 4;

  struct coef_t {
    __m512i lo, hi;
  };
  struct split_t {
    __m512i lo, hi;
  };

  static coef_t coef(uint8_t c) {
    return {
        _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(GF2_8_SHUF_LO[c]))),
        _mm512_broadcast_i32x4(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(GF2_8_SHUF_HI[c])))};
  }
  static split_t split(vec x) {
    const __m512i mask = _mm512_set1_epi8(0x0f);
    return {_mm512_and_si512(x, mask), _mm512_and_si512(_mm512_srli_epi64(x, 4), mask)};
  }
  static vec mul(const coef_t& c, const split_t& s) {
    return _mm512_xor_si512(_mm512_shuffle_epi8(c.lo, s.lo), _mm512_shuffle_epi8(c.hi, s.hi));
  }
};

} // namespace

extern "C" const obl_kernels obl_kernels_avx512 = {
    "avx512", axpy<avx512_t>, scal<avx512_t>, axiy<avx512_t>, obl_axpyb32_portable, dot<avx512_t>};
