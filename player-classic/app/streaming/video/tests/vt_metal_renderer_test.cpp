// The Metal renderer on the Metal and QuartzCore stand-ins: software frames and VideoToolbox
// frames (pixel buffers of the CoreVideo stand-in) are drawn into a layer on a window of the GL
// worker, read back from the X server and compared with swscale's conversion placed where the
// letterbox puts it; a frame whose set-up or planes fail says why; each drawn frame reports
// its display to the latency tracker.

#include "latencytracker.h"
#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/vt_metal.h"

#include "render_support.h"
#include "worker_window_test.h"

#include <CoreGraphics/CGColorSpace.h>
#include <Metal/Metal.h>
#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using render_support::kFrameHeight;
using render_support::kFrameWidth;
using render_support::kPicture;
using render_support::kWindowHeight;
using render_support::kWindowWidth;

using render_support::FramePtr;

using render_support::logHas;

class MetalRendererTest : public render_support::WorkerWindowTest {
protected:
  void TearDown() override {
    if (const auto device = MTLCreateSystemDefaultDevice()) {
      device->macsim_setMaxBufferLength(0);
    }
    m_Session.getOverlayManager().setOverlayRenderer(nullptr);
    m_Renderer.reset();
    WorkerWindowTest::TearDown();
  }

  bool start(int videoFormat, bool hardware = false) {
    m_Renderer = std::make_unique<VTMetalRenderer>(hardware);
    DECODER_PARAMETERS params{};
    params.window = static_cast<SDL_Window*>(m_Window);
    params.videoFormat = videoFormat;
    params.width = kFrameWidth;
    params.height = kFrameHeight;
    params.frameRate = 60;
    return m_Renderer->initialize(&params);
  }

  std::vector<uint32_t> draw(AVFrame* frame) {
    for (int i = 0; i < 2; i++) {
      m_Renderer->renderFrame(frame);
    }
    return render_support::screenshotX11(m_Renderer->layer()->macsim_x11Window(), kWindowWidth,
                                         kWindowHeight);
  }

  std::unique_ptr<VTMetalRenderer> m_Renderer;
};

} // namespace

TEST_F(MetalRendererTest, DrawsSoftwareFramesAsSwscaleDoes) {
  const render_support::SoftwareCases clips = render_support::softwareCases(kFrameWidth, kFrameHeight);
  ASSERT_FALSE(clips.cases.empty());
  for (const auto& c : clips.cases) {
    const char* name = av_get_pix_fmt_name(c.format);
    FramePtr frame = render_support::convert(c.source, c.format, kFrameWidth, kFrameHeight);
    ASSERT_TRUE(start(c.videoFormat)) << name;
    EXPECT_TRUE(m_Renderer->isPixelFormatSupported(c.videoFormat, c.format)) << name;
    EXPECT_TRUE(m_Renderer->testRenderFrame(frame.get()));
    const std::vector<uint32_t> shot = draw(frame.get());
    ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight) << name;
    FramePtr reference =
        render_support::convert(frame.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
    const double bound = c.format == AV_PIX_FMT_YUV444P ? 35.0 : 24.0;
    EXPECT_GT(render_support::psnr(shot, kWindowWidth, reference.get(), kPicture), bound) << name;
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + 10)], 0u) << name;
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + kWindowWidth - 10)], 0u)
        << name;
    m_Renderer.reset();
  }
  EXPECT_TRUE(logHas("Selected Metal device: "));
}

