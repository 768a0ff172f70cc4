// The SDL renderer on a real window of a private X server: frames decoded with libavcodec
// from clips that the ffmpeg program makes are drawn, the window is read back from the X
// server and compared with the source frame placed where the letterbox puts it.

#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/sdlvid.h"
#include "streamutils.h"

#include "render_support.h"
#include "x_session.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using render_support::kFrameHeight;
using render_support::kFrameWidth;
using render_support::kWindowHeight;
using render_support::kWindowWidth;

using render_support::FramePtr;
using render_support::convert;

FramePtr decodeClip(const char* pixelFormat) {
  return render_support::decodeClip(pixelFormat, kFrameWidth, kFrameHeight);
}

std::vector<uint32_t> screenshot(SDL_Window* window) {
  return render_support::screenshot(window, kWindowWidth, kWindowHeight);
}

double psnr(const std::vector<uint32_t>& shot, const AVFrame* reference, const SDL_Rect& where) {
  return render_support::psnr(shot, kWindowWidth, reference, where);
}

class SdlRendererTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_Window = SDL_CreateWindow("render test", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_SHOWN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
  }

  void TearDown() override {
    Session::s_ActiveSession = nullptr;
    m_Renderer.reset();
    if (m_Window != nullptr) {
      SDL_DestroyWindow(m_Window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool start(int videoFormat) {
    m_Renderer = std::make_unique<SdlRenderer>();
    DECODER_PARAMETERS params{};
    params.window = m_Window;
    params.videoFormat = videoFormat;
    params.width = kFrameWidth;
    params.height = kFrameHeight;
    params.frameRate = 60;
    if (!m_Renderer->initialize(&params)) {
      return false;
    }
    m_Renderer->prepareToRender();
    return true;
  }

  // Draws the frame a few times (the server may show an older buffer for a moment) and
  // compares the letterboxed picture with the source.
  std::vector<uint32_t> expectDrawn(AVFrame* frame) {
    SDL_Rect src{0, 0, frame->width, frame->height};
    SDL_Rect dst{0, 0, kWindowWidth, kWindowHeight};
    StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
    EXPECT_EQ(dst.x, 80);
    EXPECT_EQ(dst.w, 480);
    EXPECT_TRUE(m_Renderer->testRenderFrame(frame));
    for (int i = 0; i < 3; i++) {
      m_Renderer->renderFrame(frame);
    }
    const std::vector<uint32_t> shot = screenshot(m_Window);
    EXPECT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
    if (shot.size() != size_t(kWindowWidth) * kWindowHeight) {
      return shot;
    }
    FramePtr reference = convert(frame, AV_PIX_FMT_RGB24, dst.w, dst.h);
    // GL's chroma filtering differs from swscale's at the pattern's sharp colour edges.
    EXPECT_GT(psnr(shot, reference.get(), dst), 24.0)
        << av_get_pix_fmt_name(AVPixelFormat(frame->format));
    // The bars beside the picture stay black.
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + 10)], 0u);
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + kWindowWidth - 10)], 0u);
    return shot;
  }

  tf::testsupport::x_session_t m_X{{.width = 1024, .height = 768, .window_manager = false}};
  SDL_Window* m_Window = nullptr;
  Session m_Session;
  std::unique_ptr<SdlRenderer> m_Renderer;
};

} // namespace

TEST_F(SdlRendererTest, DrawsEveryFourTwoZeroLayout) {
  FramePtr decoded = decodeClip("yuv420p");
  ASSERT_EQ(decoded->format, AV_PIX_FMT_YUV420P);
  decoded->color_range = AVCOL_RANGE_MPEG;
  decoded->colorspace = AVCOL_SPC_SMPTE170M;
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  EXPECT_FALSE(m_Renderer->isRenderThreadSupported());
  EXPECT_TRUE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H264, AV_PIX_FMT_NV21));
  EXPECT_FALSE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H264, AV_PIX_FMT_YUV444P));

  expectDrawn(decoded.get());
  // NV21 swaps the chroma bytes; drawn the wrong way round it would fail the comparison.
  for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_NV21}) {
    FramePtr frame = convert(decoded.get(), format, kFrameWidth, kFrameHeight);
    const std::vector<uint32_t> shot = expectDrawn(frame.get());
    ASSERT_FALSE(shot.empty());
    // The same bytes read with the other chroma order are far from what is shown.
    frame->format = format == AV_PIX_FMT_NV12 ? AV_PIX_FMT_NV21 : AV_PIX_FMT_NV12;
    FramePtr swapped = convert(frame.get(), AV_PIX_FMT_RGB24, 480, 360);
    EXPECT_LT(psnr(shot, swapped.get(), SDL_Rect{80, 0, 480, 360}), 20.0);
  }
}

