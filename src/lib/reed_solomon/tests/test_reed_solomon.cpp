// The codec against independent implementations: the field against gf-complete and ISA-L,
// parity bytes against ISA-L's encoder run with our matrix, every vector kernel set against
// the plain reference with a fixed seed, and decoding over random and exhaustive erasures.

extern "C" { // the header declares C functions without saying so
#include <gf_complete.h>
}
#include <isa-l/erasure_code.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../src/gf2_8.h"
#include "../src/kernels.h"
#include "reed_solomon/reed_solomon.h"

namespace {

using bytes_t = std::vector<uint8_t>;

std::vector<std::string> kernel_names() {
  std::vector<std::string> names;
  for (const char* const* n = reed_solomon_supported_kernels(); *n; ++n) {
    names.emplace_back(*n);
  }
  return names;
}

// Restores the default kernels after a test switched them.
struct kernel_guard_t {
  std::string before = obl_active_kernels()->name;
  ~kernel_guard_t() { reed_solomon_select_kernels(before.c_str()); }
};

struct block_t {
  std::vector<bytes_t> shards;
  std::vector<uint8_t*> ptrs;

  block_t(int total, int bs, std::mt19937& rng) : shards(total, bytes_t(bs)) {
    for (auto& s : shards) {
      for (auto& b : s) {
        b = static_cast<uint8_t>(rng());
      }
      ptrs.push_back(s.data());
    }
  }
};

uint8_t ref_mul(uint8_t a, uint8_t b) {
  unsigned r = 0;
  unsigned x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) {
      r ^= x;
    }
    x <<= 1;
    if (x & 0x100) {
      x ^= 0x11D;
    }
  }
  return static_cast<uint8_t>(r);
}

TEST(ReedSolomonField, MatchesGfComplete) {
  gf_t gf;
  ASSERT_EQ(gf_init_easy(&gf, 8), 1); // w = 8 uses the polynomial 0x11D
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(GF2_8_MUL[a][b], gf.multiply.w32(&gf, a, b)) << a << " * " << b;
    }
    if (a != 0) {
      ASSERT_EQ(GF2_8_INV[a], gf.inverse.w32(&gf, a)) << a;
    }
  }
  gf_free(&gf, 0);
  EXPECT_EQ(GF2_8_INV[0], 0);
}

TEST(ReedSolomonField, MatchesIsal) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(GF2_8_MUL[a][b], gf_mul(a, b));
    }
    ASSERT_EQ(GF2_8_INV[a], gf_inv(a));
  }
}

TEST(ReedSolomonField, TablesFollowTheirRules) {
  for (unsigned i = 0; i < 510; ++i) {
    unsigned x = 1;
    for (unsigned k = 0; k < i % 255; ++k) {
      x = ref_mul(static_cast<uint8_t>(x), 2);
    }
    ASSERT_EQ(GF2_8_EXP[i], x) << i;
  }
  EXPECT_EQ(GF2_8_LOG[0], 255);
  for (unsigned x = 1; x < 256; ++x) {
    ASSERT_EQ(GF2_8_EXP[GF2_8_LOG[x]], x);
  }
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned x = 0; x < 256; ++x) {
      ASSERT_EQ(GF2_8_SHUF_LO[c][x & 15] ^ GF2_8_SHUF_HI[c][x >> 4],
                ref_mul(static_cast<uint8_t>(c), static_cast<uint8_t>(x)));
    }
  }
}

TEST(ReedSolomonCodec, NewLimits) {
  struct case_t {
    int ds, ps;
    bool ok;
  };
  for (const case_t c : {case_t{1, 254, true},
                         {254, 1, true},
                         {1, 1, true},
                         {200, 55, true},
                         {200, 56, false},
                         {0, 1, false},
                         {1, 0, false},
                         {-1, 4, false},
                         {256, 1, false},
                         {1, 255, false}}) {
    reed_solomon* rs = reed_solomon_new(c.ds, c.ps);
    EXPECT_EQ(rs != nullptr, c.ok) << c.ds << "+" << c.ps;
    if (rs) {
      EXPECT_EQ(rs->total, c.ds + c.ps);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rs) % 16, 0u);
    }
    reed_solomon_release(rs);
  }
  reed_solomon_release(nullptr);
}

