#pragma once
// The kernel algorithms, written once over a vector "traits" type and compiled once per
// instruction set (each in its own translation unit with its own target flags). Everything
// here has internal linkage, so code built for one instruction set can never be picked up
// by another translation unit.
//
// A traits type V provides:
//   vec, width, load(p), store(p, v), zero(), bxor(a, b)
//   coef_t coef(c)            per-coefficient multiplier (lookup tables or affine matrix)
//   split_t split(v)          per-input preparation shared by every coefficient
//   vec mul(coef_t, split_t)  c * x
//   masked_tail               true when load_part/store_part can cover a partial vector
// and `half`, a narrower traits type (or void) for the bytes that no longer fill a vector.

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "gf2_8.h"
#include "kernels.h"

namespace {

// Bytes past the last full vector of the narrowest traits type.
template <int R>
void dot_scalar(uint8_t* const* out, const uint8_t* const* in, int cols, const uint8_t* coef,
                int stride, size_t off, size_t k, bool acc) {
  for (size_t b = off; b < k; ++b) {
    for (int r = 0; r < R; ++r) {
      uint8_t v = acc ? out[r][b] : 0;
      const uint8_t* row = coef + r * stride;
      for (int j = 0; j < cols; ++j) {
        v ^= GF2_8_MUL[row[j]][in[j][b]];
      }
      out[r][b] = v;
    }
  }
}

// Full blocks of U vectors for R output rows: every input vector is loaded once and
// multiplied into all R accumulators, which stay in registers for the whole column sweep.
template <class V, int R, int U>
void dot_blocks(uint8_t* const* out, const uint8_t* const* in, int cols, const uint8_t* coef,
                int stride, size_t& off, size_t k, bool acc) {
  using vec = typename V::vec;
  constexpr size_t step = U * V::width;
  for (; off + step <= k; off += step) {
    vec a[R][U];
    for (int r = 0; r < R; ++r) {
      for (int u = 0; u < U; ++u) {
        a[r][u] = acc ? V::load(out[r] + off + u * V::width) : V::zero();
      }
    }
    for (int j = 0; j < cols; ++j) {
      const uint8_t* p = in[j] + off;
      typename V::split_t s[U];
      for (int u = 0; u < U; ++u) {
        s[u] = V::split(V::load(p + u * V::width));
      }
      for (int r = 0; r < R; ++r) {
        const typename V::coef_t c = V::coef(coef[r * stride + j]);
        for (int u = 0; u < U; ++u) {
          a[r][u] = V::bxor(a[r][u], V::mul(c, s[u]));
        }
      }
    }
    for (int r = 0; r < R; ++r) {
      for (int u = 0; u < U; ++u) {
        V::store(out[r] + off + u * V::width, a[r][u]);
      }
    }
  }
}

// The last partial vector, for traits that can load and store part of a vector safely.
template <class V, int R>
void dot_part(uint8_t* const* out, const uint8_t* const* in, int cols, const uint8_t* coef,
              int stride, size_t off, size_t k, bool acc) {
  using vec = typename V::vec;
  const size_t n = k - off;
  vec a[R];
  for (int r = 0; r < R; ++r) {
    a[r] = acc ? V::load_part(out[r] + off, n) : V::zero();
  }
  for (int j = 0; j < cols; ++j) {
    const typename V::split_t s = V::split(V::load_part(in[j] + off, n));
    for (int r = 0; r < R; ++r) {
      a[r] = V::bxor(a[r], V::mul(V::coef(coef[r * stride + j]), s));
    }
  }
  for (int r = 0; r < R; ++r) {
    V::store_part(out[r] + off, a[r], n);
  }
}

template <class V, int R>
void dot_rows(uint8_t* const* out, const uint8_t* const* in, int cols, const uint8_t* coef,
              int stride, size_t k, bool acc) {
  size_t off = 0;
  dot_blocks<V, R, V::unroll>(out, in, cols, coef, stride, off, k, acc);
  if constexpr (V::unroll > 1) {
    dot_blocks<V, R, 1>(out, in, cols, coef, stride, off, k, acc);
  }
  if constexpr (V::masked_tail) {
    if (off < k) {
      dot_part<V, R>(out, in, cols, coef, stride, off, k, acc);
    }
  } else {
    if constexpr (!std::is_void_v<typename V::half>) {
      dot_blocks<typename V::half, R, 1>(out, in, cols, coef, stride, off, k, acc);
    }
    dot_scalar<R>(out, in, cols, coef, stride, off, k, acc);
  }
}

template <class V, int R>
void dot_group(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
               const uint8_t* coef, int stride, size_t k, bool acc) {
  if constexpr (R > 1) {
    if (rows < R) {
      dot_group<V, R - 1>(out, rows, in, cols, coef, stride, k, acc);
      return;
    }
  }
  dot_rows<V, R>(out, in, cols, coef, stride, k, acc);
}

// Rows are split into groups of at most V::rows, of nearly equal size (20 rows with at most
// 6 per pass run as 5 + 5 + 5 + 5, not 6 + 6 + 6 + 2).
template <class V>
void dot(uint8_t* const* out, int rows, const uint8_t* const* in, int cols, const uint8_t* coef,
         int stride, size_t k, int accumulate) {
  if (rows <= 0 || k == 0) {
    return;
  }
  const int groups = (rows + V::rows - 1) / V::rows;
  int r = 0;
  for (int g = 0; g < groups; ++g) {
    const int n = (rows - r + (groups - g) - 1) / (groups - g);
    dot_group<V, V::rows>(out + r, n, in, cols, coef + r * stride, stride, k, accumulate != 0);
    r += n;
  }
}

template <class V> void axpy(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  if (c == 0) {
    return;
  }
  dot<V>(&y, 1, &x, 1, &c, 1, k, 1);
}

template <class V> void axiy(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  dot<V>(&y, 1, &x, 1, &c, 1, k, 0);
}

// In place is safe: every vector (and byte) is read before its result is stored.
template <class V> void scal(uint8_t* x, uint8_t c, size_t k) {
  const uint8_t* in = x;
  dot<V>(&x, 1, &in, 1, &c, 1, k, 0);
}

} // namespace
