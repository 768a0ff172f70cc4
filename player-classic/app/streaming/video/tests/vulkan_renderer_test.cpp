// The Vulkan renderer on the software Vulkan driver, presenting into a real window of a private
// X server: the window is read back and compared with swscale's conversion of the source frame
// placed where the letterbox puts it.

#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/plvk.h"
#include "streamutils.h"

#include "render_support.h"
#include "x_session.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
using render_support::kWindowHeight;
using render_support::kWindowWidth;
using render_support::kPicture;

using render_support::FramePtr;

using render_support::captureLog;
using render_support::logHas;

class VulkanRendererTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("PLVK_ALLOW_SOFTWARE", "1", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_Window = SDL_CreateWindow("vulkan test", 0, 0, kWindowWidth, kWindowHeight,
                                SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
    render_support::clearLog();
    SDL_LogGetOutputFunction(&m_OldLog, &m_OldLogData);
    SDL_LogSetOutputFunction(captureLog, nullptr);
  }

  void TearDown() override {
    SDL_LogSetOutputFunction(m_OldLog, m_OldLogData);
    m_Session.getOverlayManager().setOverlayRenderer(nullptr);
    Session::s_ActiveSession = nullptr;
    m_Renderer.reset();
    if (m_Window != nullptr) {
      SDL_DestroyWindow(m_Window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("PLVK_ALLOW_SOFTWARE");
  }

  bool start(int videoFormat, int frameRate = 60, bool vsync = true,
             AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE) {
    m_Renderer = std::make_unique<PlVkRenderer>(type, nullptr);
    DECODER_PARAMETERS params{};
    params.window = m_Window;
    params.videoFormat = videoFormat;
    params.width = kFrameWidth;
    params.height = kFrameHeight;
    params.frameRate = frameRate;
    params.enableVsync = vsync;
    if (!m_Renderer->initialize(&params)) {
      return false;
    }
    m_Renderer->prepareToRender();
    return true;
  }

  // The pacer's cycle, a few times over: the server may show an older image for a moment.
  std::vector<uint32_t> draw(AVFrame* frame, int times = 3) {
    for (int i = 0; i < times; i++) {
      m_Renderer->waitToRender();
      m_Renderer->renderFrame(frame);
    }
    return render_support::screenshot(m_Window, kWindowWidth, kWindowHeight);
  }

  // Green (or red) text pixels in the left bar, split into the bottom and the top half.
  static std::pair<int, int> barText(const std::vector<uint32_t>& shot, int channelShift) {
    int bottom = 0;
    int top = 0;
    for (int y = 0; y < kWindowHeight; y++) {
      for (int x = 0; x < kPicture.x; x++) {
        const uint32_t p = shot[static_cast<size_t>(y * kWindowWidth + x)];
        const int wanted = int(p >> channelShift) & 0xFF;
        const int others = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF) - wanted;
        if (wanted > 0xC0 && others < 0x60) {
          (y > kWindowHeight / 2 ? bottom : top)++;
        }
      }
    }
    return {bottom, top};
  }

  tf::testsupport::x_session_t m_X{{.width = 1024, .height = 768, .window_manager = false}};
  SDL_Window* m_Window = nullptr;
  Session m_Session;
  std::unique_ptr<PlVkRenderer> m_Renderer;
  SDL_LogOutputFunction m_OldLog = nullptr;
  void* m_OldLogData = nullptr;
};

} // namespace

