#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <tuple>
#include <random>
#include <span>
#include <vector>

#include "gs_video/fec.h"

using gs_video::fec::DecodeResult;
using gs_video::fec::ReedSolomon;

namespace {

// Plain field arithmetic (polynomial 0x11D), independent of the codec's tables.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) {
      product ^= x;
    }
    x <<= 1;
    if (x & 0x100) {
      x ^= 0x11D;
    }
  }
  return static_cast<std::uint8_t>(product);
}

std::uint8_t gf_inv(std::uint8_t a) {
  for (unsigned b = 1; b < 256; ++b) {
    if (gf_mul(a, static_cast<std::uint8_t>(b)) == 1) {
      return static_cast<std::uint8_t>(b);
    }
  }
  return 0;
}

// A block of k data shards and m parity shards, parity made with the given coefficients.
struct block_t {
  int k;
  int m;
  std::size_t size;
  std::vector<std::vector<std::uint8_t>> shards;

  block_t(int k_, int m_, std::size_t size_, std::uint32_t seed,
          const std::function<std::uint8_t(int, int)>& c)
      : k{k_}, m{m_}, size{size_}, shards(static_cast<std::size_t>(k_ + m_)) {
    std::mt19937 random{seed};
    for (int j = 0; j < k; ++j) {
      shards[j].resize(size);
      for (auto& byte : shards[j]) {
        byte = static_cast<std::uint8_t>(random());
      }
    }
    for (int i = 0; i < m; ++i) {
      auto& parity = shards[static_cast<std::size_t>(k + i)];
      parity.assign(size, 0);
      for (int j = 0; j < k; ++j) {
        for (std::size_t b = 0; b < size; ++b) {
          parity[b] ^= gf_mul(c(i, j), shards[j][b]);
        }
      }
    }
  }

  // Decodes a copy with the given shards erased (their buffers scribbled over).
  std::pair<DecodeResult, std::vector<std::vector<std::uint8_t>>>
  decode(ReedSolomon& code, const std::vector<int>& erased) const {
    auto copy = shards;
    std::vector<std::uint8_t> marks(copy.size(), 0);
    for (int e : erased) {
      marks[static_cast<std::size_t>(e)] = 1;
      std::fill(copy[static_cast<std::size_t>(e)].begin(), copy[static_cast<std::size_t>(e)].end(),
                0xA5);
    }
    std::vector<std::span<std::uint8_t>> views(copy.begin(), copy.end());
    const auto result = code.decode(views, marks, size);
    return {result, std::move(copy)};
  }
};

std::uint8_t cauchy(int m, int i, int j) {
  return gf_inv(static_cast<std::uint8_t>(i ^ (m + j)));
}

} // namespace

TEST(GsVideoFec, MakeAcceptsOnlyValidShapes) {
  struct case_t {
    int k, m;
    bool made;
  };
  for (const auto& c : {case_t{0, 2, false}, case_t{4, 0, false}, case_t{200, 56, false},
                        case_t{-1, 3, false}, case_t{4, 2, true}, case_t{200, 55, true},
                        case_t{1, 1, true}, case_t{254, 1, true}}) {
    EXPECT_EQ(ReedSolomon::make(c.k, c.m).has_value(), c.made) << c.k << "+" << c.m;
  }
}

TEST(GsVideoFec, ParityRowsAreTheHostsCauchyMatrix) {
  for (auto [k, m] : {std::pair{4, 2}, std::pair{10, 3}, std::pair{200, 55}}) {
    auto code = ReedSolomon::make(k, m);
    ASSERT_TRUE(code);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < k; ++j) {
        ASSERT_EQ(code->coefficient(i, j), cauchy(m, i, j)) << k << "+" << m << " " << i << "," << j;
      }
    }
  }
}

