// The renderer interface's defaults and the generic hardware renderer.

#include "streaming/video/ffmpeg-renderers/genhwaccel.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/ffmpeg-renderers/swframemapper.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Only the abstract operations are filled in, so everything else is the interface's default.
class PlainRenderer : public IFFmpegRenderer {
public:
  explicit PlainRenderer(int colorspace = COLORSPACE_REC_601, int range = COLOR_RANGE_FULL)
      : IFFmpegRenderer(RendererType::RT_UNKNOWN), m_Colorspace(colorspace), m_Range(range) {}
  bool initialize(PDECODER_PARAMETERS) override { return true; }
  bool prepareDecoderContext(AVCodecContext*, AVDictionary**) override { return true; }
  void renderFrame(AVFrame*) override {}
  int getDecoderColorspace() override { return m_Colorspace; }
  int getDecoderColorRange() override { return m_Range; }
  bool formatChanged(const AVFrame* frame) { return hasFrameFormatChanged(frame); }

private:
  int m_Colorspace;
  int m_Range;
};

} // namespace

TEST(RendererInterface, DefaultsOfTheOperations) {
  PlainRenderer renderer;
  EXPECT_EQ(renderer.lastInitFailureReason(), IFFmpegRenderer::IFR_NONE);
  EXPECT_TRUE(renderer.testRenderFrame(nullptr));
  EXPECT_EQ(renderer.getDecoderCapabilities(), 0);
  EXPECT_EQ(renderer.getRendererAttributes(), 0);
  EXPECT_TRUE(renderer.isRenderThreadSupported());
  EXPECT_TRUE(renderer.isDirectRenderingSupported());
  EXPECT_TRUE(renderer.acceptDecoderFormat(nullptr, AV_PIX_FMT_NV12));
  EXPECT_NE(renderer.getRenderLock(), nullptr);
  // Without its own handling a renderer is recreated on any window change.
  WINDOW_STATE_CHANGE_INFO info{nullptr, WINDOW_STATE_CHANGE_SIZE, 800, 600, 0};
  EXPECT_FALSE(renderer.notifyWindowChanged(&info));

  const struct {
    int videoFormat;
    AVPixelFormat preferred;
  } formats[] = {
      {VIDEO_FORMAT_H264, AV_PIX_FMT_YUV420P},
      {VIDEO_FORMAT_H265, AV_PIX_FMT_YUV420P},
      {VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_P010LE},
      {VIDEO_FORMAT_AV1_MAIN10, AV_PIX_FMT_P010LE},
      {VIDEO_FORMAT_H264_HIGH8_444, AV_PIX_FMT_YUV444P},
      {VIDEO_FORMAT_AV1_HIGH8_444, AV_PIX_FMT_YUV444P},
      {VIDEO_FORMAT_H265_REXT10_444, AV_PIX_FMT_YUV444P10LE},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(renderer.getPreferredPixelFormat(f.videoFormat), f.preferred) << f.videoFormat;
    EXPECT_TRUE(renderer.isPixelFormatSupported(f.videoFormat, f.preferred));
    EXPECT_FALSE(renderer.isPixelFormatSupported(f.videoFormat, AV_PIX_FMT_NV21));
  }
}