TEST_F(VulkanRendererTest, DrawsSoftwareFramesAsSwscaleDoes) {
  const render_support::SoftwareCases clips = render_support::softwareCases(kFrameWidth, kFrameHeight);
  ASSERT_FALSE(clips.cases.empty());
  for (const auto& c : clips.cases) {
    const char* name = av_get_pix_fmt_name(c.format);
    FramePtr frame = render_support::convert(c.source, c.format, kFrameWidth, kFrameHeight);
    ASSERT_TRUE(start(c.videoFormat)) << name;
    EXPECT_TRUE(m_Renderer->isPixelFormatSupported(c.videoFormat, c.format)) << name;
    EXPECT_TRUE(m_Renderer->testRenderFrame(frame.get())) << name;
    const std::vector<uint32_t> shot = draw(frame.get());
    ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight) << name;
    FramePtr reference =
        render_support::convert(frame.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
    // Without chroma to filter the picture is all but exact; shown as full range, the limited
    // frames' black and white would be grey and stay near 25 dB.
    const double bound = c.format == AV_PIX_FMT_YUV444P ? 40.0 : 24.0;
    EXPECT_GT(render_support::psnr(shot, kWindowWidth, reference.get(), kPicture), bound) << name;
    // The bars beside the picture stay black.
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + 10)], 0u) << name;
    EXPECT_EQ(shot[static_cast<size_t>(kWindowHeight / 2 * kWindowWidth + kWindowWidth - 10)], 0u)
        << name;
    if (c.format == AV_PIX_FMT_NV21) {
      // Read with the other chroma order the same bytes are far from what is shown.
      frame->format = AV_PIX_FMT_NV12;
      FramePtr swapped =
          render_support::convert(frame.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
      EXPECT_LT(render_support::psnr(shot, kWindowWidth, swapped.get(), kPicture), 20.0);
    }
    m_Renderer.reset();
  }
  EXPECT_TRUE(logHas("Vulkan rendering device chosen: "));
  // The software driver has no HDR output, so 10-bit streams took the second, SDR choice.
  EXPECT_TRUE(logHas("No suitable HDR-capable Vulkan devices found!"));
}

namespace {

// The engine's eight colour bars, 0xRRGGBB, left to right.
constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                               0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// The bars as a 4:2:0 frame written with the matrix and range its tags name, so the tags are
// all that tell how to show it.
FramePtr barsFrame(AVColorSpace matrix, AVColorRange range, AVColorPrimaries primaries,
                   AVColorTransferCharacteristic transfer) {
  FramePtr frame = render_support::makeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kFrameWidth;
  frame->height = kFrameHeight;
  av_frame_get_buffer(frame.get(), 0);
  const double kr = matrix == AVCOL_SPC_BT709 ? 0.2126 : 0.299;
  const double kb = matrix == AVCOL_SPC_BT709 ? 0.0722 : 0.114;
  const bool full = range == AVCOL_RANGE_JPEG;
  const auto level = [](double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  };
  for (int x = 0; x < kFrameWidth; x++) {
    const uint32_t rgb = kBars[x * 8 / kFrameWidth];
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb));
    const double cr = (r - y) / (2 * (1 - kr));
    const uint8_t yLevel = level(full ? y * 255 : 16 + y * 219);
    const uint8_t cbLevel = level(128 + cb * (full ? 255 : 224));
    const uint8_t crLevel = level(128 + cr * (full ? 255 : 224));
    for (int row = 0; row < kFrameHeight; row++) {
      frame->data[0][row * frame->linesize[0] + x] = yLevel;
      if (row % 2 == 0 && x % 2 == 0) {
        frame->data[1][row / 2 * frame->linesize[1] + x / 2] = cbLevel;
        frame->data[2][row / 2 * frame->linesize[2] + x / 2] = crLevel;
      }
    }
  }
  frame->colorspace = matrix;
  frame->color_range = range;
  frame->color_primaries = primaries;
  frame->color_trc = transfer;
  return frame;
}

} // namespace

// The host converts its desktop with the matrix and range it names and never touches the
// gamut, so whatever primaries an SDR stream is tagged with, its bars must come out as the
// desktop had them.
TEST_F(VulkanRendererTest, ColourBarsKeepTheirColoursWhateverTheStreamIsTagged) {
  const struct {
    const char* name;
    AVColorSpace matrix;
    AVColorRange range;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
  } cases[] = {
      // What the engine sends when asked for Rec. 601 in limited range.
      {"rec601_limited", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AVCOL_PRI_SMPTE170M,
       AVCOL_TRC_SMPTE170M},
      {"rec601_full", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, AVCOL_PRI_SMPTE170M,
       AVCOL_TRC_SMPTE170M},
      // What this renderer asks the host for.
      {"rec709_full", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709},
      {"rec709_limited", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709},
      // PAL primaries with the same matrix.
      {"bt470bg_limited", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, AVCOL_PRI_BT470BG,
       AVCOL_TRC_GAMMA28},
  };
  for (const auto& c : cases) {
    FramePtr frame = barsFrame(c.matrix, c.range, c.primaries, c.transfer);
    ASSERT_TRUE(start(VIDEO_FORMAT_H264)) << c.name;
    const std::vector<uint32_t> shot = draw(frame.get());
    ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight) << c.name;
    // The middle half of each bar, away from the chroma filtered across its edges.
    const int barWidth = kPicture.w / 8;
    for (int bar = 0; bar < 8; bar++) {
      int worst = 0;
      uint32_t worstPixel = 0;
      for (int y = 0; y < kPicture.h; y += 4) {
        for (int x = kPicture.x + bar * barWidth + barWidth / 4;
             x < kPicture.x + (bar + 1) * barWidth - barWidth / 4; x++) {
          const uint32_t got = shot[static_cast<size_t>(y * kWindowWidth + x)];
          for (int shift : {16, 8, 0}) {
            const int d = std::abs(int((got >> shift) & 0xFF) - int((kBars[bar] >> shift) & 0xFF));
            if (d > worst) {
              worst = d;
              worstPixel = got;
            }
          }
        }
      }
      char text[64];
      std::snprintf(text, sizeof(text), "%s bar %06x shown as %06x", c.name, kBars[bar],
                    worstPixel);
      EXPECT_LE(worst, 4) << text;
    }
    m_Renderer.reset();
  }
}