TEST_F(MetalRendererTest, DrawsVideoToolboxFramesFromTheirPixelBuffers) {
  const struct {
    int videoFormat;
    AVPixelFormat picture;
    OSType type;
  } cases[] = {
      {VIDEO_FORMAT_H264, AV_PIX_FMT_YUV420P, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
      {VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_YUV420P10LE,
       kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange},
  };
  for (const auto& c : cases) {
    FramePtr picture = render_support::rampPicture(c.picture, kFrameWidth, kFrameHeight);
    FramePtr frame = render_support::videoToolboxFrame(picture.get(), c.type);
    ASSERT_NE(frame->data[3], nullptr) << c.type;
    ASSERT_TRUE(start(c.videoFormat));
    EXPECT_TRUE(m_Renderer->isPixelFormatSupported(c.videoFormat, AV_PIX_FMT_VIDEOTOOLBOX));
    EXPECT_TRUE(m_Renderer->testRenderFrame(frame.get())) << c.type;
    const std::vector<uint32_t> shot = draw(frame.get());
    ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight) << c.type;
    FramePtr reference =
        render_support::convert(picture.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
    EXPECT_GT(render_support::psnr(shot, kWindowWidth, reference.get(), kPicture), 30.0) << c.type;
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + 10)], 0u) << c.type;
    m_Renderer.reset();
  }
}

TEST_F(MetalRendererTest, AVideoToolboxFrameThatCannotBeDrawnSaysWhy) {
  FramePtr picture = render_support::rampPicture(AV_PIX_FMT_YUV420P, kFrameWidth, kFrameHeight);
  CFDictionaryRef notMetal = render_support::createNotMetalAttributes();
  const std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
  ASSERT_NE(device, nullptr);
  constexpr OSType nv12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  const struct {
    OSType type;
    CFDictionaryRef attributes;
    size_t bufferLimit; // 0: the device's own
    const char* text;
    bool setUp; // a set-up step failed: the session is asked to start over, the frame is fine
  } cases[] = {
      {kCVPixelFormatType_32BGRA, nullptr, 0, "Unknown pixel format: 42475241", false},
      {nv12, notMetal, 0, "CVMetalTextureCacheCreateTextureFromImage() failed: -6684", false},
      {nv12, nullptr, 39, "Failed to create CSC parameters buffer", true},
      {nv12, nullptr, 127, "Failed to create video vertex buffer", true},
  };
  for (const auto& c : cases) {
    FramePtr frame = render_support::videoToolboxFrame(picture.get(), c.type, c.attributes);
    ASSERT_NE(frame->data[3], nullptr) << c.text;
    ASSERT_TRUE(start(VIDEO_FORMAT_H264));
    render_support::clearLog();
    SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
    device->macsim_setMaxBufferLength(c.bufferLimit);
    EXPECT_EQ(m_Renderer->testRenderFrame(frame.get()), c.setUp) << c.text;
    m_Renderer->renderFrame(frame.get());
    EXPECT_TRUE(logHas(c.text)) << c.text;
    EXPECT_EQ(m_Renderer->layer()->macsim_swaps(), 0u) << c.text;
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_RENDER_DEVICE_RESET, SDL_RENDER_DEVICE_RESET),
              c.setUp ? 1 : 0)
        << c.text;

    // Once buffers can be made again, the next frame sets up afresh and is drawn.
    device->macsim_setMaxBufferLength(0);
    m_Renderer->renderFrame(frame.get());
    EXPECT_EQ(m_Renderer->layer()->macsim_swaps(), c.setUp ? 1u : 0u) << c.text;
    m_Renderer.reset();
  }
  SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
  CFRelease(notMetal);
}

TEST_F(MetalRendererTest, StatusOverlaySitsAtTheBottomLeft) {
  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  Overlay::OverlayManager& overlays = m_Session.getOverlayManager();
  overlays.setOverlayRenderer(m_Renderer.get());
  overlays.setOverlayState(Overlay::OverlayStatus, true);
  overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{0, 0xFF, 0, 0xFF});
  overlays.updateOverlayText(Overlay::OverlayStatus, "MMMM");
  std::vector<uint32_t> shot = draw(frame.get());
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  int bottom = 0;
  int top = 0;
  for (int y = 0; y < kWindowHeight; y++) {
    for (int x = 0; x < kPicture.x; x++) {
      const uint32_t p = shot[static_cast<size_t>(y * kWindowWidth + x)];
      if (((p >> 8) & 0xFF) > 0xC0 && (p >> 16) < 0x40) {
        (y > kWindowHeight / 2 ? bottom : top)++;
      }
    }
  }
  EXPECT_GT(bottom, 20);
  EXPECT_EQ(top, 0);

  // Turned off, it is gone from the next frame.
  overlays.setOverlayState(Overlay::OverlayStatus, false);
  shot = draw(frame.get());
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  int green = 0;
  for (int y = kWindowHeight / 2; y < kWindowHeight; y++) {
    for (int x = 0; x < kPicture.x; x++) {
      green += ((shot[static_cast<size_t>(y * kWindowWidth + x)] >> 8) & 0xFF) > 0xC0;
    }
  }
  EXPECT_EQ(green, 0);
}