// The matrix is part of the wire format: row i, column j holds INV[i ^ (ps + j)].
TEST(ReedSolomonCodec, MatrixAndFirstParityByte) {
  reed_solomon* rs = reed_solomon_new(4, 2);
  ASSERT_NE(rs, nullptr);
  const uint8_t expected[2][4] = {{GF2_8_INV[2], GF2_8_INV[3], GF2_8_INV[4], GF2_8_INV[5]},
                                  {GF2_8_INV[3], GF2_8_INV[2], GF2_8_INV[5], GF2_8_INV[4]}};
  EXPECT_EQ(0, std::memcmp(rs->m, expected, sizeof(expected)));
  // Golden values of those inverses in this field.
  EXPECT_EQ(rs->m[0], 0x8E);
  EXPECT_EQ(rs->m[1], 0xF4);
  EXPECT_EQ(rs->m[2], 0x47);
  EXPECT_EQ(rs->m[3], 0xA7);

  uint8_t d[6] = {0x01, 0x02, 0x03, 0x04, 0, 0};
  uint8_t* shards[6];
  for (int i = 0; i < 6; ++i) {
    shards[i] = &d[i];
  }
  ASSERT_EQ(reed_solomon_encode(rs, shards, 6, 1), 0);
  gf_t gf;
  ASSERT_EQ(gf_init_easy(&gf, 8), 1);
  unsigned p0 = 0;
  for (unsigned j = 0; j < 4; ++j) {
    p0 ^= gf.multiply.w32(&gf, gf.inverse.w32(&gf, 2 + j), d[j]);
  }
  gf_free(&gf, 0);
  EXPECT_EQ(d[4], p0);
  reed_solomon_release(rs);
}

// ISA-L's encoder, given our matrix, must produce the same parity bytes as every kernel set.
TEST(ReedSolomonCodec, ParityMatchesIsalForEveryKernelSet) {
  kernel_guard_t guard;
  std::mt19937 rng(20240611);
  struct shape_t {
    int ds, ps, bs;
  };
  const shape_t shapes[] = {{1, 1, 1},       {4, 2, 16},   {4, 2, 1},     {10, 3, 1040},
                            {100, 20, 1040}, {7, 13, 63},  {5, 6, 65},    {3, 9, 200},
                            {254, 1, 97},    {1, 254, 33}, {50, 50, 129}, {17, 8, 4096 + 7}};
  for (const auto& name : kernel_names()) {
    ASSERT_EQ(reed_solomon_select_kernels(name.c_str()), 0);
    for (const auto& s : shapes) {
      reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
      ASSERT_NE(rs, nullptr);
      block_t block(s.ds + s.ps, s.bs, rng);
      ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs), 0);

      std::vector<unsigned char> tables(32 * s.ds * s.ps);
      ec_init_tables(s.ds, s.ps, rs->m, tables.data());
      std::vector<bytes_t> coding(s.ps, bytes_t(s.bs));
      std::vector<unsigned char*> coding_ptrs;
      for (auto& c : coding) {
        coding_ptrs.push_back(c.data());
      }
      ec_encode_data(s.bs, s.ds, s.ps, tables.data(), block.ptrs.data(), coding_ptrs.data());
      for (int i = 0; i < s.ps; ++i) {
        ASSERT_EQ(block.shards[s.ds + i], coding[i])
            << name << " " << s.ds << "+" << s.ps << " bs " << s.bs << " parity " << i;
      }
      reed_solomon_release(rs);
    }
  }
}

