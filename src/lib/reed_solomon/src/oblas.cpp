// Kernel selection and the small allocation helpers of the kernel layer.

#include "oblas.h"

#include <stdlib.h>
#include <string.h>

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

// Slowest first; the last one this CPU runs is the default.
const choice_t k_choices[] = {
    {"ref", &obl_kernels_ref, always},
#if defined(__x86_64__) || defined(__i386__)
    {"ssse3", &obl_kernels_ssse3, has_ssse3},    {"avx2", &obl_kernels_avx2, has_avx2},
    {"avx512", &obl_kernels_avx512, has_avx512}, {"gfni", &obl_kernels_gfni, has_gfni},
#endif
};
constexpr size_t k_choice_count = sizeof(k_choices) / sizeof(k_choices[0]);

// Written once at start (reed_solomon_init) or by a test; relaxed atomics keep a first use
// that races with it well defined (both sides store the same pointer).
const obl_kernels* g_active = nullptr;

const obl_kernels* best_kernels() {
  const obl_kernels* best = &obl_kernels_ref;
  for (const auto& c : k_choices) {
    if (c.supported()) {
      best = c.kernels;
    }
  }
  return best;
}

} // namespace

extern "C" {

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
  for (const auto& c : k_choices) {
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
  static const char* names[k_choice_count + 1];
  size_t n = 0;
  for (const auto& c : k_choices) {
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