TEST(RendererInterface, ColourOfAFrameFallsBackToTheRenderersOwn) {
  const struct {
    AVColorSpace matrix;
    int expected;
  } spaces[] = {
      {AVCOL_SPC_BT709, COLORSPACE_REC_709},
      {AVCOL_SPC_BT470BG, COLORSPACE_REC_601},
      {AVCOL_SPC_SMPTE170M, COLORSPACE_REC_601},
      {AVCOL_SPC_BT2020_NCL, COLORSPACE_REC_2020},
      {AVCOL_SPC_BT2020_CL, COLORSPACE_REC_2020},
      {AVCOL_SPC_UNSPECIFIED, -1},
      {AVCOL_SPC_FCC, -1},
  };
  PlainRenderer rec709Limited(COLORSPACE_REC_709, COLOR_RANGE_LIMITED);
  PlainRenderer rec601Full;
  AVFrame* frame = av_frame_alloc();
  for (const auto& s : spaces) {
    frame->colorspace = s.matrix;
    EXPECT_EQ(rec709Limited.colorspaceOfFrame(frame),
              s.expected < 0 ? COLORSPACE_REC_709 : s.expected);
    EXPECT_EQ(rec601Full.colorspaceOfFrame(frame),
              s.expected < 0 ? COLORSPACE_REC_601 : s.expected);
  }
  frame->color_range = AVCOL_RANGE_JPEG;
  EXPECT_TRUE(rec709Limited.isFullRangeFrame(frame));
  frame->color_range = AVCOL_RANGE_MPEG;
  EXPECT_FALSE(rec601Full.isFullRangeFrame(frame));
  frame->color_range = AVCOL_RANGE_UNSPECIFIED;
  EXPECT_FALSE(rec709Limited.isFullRangeFrame(frame));
  EXPECT_TRUE(rec601Full.isFullRangeFrame(frame));
  av_frame_free(&frame);
}

TEST(RendererInterface, FormatChangeLooksAtAllEightFields) {
  PlainRenderer renderer;
  AVFrame* frame = av_frame_alloc();
  frame->width = 64;
  frame->height = 48;
  frame->format = AV_PIX_FMT_YUV420P;
  EXPECT_TRUE(renderer.formatChanged(frame));
  EXPECT_FALSE(renderer.formatChanged(frame));
  const auto changes = {
      +[](AVFrame* f) { f->width = 66; },
      +[](AVFrame* f) { f->height = 50; },
      +[](AVFrame* f) { f->format = AV_PIX_FMT_NV12; },
      +[](AVFrame* f) { f->color_range = AVCOL_RANGE_MPEG; },
      +[](AVFrame* f) { f->color_primaries = AVCOL_PRI_BT709; },
      +[](AVFrame* f) { f->color_trc = AVCOL_TRC_BT709; },
      +[](AVFrame* f) { f->colorspace = AVCOL_SPC_BT709; },
      +[](AVFrame* f) { f->chroma_location = AVCHROMA_LOC_LEFT; },
  };
  for (auto change : changes) {
    change(frame);
    EXPECT_TRUE(renderer.formatChanged(frame));
    EXPECT_FALSE(renderer.formatChanged(frame));
  }
  av_frame_free(&frame);
}

TEST(RendererInterface, NamesOfTheRendererTypes) {
  using RT = IFFmpegRenderer::RendererType;
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(RT::RT_UNKNOWN), "Unknown");
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(RT::RT_VULKAN), "Vulkan (libplacebo)");
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(RT::RT_SDL), "SDL");
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(RT::RT_VT_AVSBDL),
               "VideoToolbox (AVSampleBufferDisplayLayer)");
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(RT::RT_VT_METAL), "VideoToolbox (Metal)");
  EXPECT_STREQ(IFFmpegRenderer::getRendererName(static_cast<RT>(13)), "Unknown");
}

TEST(GenericHwAccelRenderer, CapabilitiesFromTheEnvironment) {
  const struct {
    const char* value;
    int caps;
  } cases[] = {{nullptr, 0}, {"", 0},      {"16", 16},        {"0x44", 0x44},
               {"abc", 0},   {"12abc", 0}, {"99999999999", 0}};
  GenericHwAccelRenderer renderer(AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_EQ(renderer.getRendererType(), IFFmpegRenderer::RendererType::RT_UNKNOWN);
  EXPECT_FALSE(renderer.isDirectRenderingSupported());
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("GENHWACCEL_CAPS");
    } else {
      setenv("GENHWACCEL_CAPS", c.value, 1);
    }
    EXPECT_EQ(renderer.getDecoderCapabilities(), c.caps) << (c.value ? c.value : "(unset)");
  }
  unsetenv("GENHWACCEL_CAPS");
}

