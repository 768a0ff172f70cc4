// The VideoToolbox renderers as far as this platform has them: the HDR records byte for byte,
// the hardware decode check and the sample-buffer renderer stopping at its device.

#include "streaming/video/ffmpeg-renderers/vt.h"

#include <VideoToolbox/VideoToolbox.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class HdrRenderer : public VTBaseRenderer {
public:
  HdrRenderer() : VTBaseRenderer(RendererType::RT_VT_METAL) {}
  bool initialize(PDECODER_PARAMETERS) override { return true; }
  bool prepareDecoderContext(AVCodecContext*, AVDictionary**) override { return true; }
  void renderFrame(AVFrame*) override {}
  void apply(bool enabled, const HDR_METADATA* metadata) { applyHdrMetadata(enabled, metadata); }
  CFDataRef mastering() const { return m_MasteringDisplayColorVolume; }
  CFDataRef lightLevel() const { return m_ContentLightLevelInfo; }
  bool changed() const { return m_HdrMetadataChanged; }
};

std::vector<int> bytesOf(CFDataRef data) {
  const UInt8* p = CFDataGetBytePtr(data);
  return std::vector<int>(p, p + CFDataGetLength(data));
}

HDR_METADATA sampleMetadata() {
  HDR_METADATA m{};
  m.displayPrimaries[0] = {35400, 14600}; // red
  m.displayPrimaries[1] = {8500, 39850};  // green
  m.displayPrimaries[2] = {6550, 2300};   // blue
  m.whitePoint = {15635, 16450};
  m.maxDisplayLuminance = 1000; // nits
  m.minDisplayLuminance = 50;   // 1/10000 nit
  m.maxContentLightLevel = 1000;
  m.maxFrameAverageLightLevel = 400;
  return m;
}

} // namespace

TEST(VTBaseRenderer, HdrRecordsByteForByte) {
  const HDR_METADATA m = sampleMetadata();
  CFDataRef mastering = VTBaseRenderer::createMasteringDisplayColorVolume(m);
  ASSERT_NE(mastering, nullptr);
  // Green, blue, red primaries; white point; 1000 nits × 10000; 50.
  EXPECT_EQ(bytesOf(mastering), (std::vector<int>{0x21, 0x34, 0x9B, 0xAA, 0x19, 0x96, 0x08, 0xFC,
                                                  0x8A, 0x48, 0x39, 0x08, 0x3D, 0x13, 0x40, 0x42,
                                                  0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32}));
  CFRelease(mastering);
  CFDataRef light = VTBaseRenderer::createContentLightLevelInfo(m);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(bytesOf(light), (std::vector<int>{0x03, 0xE8, 0x01, 0x90}));
  CFRelease(light);

  HDR_METADATA partial = m;
  partial.displayPrimaries[0].x = 0;
  partial.maxFrameAverageLightLevel = 0;
  EXPECT_EQ(VTBaseRenderer::createMasteringDisplayColorVolume(partial), nullptr);
  EXPECT_EQ(VTBaseRenderer::createContentLightLevelInfo(partial), nullptr);
  partial = m;
  partial.maxDisplayLuminance = 0;
  EXPECT_EQ(VTBaseRenderer::createMasteringDisplayColorVolume(partial), nullptr);
}

TEST(VTBaseRenderer, DisablingHdrDropsBothRecords) {
  HdrRenderer renderer;
  const HDR_METADATA m = sampleMetadata();
  renderer.apply(true, &m);
  EXPECT_TRUE(renderer.changed());
  EXPECT_NE(renderer.mastering(), nullptr);
  EXPECT_NE(renderer.lightLevel(), nullptr);
  renderer.apply(false, &m);
  EXPECT_EQ(renderer.mastering(), nullptr);
  EXPECT_EQ(renderer.lightLevel(), nullptr);
  // Without a connection the host has no metadata to give.
  renderer.setHdrMode(true);
  EXPECT_EQ(renderer.mastering(), nullptr);
}

TEST(VTBaseRenderer, HardwareDecodeCheck) {
  EXPECT_FALSE(VTBaseRenderer::isAppleSilicon());
  DECODER_PARAMETERS params{};
  for (int format : {VIDEO_FORMAT_H264, VIDEO_FORMAT_H265, VIDEO_FORMAT_AV1_MAIN8}) {
    params.videoFormat = format;
    EXPECT_EQ(
        VTBaseRenderer::checkDecoderCapabilities(nullptr, &params),
        bool(VTIsHardwareDecodeSupported(format == VIDEO_FORMAT_H264   ? kCMVideoCodecType_H264
                                         : format == VIDEO_FORMAT_H265 ? kCMVideoCodecType_HEVC
                                                                       : kCMVideoCodecType_AV1)))
        << format;
  }
  // Main10 without a device that reports the second Mac family is refused.
  params.videoFormat = VIDEO_FORMAT_H265_MAIN10;
  EXPECT_FALSE(VTBaseRenderer::checkDecoderCapabilities(nullptr, &params));

  const struct {
    bool family2;
    const char* name;
    bool ok;
  } gpus[] = {
      {false, "Any GPU", false},
      {true, "Intel Iris Graphics 550", false},
      {true, "Intel UHD Graphics 630", true},
      {true, "AMD FirePro D500", false},
      {true, "AMD Radeon R9 M390", false},
      {true, "AMD Radeon Pro 560", true},
      {true, "Stand-in GL device", true},
  };
  for (const auto& g : gpus) {
    EXPECT_EQ(VTBaseRenderer::checkHevcMain10Gpu(g.family2, g.name), g.ok) << g.name;
  }
}

TEST(VTRenderer, StopsAtItsDeviceWithNoDevice) {
  VTRenderer renderer;
  EXPECT_EQ(renderer.getRendererType(), IFFmpegRenderer::RendererType::RT_VT_AVSBDL);
  EXPECT_EQ(renderer.getDecoderCapabilities(), 0x44);
  EXPECT_EQ(renderer.getRendererAttributes(), IFFmpegRenderer::RA_HDR);
  EXPECT_EQ(renderer.getDecoderColorRange(), COLOR_RANGE_LIMITED);
  DECODER_PARAMETERS params{};
  params.videoFormat = VIDEO_FORMAT_H264;
  params.testOnly = true;
  EXPECT_FALSE(renderer.initialize(&params));
  EXPECT_EQ(renderer.lastInitFailureReason(), IFFmpegRenderer::IFR_NO_DEVICE);
}