TEST_F(VulkanRendererTest, SoftwareDeviceNeedsTheVariable) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", "11"}) {
    if (value == nullptr) {
      unsetenv("PLVK_ALLOW_SOFTWARE");
    } else {
      setenv("PLVK_ALLOW_SOFTWARE", value, 1);
    }
    render_support::clearLog();
    EXPECT_FALSE(start(VIDEO_FORMAT_H264)) << (value ? value : "unset");
    EXPECT_TRUE(logHas("is a (probably slow) software renderer. Set PLVK_ALLOW_SOFTWARE=1 to "
                       "allow using this device."));
    EXPECT_TRUE(logHas("No suitable Vulkan devices found!"));
    m_Renderer.reset();
  }
}

TEST_F(VulkanRendererTest, RolesWithoutTheirDeviceStopAtTheirStep) {
  // This FFmpeg decodes nothing on Vulkan, so the driver offers no decode extension.
  EXPECT_FALSE(start(VIDEO_FORMAT_H265, 60, true, AV_HWDEVICE_TYPE_VULKAN));
  EXPECT_TRUE(logHas("does not support VK_KHR_video_decode_h265"));
  EXPECT_TRUE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H265, AV_PIX_FMT_VULKAN));
  EXPECT_FALSE(m_Renderer->isPixelFormatSupported(VIDEO_FORMAT_H265, AV_PIX_FMT_YUV420P));
  m_Renderer.reset();
  // There is no VideoToolbox device to decode on.
  EXPECT_FALSE(start(VIDEO_FORMAT_H264, 60, true, AV_HWDEVICE_TYPE_VIDEOTOOLBOX));
  EXPECT_TRUE(logHas("av_hwdevice_ctx_create() failed: "));
}

TEST_F(VulkanRendererTest, FixedAnswersAndPixelFormats) {
  PlVkRenderer renderer(AV_HWDEVICE_TYPE_NONE, nullptr);
  EXPECT_EQ(renderer.getRendererType(), IFFmpegRenderer::RendererType::RT_VULKAN);
  EXPECT_EQ(renderer.getDecoderCapabilities(), 0x44);
  EXPECT_EQ(renderer.getRendererAttributes(), IFFmpegRenderer::RA_HDR);
  EXPECT_EQ(renderer.getDecoderColorspace(), COLORSPACE_REC_709);
  EXPECT_EQ(renderer.getDecoderColorRange(), COLOR_RANGE_FULL);
  EXPECT_EQ(renderer.getPreferredPixelFormat(VIDEO_FORMAT_H264), AV_PIX_FMT_VULKAN);
  const struct {
    int videoFormat;
    std::vector<AVPixelFormat> accepted;
    std::vector<AVPixelFormat> refused;
  } table[] = {
      {VIDEO_FORMAT_H264,
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NV21},
       {AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV444P}},
      {VIDEO_FORMAT_AV1_MAIN10, {AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE}, {AV_PIX_FMT_NV12}},
      {VIDEO_FORMAT_H265_REXT8_444,
       {AV_PIX_FMT_NV24, AV_PIX_FMT_NV42, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P},
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P10LE}},
      {VIDEO_FORMAT_H265_REXT10_444, {AV_PIX_FMT_P410LE, AV_PIX_FMT_YUV444P10LE},
       {AV_PIX_FMT_YUV444P, AV_PIX_FMT_P010LE}},
  };
  for (const auto& row : table) {
    EXPECT_TRUE(renderer.isPixelFormatSupported(row.videoFormat, AV_PIX_FMT_VULKAN));
    for (AVPixelFormat f : row.accepted) {
      EXPECT_TRUE(renderer.isPixelFormatSupported(row.videoFormat, f))
          << row.videoFormat << " " << av_get_pix_fmt_name(f);
    }
    for (AVPixelFormat f : row.refused) {
      EXPECT_FALSE(renderer.isPixelFormatSupported(row.videoFormat, f))
          << row.videoFormat << " " << av_get_pix_fmt_name(f);
    }
  }
  WINDOW_STATE_CHANGE_INFO info{m_Window, WINDOW_STATE_CHANGE_SIZE | WINDOW_STATE_CHANGE_DISPLAY, 0,
                                0, 0};
  EXPECT_TRUE(renderer.notifyWindowChanged(&info));
  info.stateChangeFlags = 0x4;
  EXPECT_FALSE(renderer.notifyWindowChanged(&info));
}

