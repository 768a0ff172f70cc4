// The portable kernels: one table lookup per byte, no vector instructions. They are the
// fallback on CPUs without a vector path and the reference every vector path is tested
// against.

#include "gf2_8.h"
#include "kernels.h"

namespace {

void axpy_ref(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  if (c == 0) {
    return;
  }
  const uint8_t* row = GF2_8_MUL[c];
  for (size_t i = 0; i < k; ++i) {
    y[i] ^= row[x[i]];
  }
}

void scal_ref(uint8_t* x, uint8_t c, size_t k) {
  const uint8_t* row = GF2_8_MUL[c];
  for (size_t i = 0; i < k; ++i) {
    x[i] = row[x[i]];
  }
}

void axiy_ref(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  const uint8_t* row = GF2_8_MUL[c];
  for (size_t i = 0; i < k; ++i) {
    y[i] = row[x[i]];
  }
}

void dot_ref(uint8_t* const* out, int rows, const uint8_t* const* in, int cols, const uint8_t* coef,
             int stride, size_t k, int accumulate) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* y = out[r];
    if (!accumulate) {
      for (size_t i = 0; i < k; ++i) {
        y[i] = 0;
      }
    }
    for (int j = 0; j < cols; ++j) {
      axpy_ref(y, in[j], coef[r * stride + j], k);
    }
  }
}

} // namespace

extern "C" {

void obl_axpyb32_ref(uint8_t* y, const uint32_t* a, uint8_t c, size_t k) {
  for (size_t j = 0; j < k; ++j) {
    if ((a[j / 32] >> (j % 32)) & 1u) {
      y[j] ^= c;
    }
  }
}

const obl_kernels obl_kernels_ref = {"ref", axpy_ref, scal_ref, axiy_ref, obl_axpyb32_ref, dot_ref};

} // extern "C"
