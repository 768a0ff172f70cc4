#pragma once
// Byte-vector kernels over GF(2^8) used by the Reed-Solomon codec. Several implementations
// exist (portable, SSSE3, AVX2, AVX-512, GFNI, NEON); every one produces the same bytes, and
// the fastest the CPU offers is chosen at run time.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// y[i] ^= c * x[i]
typedef void (*obl_axpy_fn)(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
// x[i] = c * x[i]
typedef void (*obl_scal_fn)(uint8_t* x, uint8_t c, size_t k);
// y[i] = c * x[i]
typedef void (*obl_axiy_fn)(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
// y[j] ^= c for every j < k whose bit is set in a (least significant bit first)
typedef void (*obl_axpyb32_fn)(uint8_t* y, const uint32_t* a, uint8_t c, size_t k);
// For every row r < rows: out[r] = (accumulate ? out[r] : 0) ^ sum over j < cols of
// coef[r * stride + j] * in[j], over k bytes. Computes several rows per pass over the
// inputs, which is what makes encoding fast.
typedef void (*obl_dot_fn)(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
                           const uint8_t* coef, int stride, size_t k, int accumulate);

// The kernel table, in this order.
typedef struct obl_impl {
  obl_axpy_fn axpy;
  obl_scal_fn scal;
  obl_axiy_fn axiy;
  obl_axpyb32_fn axpyb32;
  size_t alignment;
} obl_impl;

// Fills the table with the selected kernels (selecting them on first use) and returns it.
obl_impl* oblas_get_impl(obl_impl* impl);

// Zero-filled block of count x size bytes. With alignment >= 2 (a power of two) the element
// size is rounded up to a multiple of it and the block is aligned to it. Null when count or
// size is 0, the alignment is not a power of two, or the size overflows.
void* obl_alloc(size_t count, size_t size, size_t alignment);
void obl_free(void* block);
void obl_swap(uint8_t* a, uint8_t* b, size_t k);

#ifdef __cplusplus
}
#endif
