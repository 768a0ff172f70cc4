#include <gtest/gtest.h>

#include "kp_types/frame.h"
#include "kp_types/media.h"

using kp_types::media::VideoCodec;
using kp_types::media::VideoFormat;

TEST(VideoFormat, FromQuelbrookBitMapsTheTenFormatBits) {
  struct row_t {
    std::uint32_t bit;
    VideoCodec codec;
    bool ten_bit;
    bool yuv444;
  };
  const row_t rows[] = {
      {0x0001, VideoCodec::H264, false, false}, {0x0004, VideoCodec::H264, false, true},
      {0x0100, VideoCodec::Hevc, false, false}, {0x0200, VideoCodec::Hevc, true, false},
      {0x0400, VideoCodec::Hevc, false, true},  {0x0800, VideoCodec::Hevc, true, true},
      {0x1000, VideoCodec::Av1, false, false},  {0x2000, VideoCodec::Av1, true, false},
      {0x4000, VideoCodec::Av1, false, true},   {0x8000, VideoCodec::Av1, true, true},
  };
  for (const auto& row : rows) {
    const auto format = VideoFormat::from_quelbrook_bit(row.bit);
    ASSERT_TRUE(format) << std::hex << row.bit;
    EXPECT_EQ(*format, (VideoFormat{row.yuv444, row.ten_bit, row.codec})) << std::hex << row.bit;
  }
}

TEST(VideoFormat, FromQuelbrookBitRefusesEverythingElse) {
  for (std::uint32_t bit : {0x0u, 0x2u, 0x3u, 0x8u, 0x10u, 0x80u, 0x300u, 0x10000u, 0x80000000u,
                            0xFFFFFFFFu}) {
    EXPECT_FALSE(VideoFormat::from_quelbrook_bit(bit)) << std::hex << bit;
  }
  // Every bit from 16 upwards and 1, 3 to 7 map to none.
  for (int shift = 0; shift < 32; ++shift) {
    const bool known = shift == 0 || shift == 2 || (shift >= 8 && shift <= 15);
    EXPECT_EQ(VideoFormat::from_quelbrook_bit(1u << shift).has_value(), known) << shift;
  }
}

namespace {

struct test_frame_t final : kp_types::frame::DecodedFrame {
  kp_types::frame::FrameInfo frame_info;
  int image = 7;
  const kp_types::frame::FrameInfo& info() const override { return frame_info; }
  std::any as_any() override { return this; }
};

struct other_frame_t final : kp_types::frame::DecodedFrame {
  kp_types::frame::FrameInfo frame_info;
  const kp_types::frame::FrameInfo& info() const override { return frame_info; }
  std::any as_any() override { return this; }
};

} // namespace

TEST(DecodedFrame, AsAnyIsACheckedConversionToTheConcreteFrame) {
  std::unique_ptr<kp_types::frame::DecodedFrame> frame = std::make_unique<test_frame_t>();
  auto any = frame->as_any();
  auto* concrete = std::any_cast<test_frame_t*>(&any);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ((*concrete)->image, 7);
  EXPECT_EQ(std::any_cast<other_frame_t*>(&any), nullptr);
}
