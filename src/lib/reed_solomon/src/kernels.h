#pragma once
// Private to the codec: the kernel sets and the run-time choice between them.

#include "oblas.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct obl_kernels {
  const char* name;
  obl_axpy_fn axpy;
  obl_scal_fn scal;
  obl_axiy_fn axiy;
  obl_axpyb32_fn axpyb32;
  obl_dot_fn dot;
} obl_kernels;

// Word-at-a-time table lookups: the fallback on CPUs without a vector path.
extern const obl_kernels obl_kernels_portable;
#if defined(__x86_64__) || defined(__i386__)
extern const obl_kernels obl_kernels_ssse3;
extern const obl_kernels obl_kernels_avx2;
extern const obl_kernels obl_kernels_avx512;
extern const obl_kernels obl_kernels_gfni;
#endif
#if defined(__aarch64__)
extern const obl_kernels obl_kernels_neon;
// The 16-byte NEON kernels under their own names.
void obl_axpy_neon(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
void obl_scal_neon(uint8_t* x, uint8_t c, size_t k);
void obl_axiy_neon(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
void obl_axpyb32_neon(uint8_t* y, const uint32_t* a, uint8_t c, size_t k);
#endif

// The portable bit-array kernel, shared by every set (nothing hot uses it).
void obl_axpyb32_portable(uint8_t* y, const uint32_t* a, uint8_t c, size_t k);

// Of two kernel sets this CPU runs, the one that encodes a typical video block faster here
// (a, the first, on a tie).
const obl_kernels* obl_faster_kernels(const obl_kernels* a, const obl_kernels* b);

// The kernel set in use (chosen on first call).
const obl_kernels* obl_active_kernels(void);

// Tests and benchmarks: switch every codec created afterwards to the named set ("portable",
// "ssse3", "avx2", "avx512", "gfni", "neon"). -1 when the name is unknown or this CPU cannot
// run it.
int reed_solomon_select_kernels(const char* name);
// The names this CPU can run, slowest first; the array ends with a null pointer.
const char* const* reed_solomon_supported_kernels(void);

#ifdef __cplusplus
}
#endif