TEST_F(SdlRendererTest, FourFourFourIsConvertedOnTheCpu) {
  FramePtr decoded = decodeClip("yuv444p");
  ASSERT_EQ(decoded->format, AV_PIX_FMT_YUV444P);
  decoded->color_range = AVCOL_RANGE_MPEG;
  decoded->colorspace = AVCOL_SPC_SMPTE170M;
  ASSERT_TRUE(start(VIDEO_FORMAT_H264_HIGH8_444));
  EXPECT_TRUE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H264_HIGH8_444, AV_PIX_FMT_YUV444P));
  EXPECT_FALSE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H264_HIGH8_444, AV_PIX_FMT_YUV420P));
  expectDrawn(decoded.get());
}

TEST_F(SdlRendererTest, TenBitStreamsAreRefused) {
  SdlRenderer renderer;
  DECODER_PARAMETERS params{};
  params.window = m_Window;
  params.videoFormat = VIDEO_FORMAT_H265_MAIN10;
  EXPECT_FALSE(renderer.initialize(&params));
  params.videoFormat = VIDEO_FORMAT_H265;
  params.testOnly = true;
  EXPECT_TRUE(renderer.initialize(&params));
  WINDOW_STATE_CHANGE_INFO info{m_Window, WINDOW_STATE_CHANGE_SIZE | WINDOW_STATE_CHANGE_DISPLAY, 0,
                                0, 0};
  EXPECT_TRUE(renderer.notifyWindowChanged(&info));
  info.stateChangeFlags = 0x4;
  EXPECT_FALSE(renderer.notifyWindowChanged(&info));
}

TEST_F(SdlRendererTest, StatusOverlaySitsAtTheBottomLeftOfTheOutput) {
  FramePtr decoded = decodeClip("yuv420p");
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  Overlay::OverlayManager& overlays = m_Session.getOverlayManager();
  overlays.setOverlayRenderer(m_Renderer.get());
  overlays.setOverlayState(Overlay::OverlayStatus, true);
  overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{0, 0xFF, 0, 0xFF});
  overlays.updateOverlayText(Overlay::OverlayStatus, "MMMM");

  for (int i = 0; i < 3; i++) {
    m_Renderer->renderFrame(decoded.get());
  }
  const std::vector<uint32_t> shot = screenshot(m_Window);
  ASSERT_FALSE(shot.empty());
  // Green text inside the left black bar, near the bottom, and none at the top of the bar.
  int greenBottom = 0;
  int greenTop = 0;
  for (int y = 0; y < kWindowHeight; y++) {
    for (int x = 0; x < 80; x++) {
      const uint32_t p = shot[static_cast<size_t>(y * kWindowWidth + x)];
      if (((p >> 8) & 0xFF) > 0xC0 && (p >> 16) < 0x40) {
        (y > kWindowHeight / 2 ? greenBottom : greenTop)++;
      }
    }
  }
  EXPECT_GT(greenBottom, 20);
  EXPECT_EQ(greenTop, 0);
  overlays.setOverlayRenderer(nullptr);
}

TEST_F(SdlRendererTest, UnchangedFormatKeepsTheTextureAndConversionMode) {
  FramePtr decoded = decodeClip("yuv420p");
  ASSERT_EQ(decoded->format, AV_PIX_FMT_YUV420P);
  decoded->colorspace = AVCOL_SPC_BT709;
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  m_Renderer->renderFrame(decoded.get());
  EXPECT_EQ(SDL_GetYUVConversionMode(), SDL_YUV_CONVERSION_BT709);
  // Someone else changes the global mode; a frame of the same format does not set it again.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  m_Renderer->renderFrame(decoded.get());
  EXPECT_EQ(SDL_GetYUVConversionMode(), SDL_YUV_CONVERSION_BT601);
  // A new colour matrix is a new format.
  decoded->colorspace = AVCOL_SPC_SMPTE170M;
  decoded->color_range = AVCOL_RANGE_JPEG;
  m_Renderer->renderFrame(decoded.get());
  EXPECT_EQ(SDL_GetYUVConversionMode(), SDL_YUV_CONVERSION_JPEG);
}
