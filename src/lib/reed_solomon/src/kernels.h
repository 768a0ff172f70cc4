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

// The plain reference every fast path is tested against.
extern const obl_kernels obl_kernels_ref;
#if defined(__x86_64__) || defined(__i386__)
extern const obl_kernels obl_kernels_ssse3;
extern const obl_kernels obl_kernels_avx2;
extern const obl_kernels obl_kernels_avx512;
extern const obl_kernels obl_kernels_gfni;
#endif

// The portable bit-array kernel, shared by every set (nothing hot uses it).
void obl_axpyb32_ref(uint8_t* y, const uint32_t* a, uint8_t c, size_t k);

// The kernel set in use (chosen on first call).
const obl_kernels* obl_active_kernels(void);

// Tests and benchmarks: switch every codec created afterwards to the named set ("ref",
// "ssse3", "avx2", "avx512", "gfni"). -1 when the name is unknown or this CPU cannot run it.
int reed_solomon_select_kernels(const char* name);
// The names this CPU can run, slowest first; the array ends with a null pointer.
const char* const* reed_solomon_supported_kernels(void);

#ifdef __cplusplus
}
#endif