// The coach picture covers the window; what it paints shows where it was painted, over the
// picture and over the letterbox, and the rest of the frame is as without it.
TEST_F(MetalRendererTest, CoachOverlayShowsWhereItIsPainted) {
  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  Overlay::OverlayManager& overlays = m_Session.getOverlayManager();
  overlays.setOverlayRenderer(m_Renderer.get());
  const std::vector<uint32_t> plain = draw(frame.get());
  ASSERT_EQ(plain.size(), size_t(kWindowWidth) * kWindowHeight);

  // Two opaque red blocks: one in the letterbox at the left, one over the picture.
  const SDL_Rect blocks[] = {{10, 300, 20, 12}, {kPicture.x + 200, 40, 30, 16}};
  const auto inBlock = [&](int x, int y) {
    for (const SDL_Rect& b : blocks) {
      if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) {
        return true;
      }
    }
    return false;
  };
  SDL_Surface* coach = SDL_CreateRGBSurfaceWithFormat(0, kWindowWidth, kWindowHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(coach, nullptr);
  SDL_FillRect(coach, nullptr, 0);
  for (const SDL_Rect& b : blocks) {
    SDL_FillRect(coach, &b, 0xFFFF0000);
  }
  overlays.updateOverlaySurface(Overlay::OverlayCoach, coach);
  const std::vector<uint32_t> shot = draw(frame.get());
  ASSERT_EQ(shot.size(), plain.size());
  int red = 0;
  int changedOutside = 0;
  for (int y = 0; y < kWindowHeight; y++) {
    for (int x = 0; x < kWindowWidth; x++) {
      const uint32_t p = shot[static_cast<size_t>(y * kWindowWidth + x)] & 0xFFFFFF;
      if (inBlock(x, y)) {
        red += ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) < 0x10 && (p & 0xFF) < 0x10;
      } else {
        changedOutside += p != (plain[static_cast<size_t>(y * kWindowWidth + x)] & 0xFFFFFF);
      }
    }
  }
  EXPECT_EQ(red, 20 * 12 + 30 * 16);
  EXPECT_EQ(changedOutside, 0);

  // A picture with nothing painted leaves the frame as it was.
  SDL_Surface* clear = SDL_CreateRGBSurfaceWithFormat(0, kWindowWidth, kWindowHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(clear, nullptr);
  SDL_FillRect(clear, nullptr, 0);
  overlays.updateOverlaySurface(Overlay::OverlayCoach, clear);
  EXPECT_EQ(draw(frame.get()), plain);
}

