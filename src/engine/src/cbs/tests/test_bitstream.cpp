#include <gtest/gtest.h>

#include <random>

#include "cbs/bitstream.h"
#include "cbs/nal.h"

namespace {

using cbs::bit_reader_t;
using cbs::bit_writer_t;

TEST(CbsBitstream, ExpGolombRoundTripsAcrossTheRange) {
  const std::vector<std::uint32_t> values{0,   1,   2,     3,          7,         8,
                                          254, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFE};
  const std::vector<std::int32_t> signed_values{0,    1,     -1,         2,          -2,
                                                1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
  bit_writer_t w;
  for (auto v : values) {
    w.ue(v);
  }
  for (auto v : signed_values) {
    w.se(v);
  }
  w.u(3, 5);
  w.trailing_bits();

  bit_reader_t r{w.bytes()};
  for (auto v : values) {
    EXPECT_EQ(r.ue(), v);
  }
  for (auto v : signed_values) {
    EXPECT_EQ(r.se(), v);
  }
  EXPECT_EQ(r.u(3), 5u);
  EXPECT_FALSE(r.more_rbsp_data());
  EXPECT_TRUE(r.trailing_bits());
  EXPECT_TRUE(r.ok());
}

TEST(CbsBitstream, KnownCodes) {
  // ue: 0 -> 1, 1 -> 010, 2 -> 011, 3 -> 00100; se: 1 -> 010, -1 -> 011
  bit_writer_t w;
  w.ue(0);
  w.ue(1);
  w.ue(2);
  w.ue(3);
  w.se(1);
  w.se(-1);
  // 1 010 011 00100 010 011 -> 1010 0110 0100 0100 11xx xxxx
  ASSERT_EQ(w.bytes().size(), 3u);
  EXPECT_EQ(w.bytes()[0], 0xA6);
  EXPECT_EQ(w.bytes()[1], 0x44);
  EXPECT_EQ(w.bytes()[2], 0xC0);
}

TEST(CbsBitstream, OverlongAndTruncatedCodesMarkTheReaderBad) {
  const std::vector<std::uint8_t> zeros(8, 0);
  bit_reader_t r{zeros};
  r.ue();
  EXPECT_FALSE(r.ok());

  const std::vector<std::uint8_t> short_code{0x00, 0x01}; // 15 zeros, then a one, no suffix
  bit_reader_t t{short_code};
  t.ue();
  EXPECT_FALSE(t.ok());

  const std::vector<std::uint8_t> one{0xFF};
  bit_reader_t u{one};
  u.u(16);
  EXPECT_FALSE(u.ok());
}

TEST(CbsBitstream, Leb128AndUvlc) {
  const std::vector<std::uint8_t> leb{0xE5, 0x8E, 0x26};
  bit_reader_t r{leb};
  EXPECT_EQ(r.leb128(), 624485u);
  EXPECT_TRUE(r.ok());

  const std::vector<std::uint8_t> runaway(9, 0x80);
  bit_reader_t bad{runaway};
  bad.leb128();
  EXPECT_FALSE(bad.ok());

  const std::vector<std::uint8_t> uvlc{0x28}; // 0010 1 -> 2 zeros, then 01: 3 + 1 = 4
  bit_reader_t u{uvlc};
  EXPECT_EQ(u.uvlc(), 4u);
}

TEST(CbsNal, EscapeInsertsPreventionBytesAndUnescapeUndoesThem) {
  struct case_t {
    std::vector<std::uint8_t> rbsp;
    std::vector<std::uint8_t> escaped;
  };
  const std::vector<case_t> cases{
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x03}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03, 0x02}},
      {{0x12, 0x00}, {0x12, 0x00, 0x03}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cbs::escape(c.rbsp), c.escaped);
  }

  std::mt19937 rng{1234};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> rbsp(rng() % 64 + 1);
    for (auto& b : rbsp) {
      b = static_cast<std::uint8_t>(rng() % 4); // zeros are common, as in real payloads
    }
    rbsp.push_back(0x80);
    const auto escaped = cbs::escape(rbsp);
    for (std::size_t i = 2; i < escaped.size(); ++i) {
      ASSERT_FALSE(escaped[i - 2] == 0 && escaped[i - 1] == 0 && escaped[i] <= 2);
    }
    EXPECT_EQ(cbs::unescape(escaped), rbsp);
  }
}

TEST(CbsNal, SplitFindsUnitsBehindThreeAndFourByteStartCodes) {
  const std::vector<std::uint8_t> stream{0xAA, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42,
                                         0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x00,
                                         0x00, 0x01, 0x65, 0x88, 0x00, 0x00};
  const auto units = cbs::split_annexb(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(units[0].bytes.begin(), units[0].bytes.end()),
            (std::vector<std::uint8_t>{0x67, 0x42}));
  EXPECT_EQ(units[0].start, 1u);
  EXPECT_EQ(units[0].size, 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(units[1].bytes.begin(), units[1].bytes.end()),
            (std::vector<std::uint8_t>{0x68, 0xCE}));
  EXPECT_EQ(units[1].start, 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(units[2].bytes.begin(), units[2].bytes.end()),
            (std::vector<std::uint8_t>{0x65, 0x88}));
  EXPECT_EQ(units[2].start, 13u);

  EXPECT_TRUE(cbs::split_annexb(std::vector<std::uint8_t>{0x01, 0x02, 0x03}).empty());
  EXPECT_TRUE(cbs::split_annexb({}).empty());
}

} // namespace
