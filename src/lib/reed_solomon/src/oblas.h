#pragma once
// Byte-vector kernels over GF(2^8) used by the Reed-Solomon codec. Several implementations
// exist (portable, SSSE3, AVX2, AVX-512, GFNI, NEON); every one produces the same bytes, and
// the fastest the CPU offers is chosen at run time.

#include <stddef.h>
#include <stdint.h>

// The kernels' types the codec's record holds.
#include "reed_solomon/reed_solomon.h"

#ifdef __cplusplus
extern "C" {
#endif

// y[j] ^= c for every j < k whose bit is set in a (least significant bit first)
typedef void (*obl_axpyb32_fn)(uint8_t* y, const uint32_t* a, uint8_t c, size_t k);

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
