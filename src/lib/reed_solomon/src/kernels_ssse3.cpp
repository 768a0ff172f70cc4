// 16-byte kernels: two PSHUFB lookups per 16 bytes (one per nibble).

#include <tmmintrin.h>

#include "kernels_impl.h"

namespace {

struct ssse3_t {
  using vec = __m128i;
  using half = void;
  static constexpr size_t width = 16;
  static constexpr int rows = 4;
  static constexpr int unroll = 2;
  static constexpr bool masked_tail = false;

  struct coef_t {
    __m128i lo, hi;
  };
  struct split_t {
    __m128i lo, hi;
  };

  static vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static vec zero() { return _mm_setzero_si128(); }
  static vec bxor(vec a, vec b) { return _mm_xor_si128(a, b); }
  static coef_t coef(uint8_t c) { return {load(GF2_8_SHUF_LO[c]), load(GF2_8_SHUF_HI[c])}; }
  static split_t split(vec x) {
    const __m128i mask = _mm_set1_epi8(0x0f);
    return {_mm_and_si128(x, mask), _mm_and_si128(_mm_srli_epi64(x, 4), mask)};
  }
  static vec mul(const coef_t& c, const split_t& s) {
    return _mm_xor_si128(_mm_shuffle_epi8(c.lo, s.lo), _mm_shuffle_epi8(c.hi, s.hi));
  }
};

} // namespace

extern "C" const obl_kernels obl_kernels_ssse3 = {
    "ssse3", axpy<ssse3_t>, scal<ssse3_t>, axiy<ssse3_t>, obl_axpyb32_portable, dot<ssse3_t>};
