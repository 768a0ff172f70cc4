// Kernel selection and the small allocation helpers of the kernel layer.

#include "oblas.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kernels.h"

namespace {

struct choice_t {
  const char* name;
  const obl_kernels* kernels;
  bool (*supported)();
};

bool always() {
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
bool has_ssse3() {
  return __builtin_cpu_supports("ssse3");
}
bool has_avx2() {
  return __builtin_cpu_supports("avx2");
}
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
bool has_gfni() {
  return has_avx512() && __builtin_cpu_supports("gfni");
}
#endif

// Slowest first.
const choice_t choices[] = {
    {"portable", &obl_kernels_portable, always},
#if defined(__x86_64__) || defined(__i386__)
    {"ssse3", &obl_kernels_ssse3, has_ssse3},    {"avx2", &obl_kernels_avx2, has_avx2},
    {"avx512", &obl_kernels_avx512, has_avx512}, {"gfni", &obl_kernels_gfni, has_gfni},
#endif
#if defined(__aarch64__)
    {"neon", &obl_kernels_neon, always},
#endif
};
constexpr size_t choice_count = sizeof(choices) / sizeof(choices[0]);

// Written once at start (reed_solomon_init) or by a test; relaxed atomics keep a first use
// that races with it well defined (both sides store the same pointer).
const obl_kernels* g_active = nullptr;

uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Best of several rounds of encoding a typical video block (40 data and 8 parity shards of
// 1040 bytes), so that a round disturbed by another process does not decide.
uint64_t block_time_ns(const obl_kernels* k, uint8_t* const* parity, const uint8_t* const* data,
                       const uint8_t* coef) {
  constexpr int ds = 40, ps = 8, rounds = 5, reps = 20;
  uint64_t best = UINT64_MAX;
  for (int r = 0; r < rounds; ++r) {
    const uint64_t t0 = now_ns();
    for (int i = 0; i < reps; ++i) {
      k->dot(parity, ps, data, ds, coef, ds, 1040, 0);
    }
    const uint64_t t = now_ns() - t0;
    best = t < best ? t : best;
  }
  return best;
}

// On the classes where either vector width may win, the data decides; every other class
// has one clear winner (the affine kernel over the shuffles, wider shuffles over narrower,
// any vector path over the portable one).
const obl_kernels* best_kernels() {
#if defined(__x86_64__) || defined(__i386__)
  if (has_gfni()) {
    return &obl_kernels_gfni;
  }
  if (has_avx512()) {
    // 64-byte shuffles run at half rate or lower the clock on some processors.
    return obl_faster_kernels(&obl_kernels_avx2, &obl_kernels_avx512);
  }
  if (has_avx2()) {
    return &obl_kernels_avx2;
  }
  if (has_ssse3()) {
    return &obl_kernels_ssse3;
  }
#endif
#if defined(__aarch64__)
  return &obl_kernels_neon;
#endif
  return &obl_kernels_portable;
}

} // namespace

extern "C" {

const obl_kernels* obl_faster_kernels(const obl_kernels* a, const obl_kernels* b) {
  constexpr int ds = 40, ps = 8;
  constexpr size_t bs = 1040;
  uint8_t* block = static_cast<uint8_t*>(malloc((ds + ps) * bs + ps * ds));
  if (!block) {
    return a;
  }
  const uint8_t* data[ds];
  uint8_t* parity[ps];
  uint8_t* coef = block + (ds + ps) * bs;
  uint32_t seed = 1;
  for (size_t i = 0; i < (ds + ps) * bs + ps * ds; ++i) {
    seed = seed * 1664525u + 1013904223u;
    block[i] = static_cast<uint8_t>(seed >> 24);
  }
  for (int i = 0; i < ds; ++i) {
    data[i] = block + i * bs;
  }
  for (int i = 0; i < ps; ++i) {
    parity[i] = block + (ds + i) * bs;
  }
  (void)block_time_ns(a, parity, data, coef); // warm caches and clocks for both
  // The best of several interleaved runs: one run that the scheduler interrupts would
  // otherwise pick the slower set on a busy machine.
  uint64_t ta = UINT64_MAX, tb = UINT64_MAX;
  for (int round = 0; round < 5; ++round) {
    const uint64_t ra = block_time_ns(a, parity, data, coef);
    const uint64_t rb = block_time_ns(b, parity, data, coef);
    ta = ra < ta ? ra : ta;
    tb = rb < tb ? rb : tb;
  }
  free(block);
  return tb < ta ? b : a;
}

const obl_kernels* obl_active_kernels(void) {
  const obl_kernels* k = __atomic_load_n(&g_active, __ATOMIC_ACQUIRE);
  if (!k) {
    k = best_kernels();
    __atomic_store_n(&g_active, k, __ATOMIC_RELEASE);
  }
  return k;
}

int reed_solomon_select_kernels(const char* name) {
  if (!name) {
    return -1;
  }
  for (const auto& c : choices) {
    if (strcmp(c.name, name) == 0) {
      if (!c.supported()) {
        return -1;
      }
      __atomic_store_n(&g_active, c.kernels, __ATOMIC_RELEASE);
      return 0;
    }
  }
  return -1;
}

const char* const* reed_solomon_supported_kernels(void) {
  static const char* names[choice_count + 1];
  size_t n = 0;
  for (const auto& c : choices) {
    if (c.supported()) {
      names[n++] = c.name;
    }
  }
  names[n] = nullptr;
  return names;
}

obl_impl* oblas_get_impl(obl_impl* impl) {
  const obl_kernels* k = obl_active_kernels();
  impl->axpy = k->axpy;
  impl->scal = k->scal;
  impl->axiy = k->axiy;
  impl->axpyb32 = k->axpyb32;
  impl->alignment = 16;
  return impl;
}

void* obl_alloc(size_t count, size_t size, size_t alignment) {
  if (count == 0 || size == 0) {
    return nullptr;
  }
  if (alignment <= 1) {
    return count > SIZE_MAX / size ? nullptr : calloc(count, size);
  }
  if ((alignment & (alignment - 1)) != 0) {
    return nullptr;
  }
  // Round the element size up to a multiple of the alignment.
  if (size > SIZE_MAX - (alignment - 1)) {
    return nullptr;
  }
  const size_t element = (size + alignment - 1) & ~(alignment - 1);
  if (count > SIZE_MAX / element) {
    return nullptr;
  }
  const size_t total = count * element;
  void* p = aligned_alloc(alignment, total);
  if (p) {
    memset(p, 0, total);
  }
  return p;
}

void obl_free(void* block) {
  free(block);
}

void obl_swap(uint8_t* a, uint8_t* b, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

} // extern "C"