// One multiplication-table lookup per byte: too plain to be wrong, and shares no code with
// any kernel set (the portable one included).
void byte_dot(uint8_t* const* out, int rows, const uint8_t* const* in, int cols,
              const uint8_t* coef, int stride, size_t k, int accumulate) {
  for (int r = 0; r < rows; ++r) {
    for (size_t i = 0; i < k; ++i) {
      uint8_t v = accumulate ? out[r][i] : 0;
      for (int j = 0; j < cols; ++j) {
        v ^= ref_mul(coef[r * stride + j], in[j][i]);
      }
      out[r][i] = v;
    }
  }
}
void byte_axpy(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  byte_dot(&y, 1, &x, 1, &c, 1, k, 1);
}
void byte_axiy(uint8_t* y, const uint8_t* x, uint8_t c, size_t k) {
  byte_dot(&y, 1, &x, 1, &c, 1, k, 0);
}
void byte_scal(uint8_t* x, uint8_t c, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    x[i] = ref_mul(c, x[i]);
  }
}
const obl_kernels byte_ref = {"bytes", byte_axpy, byte_scal, byte_axiy, nullptr, byte_dot};

TEST(ReedSolomonKernels, EveryKernelSetMatchesTheReference) {
  std::mt19937 rng(7);
  const obl_kernels& ref = byte_ref;
  for (const auto& name : kernel_names()) {
    kernel_guard_t guard;
    ASSERT_EQ(reed_solomon_select_kernels(name.c_str()), 0);
    const obl_kernels& k = *obl_active_kernels();
    for (size_t len :
         {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 129u, 200u}) {
      for (size_t shift : {0u, 1u, 7u}) {
        for (unsigned c : {0u, 1u, 2u, 0x1Du, 0x8Eu, 0xFFu}) {
          bytes_t x(len + shift), y(len + shift);
          for (auto& b : x) {
            b = static_cast<uint8_t>(rng());
          }
          for (auto& b : y) {
            b = static_cast<uint8_t>(rng());
          }
          const uint8_t cc = static_cast<uint8_t>(c);
          bytes_t y1 = y, y2 = y, x1 = x, x2 = x;
          ref.axpy(y1.data() + shift, x.data() + shift, cc, len);
          k.axpy(y2.data() + shift, x.data() + shift, cc, len);
          ASSERT_EQ(y1, y2) << name << " axpy len " << len << " c " << c;
          ref.axiy(y1.data() + shift, x.data() + shift, cc, len);
          k.axiy(y2.data() + shift, x.data() + shift, cc, len);
          ASSERT_EQ(y1, y2) << name << " axiy len " << len << " c " << c;
          ref.scal(x1.data() + shift, cc, len);
          k.scal(x2.data() + shift, cc, len);
          ASSERT_EQ(x1, x2) << name << " scal len " << len << " c " << c;
        }
      }
    }
    // A multi-row product with accumulation, over row counts that exercise every grouping.
    for (int rows : {1, 2, 3, 5, 6, 7, 8, 9, 13, 20}) {
      const int cols = 11;
      const size_t len = 300;
      std::vector<bytes_t> in(cols, bytes_t(len)), out1(rows, bytes_t(len));
      bytes_t coef(rows * cols);
      for (auto& v : in) {
        for (auto& b : v) {
          b = static_cast<uint8_t>(rng());
        }
      }
      for (auto& v : out1) {
        for (auto& b : v) {
          b = static_cast<uint8_t>(rng());
        }
      }
      for (auto& b : coef) {
        b = static_cast<uint8_t>(rng());
      }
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
      ref.dot(o1.data(), rows, ip.data(), cols, coef.data(), cols, len, 1);
      k.dot(o2.data(), rows, ip.data(), cols, coef.data(), cols, len, 1);
      ASSERT_EQ(out1, out2) << name << " dot rows " << rows;
    }
  }
}

TEST(ReedSolomonKernels, BitArrayAxpy) {
  obl_impl impl{};
  ASSERT_EQ(oblas_get_impl(&impl), &impl);
  EXPECT_EQ(impl.alignment, 16u);
  uint8_t y[40] = {};
  const uint32_t bits[2] = {0x80000001u, 0x00000002u}; // bits 0, 31 and 33
  impl.axpyb32(y, bits, 0x5A, 40);
  for (int j = 0; j < 40; ++j) {
    EXPECT_EQ(y[j], (j == 0 || j == 31 || j == 33) ? 0x5A : 0) << j;
  }
}

