#pragma once
// Systematic Reed-Solomon erasure code over GF(2^8) (polynomial 0x11D, generator 2) for
// blocks of equal-sized shards. The parity matrix is a Cauchy matrix whose construction is
// part of the wire format: host and players must produce the same parity bytes.
//
// Plain C interface: integer results, no logging, only the C allocator.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DATA_SHARDS_MAX 255

// The byte-vector kernels over GF(2^8) a codec runs with, chosen for the CPU.
// y[i] ^= c * x[i]
typedef void (*obl_axpy_fn)(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
// x[i] = c * x[i]
typedef void (*obl_scal_fn)(uint8_t* x, uint8_t c, size_t k);
// y[i] = c * x[i]
typedef void (*obl_axiy_fn)(uint8_t* y, const uint8_t* x, uint8_t c, size_t k);
// For every row r < rows: out[r] = (accumulate ? out[r] : 0) ^ sum over j < cols of
// coef[r * stride + j] * in[j], over k bytes. Computes several rows per pass over the
// inputs, which is what makes encoding fast.
typedef void (*obl_dot_fn)(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
                           const uint8_t* coef, int stride, size_t k, int accumulate);

typedef struct _reed_solomon {
  int ds;    // data shards, 1..255
  int ps;    // parity shards, 1..255
  int total; // ds + ps, at most 255

  obl_axpy_fn axpy;
  obl_scal_fn scal;
  obl_axiy_fn axiy;
  size_t alignment;
  obl_dot_fn dot;

  // ps rows x ds columns, row-major. Callers may overwrite it right after creation to use
  // a fixed matrix of their own.
  uint8_t* m;
  // ds x ds bytes of decoding scratch, directly behind the matrix.
  uint8_t* scratch;
} reed_solomon;

// Selects the kernels for this CPU. Call once before any codec exists (codecs made
// without it select on first use).
void reed_solomon_init(void);

// Null when ds or ps lies outside 1..255, ds + ps > 255, or allocation fails.
reed_solomon* reed_solomon_new(int ds, int ps);
// Builds the codec inside caller storage (zero-filled first). Null when the storage is
// null, misaligned for the record, too small, or the counts are out of range.
reed_solomon* reed_solomon_new_static(void* storage, size_t length, int ds, int ps);
// Bytes that reed_solomon_new allocates (and reed_solomon_new_static needs); 0 when the
// counts are out of range.
size_t reed_solomon_storage_size(int ds, int ps);
void reed_solomon_release(reed_solomon* rs);

// Reads shards 0..ds-1 and writes parity shards ds..ds+ps-1, each bs bytes.
// 0, or -1 without writing anything for bad arguments.
int reed_solomon_encode(reed_solomon* rs, uint8_t** shards, int nr_shards, int bs);
// Rebuilds the data shards marked missing (marks[i] != 0) in place from any ds present
// shards. Missing parity shards are not rebuilt. -1 for bad arguments or when too few
// shards are present; nothing is written then.
int reed_solomon_decode(reed_solomon* rs, uint8_t** shards, const uint8_t* marks, int nr_shards,
                        int bs);

// n rounded up to a multiple of 16; 0 when n <= 0 or n > 2147483632.
int reed_solomon_padded_size(int n);
// Zero-filled block of n rounded up to 16 bytes, aligned to 16; null on overflow.
void* reed_solomon_aligned_alloc(size_t n);
void reed_solomon_free(void* block);

#ifdef __cplusplus
}
#endif
