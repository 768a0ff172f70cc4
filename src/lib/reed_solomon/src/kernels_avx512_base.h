#pragma once
// Shared by the AVX-512 kernel files: 64-byte vectors with masked loads and stores for the
// last partial vector.

#include <immintrin.h>

#include "kernels_impl.h"

namespace {

__mmask64 part_mask(size_t n) {
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

struct avx512_base_t {
  using vec = __m512i;
  using half = void;
  static constexpr size_t width = 64;
  static constexpr bool masked_tail = true;

  static vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(uint8_t* p, vec v) { _mm512_storeu_si512(p, v); }
  static vec load_part(const uint8_t* p, size_t n) {
    return _mm512_maskz_loadu_epi8(part_mask(n), p);
  }
  static void store_part(uint8_t* p, vec v, size_t n) {
    _mm512_mask_storeu_epi8(p, part_mask(n), v);
  }
  static vec zero() { return _mm512_setzero_si512(); }
  static vec bxor(vec a, vec b) { return _mm512_xor_si512(a, b); }
};

} // namespace
