// Field-by-field merge of the stream's colour with the bitstream's own description.
#include <gtest/gtest.h>

#include "kp_decode/color.h"

namespace {

using namespace kp_decode::color;
using kp_types::color::ColorSpace;
using kp_types::color::TransferCurve;
using kp_types::color::VideoColor;
using kp_types::media::VideoCodec;

struct ResolveCase {
  VideoCodec codec;
  BitstreamColor bitstream;
  VideoColor expected;
};

const VideoColor kStream{false, ColorSpace::Bt709, TransferCurve::Sdr, ColorSpace::Bt709};

TEST(Resolve, BitstreamCodePointsOverrideWhereTheyMeanSomething) {
  const ResolveCase cases[] = {
      {VideoCodec::H264, {}, kStream},
      {VideoCodec::Hevc,
       {9, 16, 9, true},
       {true, ColorSpace::Bt2020, TransferCurve::Pq, ColorSpace::Bt2020}},
      {VideoCodec::Hevc,
       {9, 18, 10, false},
       {false, ColorSpace::Bt2020, TransferCurve::Hlg, ColorSpace::Bt2020}},
      {VideoCodec::H264,
       {6, 6, 6, std::nullopt},
       {false, ColorSpace::Bt601, TransferCurve::Sdr, ColorSpace::Bt601}},
      {VideoCodec::H264,
       {5, 1, 5, std::nullopt},
       {false, ColorSpace::Bt601, TransferCurve::Sdr, ColorSpace::Bt601}},
      // Unknown code points keep the stream's value.
      {VideoCodec::H264, {12, 17, 0, std::nullopt}, kStream},
      {VideoCodec::H264, {22, 3, 4, std::nullopt}, kStream},
      // AV1 keeps the stream's range whatever the sequence header says.
      {VideoCodec::Av1, {1, 13, 1, true}, kStream},
      {VideoCodec::H264,
       {std::nullopt, std::nullopt, std::nullopt, true},
       {true, ColorSpace::Bt709, TransferCurve::Sdr, ColorSpace::Bt709}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.codec, kStream, c.bitstream), c.expected)
        << static_cast<int>(c.codec) << " " << c.bitstream.primaries.value_or(0);
  }
}

} // namespace