// The run-time race between two kernel sets picks the clearly faster one whichever comes
// first, and the default on this CPU is the set its class is measured fastest with.
TEST(ReedSolomonKernels, ChoiceFollowsSpeed) {
  const char* const* names = reed_solomon_supported_kernels();
  std::string widest;
  for (; *names; ++names) {
    widest = *names;
  }
  if (widest == "portable") {
    GTEST_SKIP() << "this CPU has no vector kernels to race";
  }
  kernel_guard_t guard;
  ASSERT_EQ(reed_solomon_select_kernels(widest.c_str()), 0);
  const obl_kernels* vector = obl_active_kernels();
  EXPECT_EQ(obl_faster_kernels(&obl_kernels_portable, vector), vector);
  EXPECT_EQ(obl_faster_kernels(vector, &obl_kernels_portable), vector);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512bw")) {
    EXPECT_STREQ(guard.before.c_str(), "gfni");
  } else if (!__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    EXPECT_STREQ(guard.before.c_str(), "avx2");
  }
#endif
}

// The NEON kernels, cross-built for 64-bit ARM, against the portable kernels under emulation.
TEST(ReedSolomonKernels, NeonMatchesPortableUnderEmulation) {
  const std::string program = TF_RS_NEON_CHECK;
  const std::string qemu = TF_QEMU_AARCH64;
  if (program.empty() || qemu.empty()) {
    GTEST_SKIP() << "the 64-bit ARM cross compiler (g++-aarch64-linux-gnu) or qemu-aarch64 "
                    "(qemu-user) is not installed: scripts/setup installs them";
  }
  FILE* p = popen((qemu + " " + program + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    output += buf;
  }
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(" passed, 0 failed"), std::string::npos) << output;
}

void expect_decodes(reed_solomon* rs, block_t& block, const std::vector<int>& missing, int bs,
                    const std::string& what) {
  const int total = rs->total;
  const auto original = block.shards;
  std::vector<uint8_t> marks(total, 0);
  for (int i : missing) {
    marks[i] = 1;
    std::fill(block.shards[i].begin(), block.shards[i].end(), 0xEE);
  }
  ASSERT_EQ(reed_solomon_decode(rs, block.ptrs.data(), marks.data(), total, bs), 0) << what;
  for (int i = 0; i < rs->ds; ++i) {
    ASSERT_EQ(block.shards[i], original[i]) << what << " shard " << i;
  }
  // Parity shards are never rebuilt nor changed.
  for (int i = rs->ds; i < total; ++i) {
    if (!marks[i]) {
      ASSERT_EQ(block.shards[i], original[i]) << what;
    }
  }
  block.shards = original;
}

TEST(ReedSolomonCodec, DecodesRandomErasuresWithEveryKernelSet) {
  kernel_guard_t guard;
  std::mt19937 rng(99);
  struct shape_t {
    int ds, ps, bs;
  };
  for (const auto& name : kernel_names()) {
    ASSERT_EQ(reed_solomon_select_kernels(name.c_str()), 0);
    for (const shape_t s : {shape_t{4, 2, 100},
                            {100, 20, 1040},
                            {30, 10, 77},
                            {1, 5, 9},
                            {200, 55, 64},
                            {12, 12, 1}}) {
      reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
      ASSERT_NE(rs, nullptr);
      for (int round = 0; round < 10; ++round) {
        block_t block(s.ds + s.ps, s.bs, rng);
        ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs), 0);
        std::vector<int> idx(s.ds + s.ps);
        for (int i = 0; i < s.ds + s.ps; ++i) {
          idx[i] = i;
        }
        std::shuffle(idx.begin(), idx.end(), rng);
        const int lose = static_cast<int>(rng() % (s.ps + 1));
        idx.resize(lose);
        expect_decodes(rs, block, idx, s.bs, name + " " + std::to_string(s.ds));
      }
      reed_solomon_release(rs);
    }
  }
}

