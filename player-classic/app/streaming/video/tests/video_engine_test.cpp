// End to end: our engine on loopback streams its built-in colour bars to a connection opened
// with the protocol library; the FFmpeg decoder pulls the units on its own thread, decodes
// them (H.264 with its SPS rewritten) and shows them through the renderer its search picks, in
// a window of a private X server whose pixels are then compared with the bars.

#include "connection_fixture.h"
#include "engine_driver.h"
#include "playerlauncher.h"
#include "playeroptions.h"
#include "playerstats.h"

#include "streaming/session.h"
#include "streaming/video/ffmpegdecoder.h"
#include "streaming/video/pacer.h"
#include "streaming/video/presentpolicy.h"
#include "streamingpreferences.h"

#include "x_session.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <gtest/gtest.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::mutex g_LogLock;
std::vector<std::string> g_Log;

void captureLog(void*, int, SDL_LogPriority, const char* message) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.emplace_back(message);
}

// The decoder's own lines (FFmpeg's debug chatter left out), for failure messages.
std::string decoderLog() {
  std::lock_guard<std::mutex> lock(g_LogLock);
  std::string out;
  for (const std::string& line : g_Log) {
    if (line.rfind("[", 0) != 0) {
      out += line + "\n";
    }
  }
  return out;
}

bool logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  for (const std::string& line : g_Log) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// What the session's video callbacks do for this test: the decoder is created when the
// library sets the video stream up, on the thread that starts the connection.
SDL_Window* g_Window = nullptr;
std::unique_ptr<FFmpegVideoDecoder> g_Decoder;

double g_SetupSeconds = 0;

int onSetup(int videoFormat, int width, int height, int fps, void*, int) {
  const auto start = std::chrono::steady_clock::now();
  DECODER_PARAMETERS params{};
  params.window = g_Window;
  params.vds = StreamingPreferences::VDS_AUTO;
  params.rendererSelection = StreamingPreferences::RS_AUTO;
  params.videoFormat = videoFormat;
  params.width = width;
  params.height = height;
  params.frameRate = fps;
  g_Decoder = std::make_unique<FFmpegVideoDecoder>(false);
  const bool ok = g_Decoder->initialize(&params);
  g_SetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? 0 : -1;
}

// The capability word of a test-only decoder for the format, as the session asks before the
// connection starts.
int probeCapabilities(int videoFormat) {
  DECODER_PARAMETERS params{};
  params.window = g_Window;
  params.videoFormat = videoFormat;
  params.width = kWidth;
  params.height = kHeight;
  params.frameRate = 30;
  params.testOnly = true;
  FFmpegVideoDecoder probe(true);
  return probe.initialize(&params) ? probe.getDecoderCapabilities() : -1;
}

