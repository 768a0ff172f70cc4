// 32-byte kernels: two VPSHUFB lookups per 32 bytes, with a 16-byte step before the last
// bytes.

#include <immintrin.h>

#include "kernels_impl.h"

namespace {

struct sse_t {
  using vec = __m128i;
  using half = void;
  static constexpr size_t width = 16;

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

struct avx2_t {
  using vec = __m256i;
  using half = sse_t;
  static constexpr size_t width = 32;
  static constexpr int rows = 4;
  static constexpr int unroll = 2;
  static constexpr bool masked_tail = false;

  struct coef_t {
    __m256i lo, hi;
  };
  struct split_t {
    __m256i lo, hi;
  };

  static vec load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static vec zero() { return _mm256_setzero_si256(); }
  static vec bxor(vec a, vec b) { return _mm256_xor_si256(a, b); }
  static coef_t coef(uint8_t c) {
    return {_mm256_broadcastsi128_si256(sse_t::load(GF2_8_SHUF_LO[c])),
            _mm256_broadcastsi128_si256(sse_t::load(GF2_8_SHUF_HI[c]))};
  }
  static split_t split(vec x) {
    const __m256i mask = _mm256_set1_epi8(0x0f);
    return {_mm256_and_si256(x, mask), _mm256_and_si256(_mm256_srli_epi64(x, 4), mask)};
  }
  static vec mul(const coef_t& c, const split_t& s) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(c.lo, s.lo), _mm256_shuffle_epi8(c.hi, s.hi));
  }
};

} // namespace

extern "C" const obl_kernels obl_kernels_avx2 = {
    "avx2", axpy<avx2_t>, scal<avx2_t>, axiy<avx2_t>, obl_axpyb32_portable, dot<avx2_t>};