TEST(ReedSolomonCodec, DecodesEveryErasurePatternOfASmallCode) {
  std::mt19937 rng(5);
  reed_solomon* rs = reed_solomon_new(5, 3);
  ASSERT_NE(rs, nullptr);
  block_t block(8, 33, rng);
  ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 8, 33), 0);
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::vector<int> missing;
    for (int i = 0; i < 8; ++i) {
      if (pattern & (1u << i)) {
        missing.push_back(i);
      }
    }
    if (missing.size() <= 3) {
      expect_decodes(rs, block, missing, 33, "pattern " + std::to_string(pattern));
    }
  }
  reed_solomon_release(rs);
}

// The audio stream replaces the matrix by fixed bytes; decoding must still work, including
// erasure patterns whose system needs a row exchange.
TEST(ReedSolomonCodec, DecodesWithACallersOwnMatrix) {
  std::mt19937 rng(11);
  reed_solomon* rs = reed_solomon_new(4, 2);
  ASSERT_NE(rs, nullptr);
  const uint8_t audio[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
  std::memcpy(rs->m, audio, sizeof(audio));
  block_t block(6, 40, rng);
  ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 6, 40), 0);
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b) {
      expect_decodes(rs, block, {a, b}, 40, "audio " + std::to_string(a) + std::to_string(b));
    }
  }

  // Row 0 has 0 in column 0: losing shards 0 and 1 needs a row exchange.
  const uint8_t pivot[8] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x07, 0x09, 0x0B};
  std::memcpy(rs->m, pivot, sizeof(pivot));
  ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 6, 40), 0);
  expect_decodes(rs, block, {0, 1}, 40, "row exchange");

  // Two equal rows: the 2 x 2 system is singular and must be refused, not "solved".
  const uint8_t singular[8] = {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04};
  std::memcpy(rs->m, singular, sizeof(singular));
  ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 6, 40), 0);
  uint8_t marks[6] = {1, 1, 0, 0, 0, 0};
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), marks, 6, 40), -1);
  reed_solomon_release(rs);
}

TEST(ReedSolomonCodec, DecodeWritesNothingWhenItNeedsNothingOrCannot) {
  std::mt19937 rng(3);
  reed_solomon* rs = reed_solomon_new(4, 2);
  ASSERT_NE(rs, nullptr);
  block_t block(6, 20, rng);
  ASSERT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 6, 20), 0);
  const auto before = block.shards;

  uint8_t only_parity[6] = {0, 0, 0, 0, 1, 1};
  std::fill(block.shards[4].begin(), block.shards[4].end(), 0xAB);
  std::fill(block.shards[5].begin(), block.shards[5].end(), 0xCD);
  auto damaged = block.shards;
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), only_parity, 6, 20), 0);
  EXPECT_EQ(block.shards, damaged);

  block.shards = before;
  uint8_t too_many[6] = {1, 1, 0, 0, 0, 1}; // two data shards lost, one parity present
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), too_many, 6, 20), -1);
  EXPECT_EQ(block.shards, before);
  reed_solomon_release(rs);
}

TEST(ReedSolomonCodec, BadArgumentsWriteNothing) {
  std::mt19937 rng(1);
  reed_solomon* rs = reed_solomon_new(4, 2);
  ASSERT_NE(rs, nullptr);
  block_t block(6, 8, rng);
  const auto before = block.shards;
  uint8_t marks[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(reed_solomon_encode(nullptr, block.ptrs.data(), 6, 8), -1);
  EXPECT_EQ(reed_solomon_encode(rs, nullptr, 6, 8), -1);
  EXPECT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 5, 8), -1);
  EXPECT_EQ(reed_solomon_encode(rs, block.ptrs.data(), 6, 0), -1);
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), nullptr, 6, 8), -1);
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), marks, 5, 8), -1);
  EXPECT_EQ(reed_solomon_decode(rs, block.ptrs.data(), marks, 6, -1), -1);
  EXPECT_EQ(reed_solomon_decode(nullptr, block.ptrs.data(), marks, 6, 8), -1);
  uint8_t* holes[6] = {block.ptrs[0], block.ptrs[1], nullptr,
                       block.ptrs[3], block.ptrs[4], block.ptrs[5]};
  EXPECT_EQ(reed_solomon_encode(rs, holes, 6, 8), -1);
  EXPECT_EQ(reed_solomon_decode(rs, holes, marks, 6, 8), -1);
  EXPECT_EQ(block.shards, before);
  reed_solomon_release(rs);
}

