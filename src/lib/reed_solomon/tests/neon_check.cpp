// Built for 64-bit ARM with the cross compiler and run under user-mode emulation by the
// codec's tests: every NEON kernel against the portable one over lengths around each step
// (64, 16 and the last bytes), misaligned buffers and coefficients with special cases, then
// a whole encode and repair with the NEON kernels. No test framework exists for the target,
// so it counts its own checks and ends with the usual "N passed, M failed" line.

#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "kernels.h"
#include "reed_solomon/reed_solomon.h"

namespace {

using bytes_t = std::vector<uint8_t>;

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const char* what, size_t len, unsigned c) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    printf("FAILED: %s, length %zu, coefficient %u\n", what, len, c);
  }
}

bytes_t random_bytes(std::mt19937& rng, size_t n) {
  bytes_t v(n);
  for (auto& b : v) {
    b = static_cast<uint8_t>(rng());
  }
  return v;
}

void single_row_kernels(std::mt19937& rng) {
  const obl_kernels& ref = obl_kernels_portable;
  const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 48, 63, 64, 65, 79, 80, 127, 128, 129, 1040};
  const unsigned coefs[] = {0, 1, 2, 0x1D, 0x8E, 0xFF};
  for (size_t len : lengths) {
    for (size_t shift : {0u, 1u, 7u}) {
      for (unsigned c : coefs) {
        const uint8_t cc = static_cast<uint8_t>(c);
        const bytes_t x = random_bytes(rng, len + shift);
        const bytes_t y = random_bytes(rng, len + shift);
        bytes_t y1 = y, y2 = y, x1 = x, x2 = x;
        ref.axpy(y1.data() + shift, x.data() + shift, cc, len);
        obl_axpy_neon(y2.data() + shift, x.data() + shift, cc, len);
        check(y1 == y2, "axpy", len, c);
        ref.axiy(y1.data() + shift, x.data() + shift, cc, len);
        obl_axiy_neon(y2.data() + shift, x.data() + shift, cc, len);
        check(y1 == y2, "axiy", len, c);
        ref.scal(x1.data() + shift, cc, len);
        obl_scal_neon(x2.data() + shift, cc, len);
        check(x1 == x2, "scal", len, c);

        std::vector<uint32_t> bits((len + 31) / 32 + 1);
        for (auto& w : bits) {
          w = static_cast<uint32_t>(rng());
        }
        y1 = y;
        y2 = y;
        ref.axpyb32(y1.data() + shift, bits.data(), cc, len);
        obl_axpyb32_neon(y2.data() + shift, bits.data(), cc, len);
        check(y1 == y2, "axpyb32", len, c);
      }
    }
  }
  // The set's entries are the named kernels.
  check(obl_kernels_neon.axpy == obl_axpy_neon && obl_kernels_neon.scal == obl_scal_neon &&
            obl_kernels_neon.axiy == obl_axiy_neon && obl_kernels_neon.axpyb32 == obl_axpyb32_neon,
        "kernel table", 0, 0);
}

// Several output rows per pass, accumulating, over row counts that exercise every grouping.
void multi_row_products(std::mt19937& rng) {
  for (int rows : {1, 2, 3, 4, 5, 7, 8, 9, 13, 20}) {
    for (size_t len : {15u, 64u, 100u, 1040u}) {
      const int cols = 11;
      std::vector<bytes_t> in(cols), out1(rows);
      for (auto& v : in) {
        v = random_bytes(rng, len);
      }
      for (auto& v : out1) {
        v = random_bytes(rng, len);
      }
      const bytes_t coef = random_bytes(rng, static_cast<size_t>(rows * cols));
      auto out2 = out1;
      std::vector<const uint8_t*> ip;
      std::vector<uint8_t*> o1, o2;
      for (auto& v : in) {
        ip.push_back(v.data());
      }
      for (int r = 0; r < rows; ++r) {
        o1.push_back(out1[r].data());
        o2.push_back(out2[r].data());
      }
      obl_kernels_portable.dot(o1.data(), rows, ip.data(), cols, coef.data(), cols, len, 1);
      obl_kernels_neon.dot(o2.data(), rows, ip.data(), cols, coef.data(), cols, len, 1);
      check(out1 == out2, "dot", len, static_cast<unsigned>(rows));
    }
  }
}

// Parity from the NEON kernels equals the portable kernels' parity, and repair with them
// rebuilds every lost data shard.
void encode_and_repair(std::mt19937& rng) {
  struct shape_t {
    int ds, ps, bs;
  };
  for (const shape_t s : {shape_t{4, 2, 256}, shape_t{40, 8, 1040}, shape_t{212, 42, 1040}}) {
    std::vector<bytes_t> shards(s.ds + s.ps);
    std::vector<uint8_t*> ptrs;
    for (auto& v : shards) {
      v = random_bytes(rng, static_cast<size_t>(s.bs));
      ptrs.push_back(v.data());
    }
    check(reed_solomon_select_kernels("portable") == 0, "select portable", 0, 0);
    reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
    reed_solomon_encode(rs, ptrs.data(), s.ds + s.ps, s.bs);
    reed_solomon_release(rs);
    const auto expected = shards;

    check(reed_solomon_select_kernels("neon") == 0, "select neon", 0, 0);
    rs = reed_solomon_new(s.ds, s.ps);
    for (int i = s.ds; i < s.ds + s.ps; ++i) {
      memset(ptrs[i], 0, static_cast<size_t>(s.bs));
    }
    reed_solomon_encode(rs, ptrs.data(), s.ds + s.ps, s.bs);
    check(shards == expected, "encode", static_cast<size_t>(s.bs), static_cast<unsigned>(s.ds));

    const int lost = s.ps < 8 ? s.ps : 8;
    std::vector<uint8_t> marks(s.ds + s.ps, 0);
    for (int k = 0; k < lost; ++k) {
      const int i = k * s.ds / lost;
      marks[i] = 1;
      memset(ptrs[i], 0xEE, static_cast<size_t>(s.bs));
    }
    check(reed_solomon_decode(rs, ptrs.data(), marks.data(), s.ds + s.ps, s.bs) == 0, "decode",
          static_cast<size_t>(s.bs), static_cast<unsigned>(s.ds));
    check(shards == expected, "repair", static_cast<size_t>(s.bs), static_cast<unsigned>(s.ds));
    reed_solomon_release(rs);
  }
}

} // namespace

int main() {
  reed_solomon_init();
  // Advanced SIMD is in every 64-bit ARM processor, so it must be the default.
  check(strcmp(obl_active_kernels()->name, "neon") == 0, "default kernels are neon", 0, 0);
  std::mt19937 rng(11);
  single_row_kernels(rng);
  multi_row_products(rng);
  encode_and_repair(rng);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