TEST_F(MetalRendererTest, SetUpStopsWhereThisPlatformEnds) {
  setenv("VT_FORCE_METAL", "0", 1);
  EXPECT_FALSE(start(VIDEO_FORMAT_H264));
  unsetenv("VT_FORCE_METAL");
  EXPECT_EQ(m_Renderer->lastInitFailureReason(), IFFmpegRenderer::IFR_NO_DEVICE);
  EXPECT_TRUE(logHas("Avoiding Metal renderer due to VT_FORCE_METAL=0 override."));

  // Hardware decoding needs FFmpeg's VideoToolbox device, which this FFmpeg lacks.
  EXPECT_FALSE(start(VIDEO_FORMAT_H264, true));
  EXPECT_EQ(m_Renderer->lastInitFailureReason(), IFFmpegRenderer::IFR_NO_DEVICE);
  EXPECT_TRUE(logHas("av_hwdevice_ctx_create() failed for VT decoder: "));

  VTMetalRenderer renderer(false);
  EXPECT_EQ(renderer.getRendererType(), IFFmpegRenderer::RendererType::RT_VT_METAL);
  EXPECT_EQ(renderer.getDecoderCapabilities(), 0x44);
  EXPECT_EQ(renderer.getRendererAttributes(), IFFmpegRenderer::RA_HDR);
  EXPECT_EQ(renderer.getDecoderColorspace(), COLORSPACE_REC_601);
  EXPECT_EQ(renderer.getDecoderColorRange(), COLOR_RANGE_FULL);
  DECODER_PARAMETERS params{};
  params.window = static_cast<SDL_Window*>(m_Window);
  params.videoFormat = VIDEO_FORMAT_H264;
  params.testOnly = true;
  EXPECT_TRUE(renderer.initialize(&params));
  EXPECT_EQ(renderer.layer(), nullptr);
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  EXPECT_TRUE(renderer.prepareDecoderContext(context, nullptr));
  EXPECT_EQ(context->hw_device_ctx, nullptr);
  avcodec_free_context(&context);
  EXPECT_TRUE(logHas("Using Metal renderer with software decoding"));
}

TEST_F(MetalRendererTest, HdrChangeRebuildsTheSetUpOfAnUnchangedFormat) {
  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  frame->colorspace = AVCOL_SPC_BT709;
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  m_Renderer->renderFrame(frame.get());
  CFStringRef name = CGColorSpaceCopyName(m_Renderer->layer()->colorspace());
  EXPECT_EQ(name, kCGColorSpaceITUR_709);
  if (name != nullptr) {
    CFRelease(name);
  }
  EXPECT_EQ(m_Renderer->layer()->EDRMetadata(), nullptr);

  // Someone else's metadata on the layer stays while nothing about the frames changes...
  const auto foreign = CAEDRMetadata::HLGMetadata();
  m_Renderer->layer()->setEDRMetadata(foreign);
  m_Renderer->renderFrame(frame.get());
  EXPECT_EQ(m_Renderer->layer()->EDRMetadata(), foreign);
  // ...and a change of the host's HDR mode sets the layer up again on the next frame.
  m_Renderer->setHdrMode(false);
  m_Renderer->renderFrame(frame.get());
  EXPECT_EQ(m_Renderer->layer()->EDRMetadata(), nullptr);
}

TEST_F(MetalRendererTest, DrawnFramesReportTheirDisplayToTheLatencyTracker) {
  LatencyTracker& tracker = *LatencyTracker::instance();
  tracker.reset();
  // Opens an entry for a frame as the decoder does and closes its render as the pacer does,
  // around the renderer's draw when there is a renderer.
  const auto pass = [&](std::uint32_t rtp, AVFrame* frame) {
    FrameTimes times;
    times.captureLocalUs = QbGetMicroseconds() + 1;
    times.firstPacketUs = times.queuedUs = times.decodedUs = times.captureLocalUs;
    tracker.onDecoded(rtp, times);
    const std::uint64_t start = QbGetMicroseconds();
    if (frame != nullptr) {
      frame->pts = rtp;
      m_Renderer->renderFrame(frame);
    }
    tracker.onRendered(rtp, start, QbGetMicroseconds() + 2);
  };

  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  // With the renderer up, a render report alone leaves the frame waiting for its display.
  pass(100, nullptr);
  EXPECT_EQ(tracker.closeWindow().samples, 0u);

  // Every drawn frame closes, whether it reached the window or was never shown (time 0).
  for (std::uint32_t rtp = 1; rtp <= 3; rtp++) {
    pass(rtp, frame.get());
  }
  m_Renderer->layer()->macsim_setPresentedTimeHook([](const CAMetalDrawable&, double) { return 0.0; });
  pass(4, frame.get());
  EXPECT_EQ(tracker.closeWindow().samples, 4u);
  EXPECT_EQ(m_Renderer->layer()->macsim_swaps(), 4u);

  // Once it is gone the tracker no longer waits for display reports.
  m_Renderer.reset();
  pass(200, nullptr);
  EXPECT_EQ(tracker.closeWindow().samples, 1u);
}
