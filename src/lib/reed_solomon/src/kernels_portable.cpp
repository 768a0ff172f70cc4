// The portable kernels: no vector instructions, one table lookup per input byte for up to
// eight output rows at once. For each input column a 256-entry table of 64-bit words holds,
// in byte lane r, the product of the byte with row r's coefficient (built from the eight
// products of the powers of two, since multiplying by a constant is linear). Sweeping a
// column is then one lookup and one XOR per byte into a row-interleaved sum, which is split
// back into the output rows at the end. This is the fallback on CPUs without a vector path.

#include <string.h>

#include "gf2_8.h"
#include "kernels.h"

namespace {

constexpr int lanes = 8;
// Bytes per sweep: the interleaved sum (8 bytes per byte) stays in the first-level cache and
// a 1040-byte video shard takes one sweep, so each column's table is built once.
constexpr size_t chunk = 2048;

void build_table(uint64_t (&table)[256], int rows, const uint8_t* coef, int stride, int j) {
  uint64_t basis[8];
  for (int b = 0; b < 8; ++b) {
    uint64_t v = 0;
    for (int r = 0; r < rows; ++r) {
      v |= uint64_t{GF2_8_MUL[coef[r * stride + j]][1u << b]} << (8 * r);
    }
    basis[b] = v;
  }
  table[0] = 0;
  for (unsigned x = 1; x < 256; ++x) {
    table[x] = table[x & (x - 1)] ^ basis[__builtin_ctz(x)];
  }
}

// Up to eight rows.
void dot_lanes(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
               const uint8_t* coef, int stride, size_t k, bool acc) {
  uint64_t table[256];
  uint64_t sum[chunk];
  for (size_t off = 0; off < k; off += chunk) {
    const size_t n = k - off < chunk ? k - off : chunk;
    memset(sum, 0, n * sizeof sum[0]);
    for (int j = 0; j < cols; ++j) {
      build_table(table, rows, coef, stride, j);
      const uint8_t* x = in[j] + off;
      for (size_t i = 0; i < n; ++i) {
        sum[i] ^= table[x[i]];
      }
    }
    for (int r = 0; r < rows; ++r) {
      uint8_t* y = out[r] + off;
      const int shift = 8 * r;
      if (acc) {
        for (size_t i = 0; i < n; ++i) {
          y[i] ^= static_cast<uint8_t>(sum[i] >> shift);
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          y[i] = static_cast<uint8_t>(sum[i] >> shift);
        }
      }
    }
  }
}

// One row: the coefficient's row of the multiplication table is the lookup table already.
void dot_row(uint8_t* y, const uint8_t* const* in, int cols, const uint8_t* coef, size_t k,
             bool acc) {
  if (!acc) {
    memset(y, 0, k); // an output that is overwritten is never also an input
  }
  for (int j = 0; j < cols; ++j) {
    const uint8_t c = coef[j];
    const uint8_t* x = in[j];
    if (c == 0) {
      continue;
    }
    if (c == 1) {
      for (size_t i = 0; i < k; ++i) {
        y[i] ^= x[i];
      }
      continue;
    }
    const uint8_t* row = GF2_8_MUL[c];
    for (size_t i = 0; i < k; ++i) {
      y[i] ^= row[x[i]];
    }
  }
}

void dot_portable(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
                  const uint8_t* coef, int stride, size_t k, int accumulate) {
  if (rows <= 0 || k == 0) {
    return;
  }
  if (rows == 1) {
    dot_row(out[0], in, cols, coef, k, accumulate != 0);
    return;
  }
  // Groups of nearly equal size (10 rows run as 5 + 5, not 8 + 2).
  const int groups = (rows + lanes - 1) / lanes;
  int r = 0;
  for (int g = 0; g < groups; ++g) {
    const int n = (rows - r + (groups - g) - 1) / (groups - g);
    dot_lanes(out + r, n, in, cols, coef + r * stride, stride, k, accumulate != 0);
    r += n;
  }
}

void axpy_portable(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  dot_row(y, &x, 1, &c, k, true);
}

void axiy_portable(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  const uint8_t* row = GF2_8_MUL[c];
  for (size_t i = 0; i < k; ++i) {
    y[i] = row[x[i]];
  }
}

// In place: each byte is read before its product is stored.
void scal_portable(uint8_t* x, uint8_t c, size_t k) {
  axiy_portable(x, x, c, k);
}

} // namespace

extern "C" {

void obl_axpyb32_portable(uint8_t* y, const uint32_t* a, uint8_t c, size_t k) {
  for (size_t j = 0; j < k; ++j) {
    if ((a[j / 32] >> (j % 32)) & 1u) {
      y[j] ^= c;
    }
  }
}

const obl_kernels obl_kernels_portable = {"portable",    axpy_portable,        scal_portable,
                                          axiy_portable, obl_axpyb32_portable, dot_portable};

} // extern "C"