std::vector<uint32_t> screenshot(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_GetWindowWMInfo(window, &info);
  Display* display = info.info.x11.display;
  XSync(display, False);
  XImage* image = XGetImage(display, info.info.x11.window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  if (image == nullptr) {
    return pixels;
  }
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return pixels;
}

// PSNR of the window against the engine's eight colour bars where they are steady: the top
// two thirds, away from the edges between bars (the sweeping grey bar is under 2 % of the
// width, so it costs a little and no more).
double barPsnr(const std::vector<uint32_t>& shot) {
  static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  double sum = 0;
  long count = 0;
  const int edge = kWidth / 100 + 4;
  for (int y = 0; y < kHeight * 2 / 3; y += 2) {
    for (int x = 0; x < kWidth; x++) {
      const int band = x * 8 / kWidth;
      if (x - band * kWidth / 8 < edge || (band + 1) * kWidth / 8 - x <= edge) {
        continue;
      }
      const uint32_t got = shot[static_cast<size_t>(y) * kWidth + x];
      for (int shift : {16, 8, 0}) {
        const double d = static_cast<double>((got >> shift) & 0xFF) - ((bars[band] >> shift) & 0xFF);
        sum += d * d;
        count++;
      }
    }
  }
  const double mse = sum / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Route {
  const char* name;
  int format;
  // With the software Vulkan device allowed the search picks the Vulkan renderer; with it
  // refused and the Metal renderer turned away, the SDL renderer.
  bool vulkan;
  // The renderer the search picks for a user, with no renderer chosen by the test.
  bool users_own = false;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class VideoEngineTest : public testing::TestWithParam<Route> {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The SDL route draws with SDL's own software renderer: a GL context of the software GL
    // driver takes about a second under the sanitizers. The Vulkan route makes no SDL renderer.
    if (!GetParam().vulkan && !GetParam().users_own) {
      setenv("SDL_RENDER_DRIVER", "software", 1);
    }
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    g_Window = SDL_CreateWindow("stream", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
    ASSERT_NE(g_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
    PresentPolicy::setMode(PresentModeBalanced);
    g_Log.clear();
    SDL_LogSetOutputFunction(captureLog, nullptr);
    // The search raises FFmpeg to debug logging; printed under the sanitizers it slows the
    // set-up, which runs inside the connection's start, past the host's first-ping deadline.
    av_log_set_callback([](void*, int, const char*, va_list) {});
    conn_test::recorder_t::get().reset();
  }

  void TearDown() override {
    QbStopConnection();
    g_Decoder.reset();
    SDL_LogSetOutputFunction(nullptr, nullptr);
    av_log_set_callback(av_log_default_callback);
    Session::s_ActiveSession = nullptr;
    if (g_Window != nullptr) {
      SDL_DestroyWindow(g_Window);
      g_Window = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("PLVK_ALLOW_SOFTWARE");
    unsetenv("VT_FORCE_METAL");
  }

  // Our engine streams `format` to the library, which sets up this test's decoder.
  void startStream(engine_test::driver_t& d, int format, int capabilities)
  {
    d.host.add_option("encoder=software");
    if ((format & VIDEO_FORMAT_MASK_H265) != 0) {
      d.host.add_option("hevc_mode=2");
    }
    engine_test::launch_t launch;
    launch.videoFormats = format;
    ASSERT_TRUE(d.launch(launch));
    VIDEO_CALLBACKS video;
    QbInitializeVideoCallbacks(&video);
    video.setup = onSetup;
    video.submitDecodeUnit = nullptr;
    video.capabilities = capabilities;
    ASSERT_EQ(d.start(&video), 0) << d.host.output();
    ASSERT_NE(g_Decoder, nullptr);
  }

  tf::testsupport::x_session_t m_X{{.width = kWidth, .height = kHeight, .window_manager = false}};
  Session m_Session;
};

TEST_P(VideoEngineTest, StreamIsDecodedAndShown) {
  const Route route = GetParam();
  const bool hevc = (route.format & VIDEO_FORMAT_MASK_H265) != 0;
  if (route.vulkan) {
    // No decoder is named: the plain search, hardware decoders that fail to open here
    // first, must still reach the Vulkan renderer with the software decoder.
    setenv("PLVK_ALLOW_SOFTWARE", "1", 1);
  } else {
    unsetenv("PLVK_ALLOW_SOFTWARE");
    setenv("VT_FORCE_METAL", "0", 1);
  }

  const int capabilities = probeCapabilities(route.format);
  ASSERT_NE(capabilities, -1);
  ASSERT_NE(capabilities & CAPABILITY_PULL_RENDERER, 0);

  engine_test::driver_t d{TF_ENGINE_PATH};
  startStream(d, route.format, capabilities);
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_TRUE(logged(route.vulkan ? "Renderer 'Vulkan (libplacebo)' chosen" : "Renderer 'SDL' chosen"))
      << decoderLog();
  EXPECT_EQ(logged("Using H.264 SPS fixup"), !hevc);

  // The session's event loop: user event 0 renders on this thread.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint32_t rendered = 0;
  // The count is read after every event: a stream that keeps the queue busy leaves no quiet
  // moment to read it in.
  while (std::chrono::steady_clock::now() < end && rendered < 60) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 50) && event.type == SDL_USEREVENT && event.user.code == 0) {
      g_Decoder->renderFrameOnMainThread();
    }
    rendered = g_Decoder->globalStats().renderedFrames + g_Decoder->activeStats().renderedFrames;
  }
  ASSERT_GE(rendered, 60u) << "set-up took " << g_SetupSeconds << " s\n" << decoderLog() << d.host.output();
  // The stream is tagged Rec. 601; both renderers show its bars as the engine's desktop has them.
  const double barsPsnr = barPsnr(screenshot(g_Window));
  std::printf("bars PSNR through %s: %.2f dB\n", route.name, barsPsnr);
  EXPECT_GT(barsPsnr, 20.0);
  EXPECT_FALSE(logged("avcodec_send_packet() failed"));
  EXPECT_FALSE(logged("avcodec_receive_frame() failed"));
}

INSTANTIATE_TEST_SUITE_P(formats, VideoEngineTest,
                         testing::Values(Route{"h264_vulkan", VIDEO_FORMAT_H264, true},
                                         Route{"hevc_vulkan", VIDEO_FORMAT_H265, true},
                                         Route{"h264_sdl", VIDEO_FORMAT_H264, false},
                                         Route{"hevc_sdl", VIDEO_FORMAT_H265, false}),
                         [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The statistics overlay of a stream whose host clock the library has measured: the latency
// lines count the clock as synced and tell how closely. With a launcher planning the stream
// and the engine's budget message folded in, the plan line follows with the host's path and
// what limits the stream.
class OverlayEngineTest : public VideoEngineTest {};

PlayerLauncher* g_Planner = nullptr;

TEST_P(OverlayEngineTest, TheStatisticsOverlayShowsTheHostClockSyncedAndThePlan) {
  m_Session.getOverlayManager().setOverlayState(Overlay::OverlayStats, true);
  const int capabilities = probeCapabilities(GetParam().format);
  ASSERT_NE(capabilities, -1);

  // Asked for 30 frames a second on a 60 Hz screen: the player's own cap holds the plan.
  PlayerOptions options;
  options.command = PlayerOptions::CommandStream;
  options.host = QStringLiteral("127.0.0.1");
  options.name = options.host;
  options.fps = 30;
  PlayerLauncher launcher(options, QSslCertificate(), nullptr);
  launcher.planLaunchLocked(60, QSize(kWidth, kHeight), QSize(-1, -1));
  g_Planner = &launcher;
  PlayerStatus::setStatsWindowHook([](const VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t bytes, int format) {
    g_Planner->onStatsWindow(stats, nowUs, bytes, format);
  });
  struct Unhook {
    ~Unhook() {
      PlayerStatus::setStatsWindowHook(nullptr);
      PlayerStatus::clearBudget();
      g_Planner = nullptr;
    }
  } unhook;

  engine_test::driver_t d{TF_ENGINE_PATH};
  startStream(d, GetParam().format, capabilities);
  if (HasFatalFailure()) {
    return;
  }

  // Frames flow until the clock and the budget are known and two statistics windows closed
  // after that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::int64_t offsetUs = 0;
  std::int32_t uncertaintyUs = 0;
  uint32_t readyAt = 0;
  uint32_t rendered = 0;
  while (std::chrono::steady_clock::now() < end && (readyAt == 0 || rendered < readyAt + 90)) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 50) && event.type == SDL_USEREVENT && event.user.code == 0) {
      g_Decoder->renderFrameOnMainThread();
    }
    rendered = g_Decoder->globalStats().renderedFrames + g_Decoder->activeStats().renderedFrames;
    TF_BUDGET budget{};
    TF_HOST_TIMING timing{};
    if (readyAt == 0 && QbGetTallowfenClockOffset(&offsetUs, &uncertaintyUs) && QbGetTallowfenBudget(&budget) &&
        QbGetTallowfenHostTiming(&timing) && timing.frames > 0) {
      readyAt = rendered + 1;
    }
  }
  ASSERT_NE(readyAt, 0u) << decoderLog() << d.host.output();
  QbStopConnection();
  g_Decoder.reset();
  const std::string text = m_Session.getOverlayManager().getOverlayText(Overlay::OverlayStats);
  EXPECT_NE(text.find("Capture to present: "), std::string::npos) << text;
  EXPECT_EQ(text.find("clock not synced"), std::string::npos) << text;
  EXPECT_NE(text.find("Host clock sync: +/-"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nHost: capture to encode [0-9]+\\.[0-9], encode [0-9]+\\.[0-9] "
                                                 "\\(max [0-9]+\\.[0-9]\\), packetize [0-9]+\\.[0-9], send "
                                                 "[0-9]+\\.[0-9] ms\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nBudget \\(balanced from host, lan\\): target 1280x720@60 [0-9]+\\.[0-9] "
                                                 "Mbps, now 1280x720@[0-9]+ [0-9]+\\.[0-9] Mbps, limited by own cap\n$")))
      << text;
}

INSTANTIATE_TEST_SUITE_P(overlay, OverlayEngineTest, testing::Values(Route{"h264", VIDEO_FORMAT_H264, false, true}),
                         [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

} // namespace