TEST(GsVideoFec, RestoresMissingDataShards) {
  auto code = ReedSolomon::make(4, 2);
  ASSERT_TRUE(code);
  const block_t block{4, 2, 1040, 7, [](int i, int j) { return cauchy(2, i, j); }};

  auto [restored, shards] = block.decode(*code, {1, 3});
  EXPECT_EQ(restored, DecodeResult::Recovered);
  EXPECT_EQ(shards[1], block.shards[1]);
  EXPECT_EQ(shards[3], block.shards[3]);

  EXPECT_EQ(block.decode(*code, {0, 1, 2}).first, DecodeResult::TooFew);
  EXPECT_EQ(block.decode(*code, {0, 4}).first, DecodeResult::Recovered);
  EXPECT_EQ(block.decode(*code, {0, 4, 5}).first, DecodeResult::TooFew);

  // Nothing to do with every data shard present, whatever parity is missing.
  auto [untouched, same] = block.decode(*code, {4, 5});
  EXPECT_EQ(untouched, DecodeResult::Recovered);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(same[j], block.shards[j]);
  }
}

TEST(GsVideoFec, AnyErasureOfParityCountRoundTrips) {
  std::mt19937 random{20261217};
  for (auto [k, m, size] : {std::tuple{10, 2, 1040}, std::tuple{40, 10, 1408},
                            std::tuple{3, 5, 17}, std::tuple{1, 1, 1}}) {
    auto code = ReedSolomon::make(k, m);
    ASSERT_TRUE(code);
    const block_t block{k, m, static_cast<std::size_t>(size),
                        static_cast<std::uint32_t>(random()),
                        [m = m](int i, int j) { return cauchy(m, i, j); }};
    for (int round = 0; round < 20; ++round) {
      std::vector<int> all(static_cast<std::size_t>(k + m));
      std::iota(all.begin(), all.end(), 0);
      std::shuffle(all.begin(), all.end(), random);
      all.resize(static_cast<std::size_t>(m));
      auto [result, shards] = block.decode(*code, all);
      ASSERT_EQ(result, DecodeResult::Recovered);
      for (int j = 0; j < k; ++j) {
        ASSERT_EQ(shards[j], block.shards[j]) << k << "+" << m << " shard " << j;
      }
    }
  }
}

TEST(GsVideoFec, AudioRowsRepairAnyTwoLosses) {
  auto code = gs_video::fec::make_audio_code();
  ASSERT_TRUE(code);
  const auto& rows = gs_video::fec::kAudioParityRows;
  const block_t block{4, 2, 61, 3, [&](int i, int j) { return rows[static_cast<std::size_t>(i * 4 + j)]; }};
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b) {
      auto [result, shards] = block.decode(*code, {a, b});
      ASSERT_EQ(result, DecodeResult::Recovered) << a << "," << b;
      for (int j = 0; j < 4; ++j) {
        ASSERT_EQ(shards[j], block.shards[j]) << a << "," << b;
      }
    }
  }
}

TEST(GsVideoFec, InvalidCallsWriteNothing) {
  auto code = ReedSolomon::make(4, 2);
  ASSERT_TRUE(code);
  std::vector<std::vector<std::uint8_t>> buffers(6, std::vector<std::uint8_t>(32, 1));
  std::vector<std::span<std::uint8_t>> views(buffers.begin(), buffers.end());
  std::vector<std::uint8_t> marks{1, 0, 0, 0, 0, 0};

  EXPECT_EQ(code->decode(views, marks, 0), DecodeResult::Invalid);
  EXPECT_EQ(code->decode(std::span{views}.first(5), marks, 32), DecodeResult::Invalid);
  EXPECT_EQ(code->decode(views, std::span{marks}.first(5), 32), DecodeResult::Invalid);
  EXPECT_EQ(code->decode(views, marks, 33), DecodeResult::Invalid);
  EXPECT_EQ(buffers[0], std::vector<std::uint8_t>(32, 1));
  EXPECT_FALSE(code->set_parity_rows(std::vector<std::uint8_t>(7, 1)));
}