TEST(GenericHwAccelRenderer, MissingDeviceFailsInitialisation) {
  // No DRM render node exists in the test's sandbox.
  GenericHwAccelRenderer renderer(AV_HWDEVICE_TYPE_DRM);
  DECODER_PARAMETERS params{};
  if (renderer.initialize(&params)) {
    GTEST_SKIP() << "this machine has a DRM device";
  }
  EXPECT_EQ(renderer.lastInitFailureReason(), IFFmpegRenderer::IFR_NONE);
}

TEST(SwFrameMapper, SoftwareFrameIsNotMapped) {
  PlainRenderer renderer;
  SwFrameMapper mapper(&renderer);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(mapper.getSwFrameFromHwFrame(frame), nullptr);
  av_frame_free(&frame);
}

namespace {

// Takes only NV12, so a device that offers other download formats first must be passed over.
class Nv12OnlyRenderer : public PlainRenderer {
public:
  bool isPixelFormatSupported(int, AVPixelFormat format) override {
    return format == AV_PIX_FMT_NV12;
  }
};

class NothingRenderer : public PlainRenderer {
public:
  bool isPixelFormatSupported(int, AVPixelFormat) override { return false; }
};

// A hardware frame on the software Vulkan device, filled from a grey NV12 frame; null when
// the machine has no Vulkan device. The upload may still read the grey frame after it
// returns, so that frame is handed back (`source`) to be freed only after a download.
AVFrame* makeVulkanFrame(AVBufferRef** device, AVFrame** source) {
  if (av_hwdevice_ctx_create(device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0) {
    return nullptr;
  }
  AVBufferRef* framesRef = av_hwframe_ctx_alloc(*device);
  auto* frames = reinterpret_cast<AVHWFramesContext*>(framesRef->data);
  frames->format = AV_PIX_FMT_VULKAN;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = 64;
  frames->height = 48;
  AVFrame* hw = nullptr;
  if (av_hwframe_ctx_init(framesRef) == 0) {
    hw = av_frame_alloc();
    if (av_hwframe_get_buffer(framesRef, hw, 0) == 0) {
      AVFrame* sw = av_frame_alloc();
      sw->format = AV_PIX_FMT_NV12;
      sw->width = 64;
      sw->height = 48;
      av_frame_get_buffer(sw, 0);
      memset(sw->data[0], 0x80, static_cast<size_t>(sw->linesize[0]) * 48);
      memset(sw->data[1], 0x80, static_cast<size_t>(sw->linesize[1]) * 24);
      if (av_hwframe_transfer_data(hw, sw, 0) < 0) {
        av_frame_free(&hw);
      }
      *source = sw;
    } else {
      av_frame_free(&hw);
    }
  }
  av_buffer_unref(&framesRef);
  return hw;
}

} // namespace

TEST(SwFrameMapper, DownloadsInTheFirstFormatTheRendererTakes) {
  AVBufferRef* device = nullptr;
  AVFrame* grey = nullptr;
  AVFrame* hw = makeVulkanFrame(&device, &grey);
  if (hw == nullptr) {
    av_frame_free(&grey);
    av_buffer_unref(&device);
    GTEST_SKIP() << "no Vulkan device here";
  }
  Nv12OnlyRenderer renderer;
  SwFrameMapper mapper(&renderer);
  for (int i = 0; i < 2; i++) {
    AVFrame* sw = mapper.getSwFrameFromHwFrame(hw);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(sw->width, 64);
    EXPECT_EQ(sw->data[0][0], 0x80);
    av_frame_free(&sw);
  }

  // With no format the renderer takes, every frame is dropped.
  NothingRenderer picky;
  SwFrameMapper refusing(&picky);
  EXPECT_EQ(refusing.getSwFrameFromHwFrame(hw), nullptr);
  EXPECT_EQ(refusing.getSwFrameFromHwFrame(hw), nullptr);
  av_frame_free(&hw);
  av_frame_free(&grey);
  av_buffer_unref(&device);
}
