// The capability probe over its embedded key frames.
#include <gtest/gtest.h>

#include <VideoToolbox/macsim_control.h>

#include "kp_decode/probe.h"

namespace {

using namespace kp_decode::probe;
using kp_types::media::VideoCodec;
using kp_types::media::VideoFormat;

class Probe : public ::testing::Test {
protected:
  void SetUp() override { macsim::vt::reset(); }
  void TearDown() override { macsim::vt::reset(); }
};

TEST_F(Probe, EveryEmbeddedFormatDecodesInHardware) {
  const VideoFormat formats[] = {
      {false, false, VideoCodec::H264}, {true, false, VideoCodec::H264},
      {false, false, VideoCodec::Hevc}, {false, true, VideoCodec::Hevc},
      {true, false, VideoCodec::Hevc},  {true, true, VideoCodec::Hevc},
      {false, false, VideoCodec::Av1},  {false, true, VideoCodec::Av1},
      {true, false, VideoCodec::Av1},   {true, true, VideoCodec::Av1},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(probe(f), ProbeVerdict::Hardware)
        << static_cast<int>(f.codec) << " 444 " << f.yuv444 << " 10-bit " << f.ten_bit;
  }
}

TEST_F(Probe, H264At10BitsIsUnsupportedWithoutADecode) {
  // A scripted failure would be used up by any decode attempt.
  macsim::vt::script_decodes({{macsim::vt::decode_e::fail_submit, -12911}});
  EXPECT_EQ(probe({false, true, VideoCodec::H264}), ProbeVerdict::Unsupported);
  EXPECT_TRUE(sample_for({false, true, VideoCodec::H264}).empty());
  EXPECT_EQ(probe({false, false, VideoCodec::H264}), ProbeVerdict::Software);
}

TEST_F(Probe, WithoutHardwareTheSoftwareAttemptCounts) {
  macsim::vt::set_hardware_decoder(kCMVideoCodecType_HEVC, false);
  EXPECT_EQ(probe({false, false, VideoCodec::Hevc}), ProbeVerdict::Software);
}

TEST_F(Probe, AFrameInTheWrongPixelFormatFails) {
  macsim::vt::force_output_format(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(probe({false, true, VideoCodec::Hevc}), ProbeVerdict::Unsupported);
  EXPECT_EQ(probe({false, false, VideoCodec::Hevc}), ProbeVerdict::Hardware);
}

} // namespace