TEST(VulkanRendererDevices, DeviceZeroThenIntegratedThenDiscreteThenTheRest) {
  constexpr auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  constexpr auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  constexpr auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  constexpr auto virt = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  const struct {
    std::vector<VkPhysicalDeviceType> types;
    std::vector<size_t> order;
  } cases[] = {
      {{}, {}},
      {{cpu}, {0}},
      {{cpu, discrete, integrated, virt, integrated}, {0, 2, 4, 1, 3}},
      {{integrated, discrete, integrated}, {0, 2, 1}},
      {{discrete, cpu, discrete}, {0, 2, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlVkRenderer::deviceTryOrder(c.types), c.order) << c.types.size();
  }
}

TEST(VulkanRendererColour, BT709FramesAskTheSwapchainForSrgb) {
  EXPECT_EQ(PlVkRenderer::swapchainHintFor(&pl_color_space_bt709), &pl_color_space_srgb);
  pl_color_space hdr10 = {};
  hdr10.primaries = PL_COLOR_PRIM_BT_2020;
  hdr10.transfer = PL_COLOR_TRC_PQ;
  EXPECT_EQ(PlVkRenderer::swapchainHintFor(&hdr10), &hdr10);
  // Same primaries with another transfer is not BT.709 video.
  pl_color_space linear = pl_color_space_bt709;
  linear.transfer = PL_COLOR_TRC_LINEAR;
  EXPECT_EQ(PlVkRenderer::swapchainHintFor(&linear), &linear);
}

TEST(VulkanRendererColour, OnlyWideGamutOrHdrIsGamutMapped) {
  pl_color_space srgb = pl_color_space_srgb;
  pl_color_space rec601 = pl_color_space_bt709;
  rec601.primaries = PL_COLOR_PRIM_BT_601_525;
  pl_color_space pal = rec601;
  pal.primaries = PL_COLOR_PRIM_BT_601_625;
  pl_color_space untagged = {};
  pl_color_space sdr2020 = pl_color_space_bt709;
  sdr2020.primaries = PL_COLOR_PRIM_BT_2020;
  pl_color_space hdr10 = {};
  hdr10.primaries = PL_COLOR_PRIM_BT_2020;
  hdr10.transfer = PL_COLOR_TRC_PQ;
  pl_color_space p3 = pl_color_space_srgb;
  p3.primaries = PL_COLOR_PRIM_DISPLAY_P3;
  pl_color_space hdrOutput = hdr10;
  hdrOutput.primaries = PL_COLOR_PRIM_BT_709;
  const struct {
    const char* name;
    const pl_color_space* frame;
    const pl_color_space* target;
    pl_color_primaries drawnAs;
  } cases[] = {
      {"rec601 on srgb", &rec601, &srgb, PL_COLOR_PRIM_BT_709},
      {"pal on srgb", &pal, &srgb, PL_COLOR_PRIM_BT_709},
      {"bt709 on srgb", &pl_color_space_bt709, &srgb, PL_COLOR_PRIM_BT_709},
      {"untagged on srgb", &untagged, &srgb, PL_COLOR_PRIM_UNKNOWN},
      {"sdr bt2020 on srgb", &sdr2020, &srgb, PL_COLOR_PRIM_BT_2020},
      {"hdr10 on srgb", &hdr10, &srgb, PL_COLOR_PRIM_BT_2020},
      {"rec601 on p3", &rec601, &p3, PL_COLOR_PRIM_BT_601_525},
      {"rec601 on hdr", &rec601, &hdrOutput, PL_COLOR_PRIM_BT_601_525},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlVkRenderer::framePrimariesOn(c.frame, c.target), c.drawnAs) << c.name;
  }
}

