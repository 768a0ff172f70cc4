// The codec: a Cauchy parity matrix, encoding as one matrix-times-shards product, and
// decoding by Gaussian elimination over the shards themselves.

#include "reed_solomon/reed_solomon.h"

#include <stdlib.h>
#include <string.h>

#include "gf2_8.h"
#include "kernels.h"

namespace {

constexpr size_t align = 16;

constexpr size_t round_up16(size_t n) {
  return (n + (align - 1)) & ~(align - 1);
}

constexpr size_t header_size = round_up16(sizeof(reed_solomon));

bool counts_ok(int ds, int ps) {
  return ds >= 1 && ds <= DATA_SHARDS_MAX && ps >= 1 && ps <= DATA_SHARDS_MAX &&
         ds + ps <= DATA_SHARDS_MAX;
}

// Fills a zeroed block of reed_solomon_storage_size(ds, ps) bytes.
reed_solomon* build(void* block, int ds, int ps) {
  auto* rs = static_cast<reed_solomon*>(block);
  const obl_kernels* k = obl_active_kernels();
  rs->ds = ds;
  rs->ps = ps;
  rs->total = ds + ps;
  rs->axpy = k->axpy;
  rs->scal = k->scal;
  rs->axiy = k->axiy;
  rs->alignment = align;
  rs->dot = k->dot;
  rs->m = static_cast<uint8_t*>(block) + header_size;
  rs->scratch = rs->m + static_cast<size_t>(ps) * ds;

  // Cauchy matrix with x_i = i and y_j = ps + j: the two sets are disjoint, so every entry
  // is defined and non-zero and every square submatrix is invertible.
  for (int i = 0; i < ps; ++i) {
    for (int j = 0; j < ds; ++j) {
      rs->m[i * ds + j] = GF2_8_INV[(i ^ (ps + j)) & 0xff];
    }
  }
  return rs;
}

bool all_present(uint8_t* const* shards, const int* idx, int n) {
  for (int i = 0; i < n; ++i) {
    if (!shards[idx[i]]) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" {

void reed_solomon_init(void) {
  (void)obl_active_kernels();
}

size_t reed_solomon_storage_size(int ds, int ps) {
  if (!counts_ok(ds, ps)) {
    return 0;
  }
  return header_size + static_cast<size_t>(ds) * static_cast<size_t>(ds + ps);
}

reed_solomon* reed_solomon_new(int ds, int ps) {
  const size_t size = reed_solomon_storage_size(ds, ps);
  if (size == 0) {
    return nullptr;
  }
  void* block = aligned_alloc(align, round_up16(size));
  if (!block) {
    return nullptr;
  }
  memset(block, 0, round_up16(size));
  return build(block, ds, ps);
}

reed_solomon* reed_solomon_new_static(void* storage, size_t length, int ds, int ps) {
  const size_t size = reed_solomon_storage_size(ds, ps);
  if (!storage || size == 0 || length < size) {
    return nullptr;
  }
  // The record holds pointers: storage that cannot hold them is refused, not misused.
  if (reinterpret_cast<uintptr_t>(storage) % alignof(reed_solomon) != 0) {
    return nullptr;
  }
  memset(storage, 0, length);
  return build(storage, ds, ps);
}

void reed_solomon_release(reed_solomon* rs) {
  free(rs);
}

int reed_solomon_encode(reed_solomon* rs, uint8_t** shards, int nr_shards, int bs) {
  if (!rs || !shards || bs < 1 || nr_shards < rs->total) {
    return -1;
  }
  for (int i = 0; i < rs->total; ++i) {
    if (!shards[i]) {
      return -1;
    }
  }
  rs->dot(shards + rs->ds, rs->ps, shards, rs->ds, rs->m, rs->ds, static_cast<size_t>(bs), 0);
  return 0;
}

int reed_solomon_decode(reed_solomon* rs, uint8_t** shards, const uint8_t* marks, int nr_shards,
                        int bs) {
  if (!rs || !shards || !marks || bs < 1 || nr_shards < rs->total) {
    return -1;
  }
  const int ds = rs->ds;
  const int ps = rs->ps;
  const size_t len = static_cast<size_t>(bs);

  int erased[DATA_SHARDS_MAX];  // missing data shards, ascending
  int present[DATA_SHARDS_MAX]; // present data shards, ascending
  int parity[DATA_SHARDS_MAX];  // the present parity shards that stand in for them
  int n = 0;
  int np = 0;
  for (int i = 0; i < ds; ++i) {
    if (marks[i]) {
      erased[n++] = i;
    } else {
      present[np++] = i;
    }
  }
  if (n == 0) {
    return 0;
  }
  int found = 0;
  for (int i = ds; i < ds + ps && found < n; ++i) {
    if (!marks[i]) {
      parity[found++] = i;
    }
  }
  // Too few shards: refuse before anything is overwritten.
  if (found < n) {
    return -1;
  }
  if (!all_present(shards, erased, n) || !all_present(shards, present, np) ||
      !all_present(shards, parity, n)) {
    return -1;
  }

  // A: the n x n system of the missing columns in the rows of the parity shards used;
  // G: those rows' coefficients of the present data shards. Together n * ds <= ds * ds bytes.
  uint8_t* a = rs->scratch;
  uint8_t* g = a + n * n;
  uint8_t* out[DATA_SHARDS_MAX];
  const uint8_t* in[DATA_SHARDS_MAX];
  for (int k = 0; k < n; ++k) {
    const uint8_t* row = rs->m + (parity[k] - ds) * ds;
    out[k] = shards[erased[k]];
    for (int l = 0; l < n; ++l) {
      a[k * n + l] = row[erased[l]];
    }
    for (int p = 0; p < np; ++p) {
      g[k * np + p] = row[present[p]];
    }
    memcpy(out[k], shards[parity[k]], len);
  }
  for (int p = 0; p < np; ++p) {
    in[p] = shards[present[p]];
  }

  // Take the present data out of each parity shard: what is left is A times the missing.
  rs->dot(out, n, in, np, g, np, len, 1);

  // Forward elimination. A Cauchy matrix never needs a row exchange; a caller's own matrix
  // may, and a singular one cannot be solved.
  for (int c = 0; c < n; ++c) {
    uint8_t v = a[c * n + c];
    if (v == 0) {
      int pivot = c + 1;
      while (pivot < n && a[pivot * n + c] == 0) {
        ++pivot;
      }
      if (pivot == n) {
        return -1;
      }
      obl_swap(a + c * n, a + pivot * n, static_cast<size_t>(n));
      obl_swap(out[c], out[pivot], len);
      v = a[c * n + c];
    }
    if (v > 1) {
      const uint8_t inv = GF2_8_INV[v];
      for (int l = c; l < n; ++l) {
        a[c * n + l] = GF2_8_MUL[inv][a[c * n + l]];
      }
      rs->scal(out[c], inv, len);
    }
    for (int k = c + 1; k < n; ++k) {
      const uint8_t f = a[k * n + c];
      if (f == 0) {
        continue;
      }
      for (int l = 0; l < n; ++l) {
        a[k * n + l] ^= GF2_8_MUL[f][a[c * n + l]];
      }
      rs->axpy(out[k], out[c], f, len);
    }
  }
  // Back substitution over the unit upper triangle.
  for (int l = n - 1; l >= 1; --l) {
    for (int m = 0; m < l; ++m) {
      const uint8_t f = a[m * n + l];
      if (f != 0) {
        rs->axpy(out[m], out[l], f, len);
      }
    }
  }
  return 0;
}

int reed_solomon_padded_size(int n) {
  if (n <= 0 || n > 2147483632) {
    return 0;
  }
  return (n + 15) & ~15;
}

void* reed_solomon_aligned_alloc(size_t n) {
  if (n > SIZE_MAX - (align - 1)) {
    return nullptr;
  }
  size_t size = round_up16(n);
  if (size == 0) {
    size = align;
  }
  void* p = aligned_alloc(align, size);
  if (p) {
    memset(p, 0, size);
  }
  return p;
}

void reed_solomon_free(void* block) {
  free(block);
}

} // extern "C"