TEST(ReedSolomonCodec, StaticStorage) {
  const size_t need = reed_solomon_storage_size(10, 4);
  ASSERT_GT(need, 10u * 14u);
  EXPECT_EQ(reed_solomon_storage_size(0, 4), 0u);
  std::vector<uint64_t> storage(need / 8 + 4, ~uint64_t{0});
  const size_t length = storage.size() * 8;
  EXPECT_EQ(reed_solomon_new_static(nullptr, length, 10, 4), nullptr);
  EXPECT_EQ(reed_solomon_new_static(storage.data(), need - 1, 10, 4), nullptr);
  EXPECT_EQ(reed_solomon_new_static(storage.data(), length, 10, 0), nullptr);
  EXPECT_EQ(reed_solomon_new_static(reinterpret_cast<char*>(storage.data()) + 1, length - 1, 10, 4),
            nullptr);
  reed_solomon* rs = reed_solomon_new_static(storage.data(), length, 10, 4);
  ASSERT_NE(rs, nullptr);
  reed_solomon* heap = reed_solomon_new(10, 4);
  EXPECT_EQ(0, std::memcmp(rs->m, heap->m, 40));
  // The whole given length is zero-filled, so the scratch and the slack are clean.
  const auto* end = reinterpret_cast<const uint8_t*>(storage.data()) + length;
  EXPECT_TRUE(
      std::all_of(rs->scratch, const_cast<uint8_t*>(end), [](uint8_t b) { return b == 0; }));
  reed_solomon_release(heap);
}

TEST(ReedSolomonCodec, PaddedSizeAndAllocation) {
  struct case_t {
    int n, padded;
  };
  for (const case_t c : {case_t{0, 0},
                         {-5, 0},
                         {1, 16},
                         {16, 16},
                         {17, 32},
                         {2147483632, 2147483632},
                         {2147483633, 0}}) {
    EXPECT_EQ(reed_solomon_padded_size(c.n), c.padded) << c.n;
  }
  auto* p = static_cast<uint8_t*>(reed_solomon_aligned_alloc(17));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_TRUE(std::all_of(p, p + 32, [](uint8_t b) { return b == 0; }));
  reed_solomon_free(p);
  EXPECT_EQ(reed_solomon_aligned_alloc(SIZE_MAX - 3), nullptr);
}

TEST(ReedSolomonKernels, Allocation) {
  struct case_t {
    size_t count, size, alignment;
    bool ok;
  };
  for (const case_t c : {case_t{4, 10, 0, true},
                         {4, 10, 1, true},
                         {4, 10, 64, true},
                         {0, 10, 16, false},
                         {4, 0, 16, false},
                         {4, 10, 24, false},
                         {SIZE_MAX / 2, 3, 1, false},
                         {2, SIZE_MAX - 2, 16, false},
                         {SIZE_MAX / 16, 17, 16, false}}) {
    auto* p = static_cast<uint8_t*>(obl_alloc(c.count, c.size, c.alignment));
    EXPECT_EQ(p != nullptr, c.ok) << c.count << " " << c.size << " " << c.alignment;
    if (p) {
      if (c.alignment > 1) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
      }
      const size_t element =
          c.alignment > 1 ? (c.size + c.alignment - 1) / c.alignment * c.alignment : c.size;
      EXPECT_TRUE(std::all_of(p, p + c.count * element, [](uint8_t b) { return b == 0; }));
    }
    obl_free(p);
  }
  uint8_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  obl_swap(a, b, 2);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(b[1], 2);
}

} // namespace