TEST_F(VulkanRendererTest, MaskingMessagesStayOutOfTheLog) {
  PlVkRenderer::logCallback(nullptr, PL_LOG_WARN, "Masking `shaderStorageImageReadWithoutFormat`");
  PlVkRenderer::logCallback(nullptr, PL_LOG_WARN, "Unmasking is fine");
  PlVkRenderer::logCallback(nullptr, PL_LOG_ERR, "Masking `x` as an error is kept");
  EXPECT_FALSE(logHas("shaderStorageImageReadWithoutFormat"));
  EXPECT_TRUE(logHas("libplacebo: Unmasking is fine"));
  EXPECT_TRUE(logHas("libplacebo: Masking `x` as an error is kept"));
}

TEST_F(VulkanRendererTest, PresentModeAndSwapchainDepth) {
  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_SMPTE170M;
  ASSERT_TRUE(start(VIDEO_FORMAT_H264, 60, true));
  EXPECT_EQ(m_Renderer->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
  draw(frame.get(), 4);
  // Renders on time never deepen the swap chain.
  EXPECT_EQ(m_Renderer->swapchainDepth(), 1);
  EXPECT_FALSE(logHas("Switching to triple-buffered swapchain"));
  m_Renderer.reset();

  // At one frame a second the late-render count (zero) already equals half the frame rate.
  ASSERT_TRUE(start(VIDEO_FORMAT_H264, 1, false));
  EXPECT_NE(m_Renderer->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_TRUE(logHas("Using Immediate present mode with V-Sync disabled") ||
              logHas("Immediate present mode is not supported by the Vulkan driver."));
  EXPECT_EQ(m_Renderer->swapchainDepth(), 1);
  const std::vector<uint32_t> shot = draw(frame.get(), 2);
  EXPECT_EQ(m_Renderer->swapchainDepth(), 2);
  EXPECT_TRUE(logHas("Switching to triple-buffered swapchain after delayed presentations"));
  // The new swap chain still shows the picture.
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  FramePtr reference = render_support::convert(frame.get(), AV_PIX_FMT_RGB24, kPicture.w, kPicture.h);
  EXPECT_GT(render_support::psnr(shot, kWindowWidth, reference.get(), kPicture), 24.0);
}

TEST_F(VulkanRendererTest, OverlaysAreReplacedAndRemovedBetweenFrames) {
  FramePtr frame = render_support::decodeClip("yuv420p", kFrameWidth, kFrameHeight);
  ASSERT_TRUE(start(VIDEO_FORMAT_H264));
  Overlay::OverlayManager& overlays = m_Session.getOverlayManager();
  overlays.setOverlayRenderer(m_Renderer.get());
  overlays.setOverlayState(Overlay::OverlayStatus, true);
  overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{0, 0xFF, 0, 0xFF});
  overlays.updateOverlayText(Overlay::OverlayStatus, "MMMM");

  std::vector<uint32_t> shot = draw(frame.get());
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  auto [greenBottom, greenTop] = barText(shot, 8);
  EXPECT_GT(greenBottom, 20);
  EXPECT_EQ(greenTop, 0);

  overlays.setOverlayState(Overlay::OverlayStatus, false);
  shot = draw(frame.get());
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  EXPECT_EQ(barText(shot, 8).first, 0);

  overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{0xFF, 0, 0, 0xFF});
  overlays.updateOverlayText(Overlay::OverlayStatus, "WWWW");
  overlays.setOverlayState(Overlay::OverlayStatus, true);
  shot = draw(frame.get());
  ASSERT_EQ(shot.size(), size_t(kWindowWidth) * kWindowHeight);
  EXPECT_EQ(barText(shot, 8).first, 0);
  EXPECT_GT(barText(shot, 16).first, 20);
}
