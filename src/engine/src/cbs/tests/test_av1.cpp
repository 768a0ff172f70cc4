#include <gtest/gtest.h>

#include "cbs/av1.h"
#include "testing/encode_support.h"

namespace {

TEST(CbsAv1, SequenceHeaderCarriesTheColourDescription) {
  struct case_t {
    int primaries, transfer, matrix, range, pix_fmt;
    int bit_depth;
  };
  const std::vector<case_t> cases{
      {1, 1, 1, 2, 0, 8},    // BT.709 full range
      {6, 6, 6, 1, 0, 8},    // BT.601 limited range
      {9, 16, 9, 1, 62, 10}, // BT.2020 PQ, 10 bits
  };
  for (const auto& c : cases) {
    test::encode_request_t r;
    r.encoder = "libsvtav1";
    r.width = 64;
    r.height = 64;
    r.frames = 1;
    r.colour_primaries = c.primaries;
    r.transfer = c.transfer;
    r.matrix = c.matrix;
    r.range = c.range;
    r.pix_fmt = c.pix_fmt;
    r.options = {{"preset", "12"}};
    const auto packets = test::encode(r);
    ASSERT_FALSE(packets.empty());
    const auto header = cbs::av1::find_sequence_header(packets[0]);
    ASSERT_TRUE(header);
    const auto& cc = header->color_config;
    EXPECT_TRUE(cc.color_description_present_flag);
    EXPECT_EQ(cc.color_primaries, c.primaries);
    EXPECT_EQ(cc.transfer_characteristics, c.transfer);
    EXPECT_EQ(cc.matrix_coefficients, c.matrix);
    EXPECT_EQ(cc.color_range, c.range == 2);
    EXPECT_EQ(cc.bit_depth, c.bit_depth);
    EXPECT_EQ(header->max_frame_width_minus_1, 63u);
  }
}

TEST(CbsAv1, BrokenUnitsAreRefused) {
  // A sequence header unit whose size runs past the data.
  const std::vector<std::uint8_t> overrun{0x0A, 0x20, 0x00, 0x00};
  EXPECT_FALSE(cbs::av1::split_obus(overrun));
  // Forbidden bit set.
  EXPECT_FALSE(cbs::av1::split_obus(std::vector<std::uint8_t>{0x80, 0x00}));
  // A temporal delimiter alone holds no sequence header.
  const std::vector<std::uint8_t> delimiter{0x12, 0x00};
  ASSERT_TRUE(cbs::av1::split_obus(delimiter));
  EXPECT_FALSE(cbs::av1::find_sequence_header(delimiter));
}

} // namespace
