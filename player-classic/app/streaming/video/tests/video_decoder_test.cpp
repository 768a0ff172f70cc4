// The FFmpeg decoder's set-up and choice on a window of a private X server: the built-in test
// frames checked with ffprobe and decoded, the capability word, renderer failure memory and a
// running set-up with its pacer and "FFDecoder" thread.

#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/ffmpegdecoder.h"
#include "streaming/video/pacer.h"
#include "streaming/video/testframes.h"
#include "streamingpreferences.h"

#include "x_session.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Collects SDL's log lines for the duration of a test.
class LogCapture {
public:
  LogCapture() {
    SDL_LogGetOutputFunction(&m_Previous, &m_PreviousData);
    SDL_LogSetOutputFunction(&LogCapture::output, this);
  }
  ~LogCapture() { SDL_LogSetOutputFunction(m_Previous, m_PreviousData); }
  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const std::string& line : m_Lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_Lock);
    int n = 0;
    for (const std::string& line : m_Lines) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

private:
  static void output(void* self, int, SDL_LogPriority, const char* message) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->m_Lock);
    capture->m_Lines.emplace_back(message);
  }
  SDL_LogOutputFunction m_Previous = nullptr;
  void* m_PreviousData = nullptr;
  std::mutex m_Lock;
  std::vector<std::string> m_Lines;
};

std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  pclose(pipe);
  return output;
}

// The frame decodes to one 1280x720 picture with the first software decoder FFmpeg has for
// its codec.
bool decodesWithLibavcodec(const TestFrame& testFrame) {
  const AVCodecID id = (testFrame.videoFormat & VIDEO_FORMAT_MASK_H264)   ? AV_CODEC_ID_H264
                       : (testFrame.videoFormat & VIDEO_FORMAT_MASK_H265) ? AV_CODEC_ID_HEVC
                                                                          : AV_CODEC_ID_AV1;
  const AVCodec* codec = id == AV_CODEC_ID_AV1 ? avcodec_find_decoder_by_name("libdav1d") : avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  std::vector<uint8_t> padded(testFrame.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::copy(testFrame.data, testFrame.data + testFrame.size, padded.begin());
  AVPacket* pkt = av_packet_alloc();
  pkt->data = padded.data();
  pkt->size = static_cast<int>(testFrame.size);
  AVFrame* frame = av_frame_alloc();
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
            avcodec_send_packet(ctx, nullptr) == 0 && avcodec_receive_frame(ctx, frame) == 0;
  ok = ok && frame->width == 1280 && frame->height == 720;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ok;
}

class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : m_Name(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(m_Name); }

private:
  const char* m_Name;
};

// A renderer that fails to initialise, saying why.
class FailingRenderer : public IFFmpegRenderer {
public:
  FailingRenderer(RendererType type, InitFailureReason reason, int* calls)
      : IFFmpegRenderer(type), m_Reason(reason), m_Calls(calls) {}
  bool initialize(PDECODER_PARAMETERS) override {
    (*m_Calls)++;
    m_InitFailureReason = m_Reason;
    return false;
  }
  bool prepareDecoderContext(AVCodecContext*, AVDictionary**) override { return true; }
  void renderFrame(AVFrame*) override {}

private:
  InitFailureReason m_Reason;
  int* m_Calls;
};

class VideoDecoderTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The session's windows can take a Vulkan surface; so can this one.
    m_Window = SDL_CreateWindow("decoder test", 0, 0, 640, 360, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
  }

  void TearDown() override {
    Session::s_ActiveSession = nullptr;
    if (m_Window != nullptr) {
      SDL_DestroyWindow(m_Window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  DECODER_PARAMETERS params(int videoFormat, int width = 1280, int height = 720) {
    DECODER_PARAMETERS p{};
    p.window = m_Window;
    p.vds = StreamingPreferences::VDS_AUTO;
    p.rendererSelection = StreamingPreferences::RS_AUTO;
    p.videoFormat = videoFormat;
    p.width = width;
    p.height = height;
    p.frameRate = 60;
    p.enableVsync = false;
    p.enableFramePacing = false;
    return p;
  }

  tf::testsupport::x_session_t m_X{{.width = 1280, .height = 720, .window_manager = false}};
  SDL_Window* m_Window = nullptr;
  Session m_Session;
};

// Each built-in frame is what its table row says, checked by ffprobe, and passes the test
// decode with the renderer the search picks.
TEST_F(VideoDecoderTest, BuiltInTestFramesProbeAndDecode) {
  struct {
    int format;
    const char* probe; // codec,profile,width,height,pixel format
  } cases[] = {
      {VIDEO_FORMAT_H264, "h264,High,1280,720,yuv420p"},
      {VIDEO_FORMAT_H264_HIGH8_444, "h264,High 4:4:4 Predictive,1280,720,yuv444p"},
      {VIDEO_FORMAT_H265, "hevc,Main,1280,720,yuv420p"},
      {VIDEO_FORMAT_H265_MAIN10, "hevc,Main 10,1280,720,yuv420p10le"},
      {VIDEO_FORMAT_H265_REXT8_444, "hevc,Rext,1280,720,yuv444p"},
      {VIDEO_FORMAT_H265_REXT10_444, "hevc,Rext,1280,720,yuv444p10le"},
      {VIDEO_FORMAT_AV1_MAIN8, "av1,Main,1280,720,yuv420p"},
      {VIDEO_FORMAT_AV1_MAIN10, "av1,Main,1280,720,yuv420p10le"},
      {VIDEO_FORMAT_AV1_HIGH8_444, "av1,High,1280,720,yuv444p"},
      {VIDEO_FORMAT_AV1_HIGH10_444, "av1,High,1280,720,yuv444p10le"},
  };
  ASSERT_EQ(kTestFrameCount, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const TestFrame* frame = findTestFrame(c.format);
    ASSERT_NE(frame, nullptr);
    char path[] = "/tmp/tp_test_frame_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, frame->data, frame->size), static_cast<ssize_t>(frame->size));
    close(fd);
    const std::string probe =
        runCommand(std::string("ffprobe -v error -show_entries stream=codec_name,profile,pix_fmt,width,height "
                               "-of csv=p=0 ") +
                   path);
    std::remove(path);
    EXPECT_EQ(probe, std::string(c.probe) + "\n");

    EXPECT_TRUE(decodesWithLibavcodec(*frame)) << "libavcodec";

    // The software decoders list no formats, so the Vulkan renderer is tried first; on this
    // machine's software Vulkan device it draws every format, 10-bit ones included.
    ScopedEnv software("PLVK_ALLOW_SOFTWARE", "1");
    DECODER_PARAMETERS p = params(c.format);
    p.testOnly = true;
    FFmpegVideoDecoder decoder(true);
    ASSERT_TRUE(decoder.initialize(&p));
    ASSERT_NE(decoder.getBackendRenderer(), nullptr);
    EXPECT_EQ(decoder.getBackendRenderer()->getRendererType(), IFFmpegRenderer::RendererType::RT_VULKAN);
    EXPECT_FALSE(decoder.hasDecoderThread());
    EXPECT_EQ(decoder.pacer(), nullptr);
  }
  EXPECT_EQ(findTestFrame(0x0002), nullptr);
}

// Which renderer the search settles on when the Vulkan renderer refuses the software device
// or is marked slow, and when the Metal renderer is turned away too. The Metal renderer draws
// only into windows of its own GL worker, so on this window it is tried and gives way to SDL.
TEST_F(VideoDecoderTest, RendererFallbacks) {
  using RT = IFFmpegRenderer::RendererType;
  struct {
    const char* name;
    int format;
    const char* allowSoftware; // PLVK_ALLOW_SOFTWARE; null: unset
    const char* vulkanIsSlow;  // VULKAN_IS_SLOW; null: unset
    const char* forceMetal;    // VT_FORCE_METAL; null: unset
    bool found;
    RT renderer;
  } cases[] = {
      {"vulkan refused, metal off", VIDEO_FORMAT_H265, nullptr, nullptr, "0", true, RT::RT_SDL},
      {"vulkan refused, metal off, 10-bit", VIDEO_FORMAT_H265_MAIN10, nullptr, nullptr, "0", false, RT::RT_SDL},
      {"vulkan refused", VIDEO_FORMAT_H264, nullptr, nullptr, nullptr, true, RT::RT_SDL},
      {"vulkan slow, 10-bit", VIDEO_FORMAT_AV1_MAIN10, "1", "1", nullptr, false, RT::RT_SDL},
      {"vulkan slow, metal off", VIDEO_FORMAT_H264, "1", "1", "0", true, RT::RT_SDL},
      {"vulkan not slow", VIDEO_FORMAT_H264, "1", "0", "0", true, RT::RT_VULKAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* names[] = {"PLVK_ALLOW_SOFTWARE", "VULKAN_IS_SLOW", "VT_FORCE_METAL"};
    const char* values[] = {c.allowSoftware, c.vulkanIsSlow, c.forceMetal};
    for (int i = 0; i < 3; i++) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    LogCapture log;
    DECODER_PARAMETERS p = params(c.format);
    p.testOnly = true;
    FFmpegVideoDecoder decoder(true);
    const bool found = decoder.initialize(&p);
    for (const char* name : names) {
      unsetenv(name);
    }
    ASSERT_EQ(found, c.found);
    if (found) {
      ASSERT_NE(decoder.getBackendRenderer(), nullptr);
      EXPECT_EQ(decoder.getBackendRenderer()->getRendererType(), c.renderer);
    } else {
      char message[80];
      std::snprintf(message, sizeof(message), "Unable to find working decoder for format: %x", c.format);
      EXPECT_TRUE(log.contains(message));
    }
    if (c.allowSoftware == nullptr) {
      EXPECT_TRUE(log.contains("is a (probably slow) software renderer. Set PLVK_ALLOW_SOFTWARE=1"));
    }
    if (c.forceMetal != nullptr) {
      EXPECT_TRUE(log.contains("Avoiding Metal renderer due to VT_FORCE_METAL=0 override."));
    } else {
      EXPECT_TRUE(log.contains("Selected Metal device"));
    }
  }
}

TEST_F(VideoDecoderTest, CapabilityWord) {
  DECODER_PARAMETERS p = params(VIDEO_FORMAT_H264);
  FFmpegVideoDecoder decoder(true);
  ASSERT_TRUE(decoder.initialize(&p));
  ASSERT_FALSE(decoder.isHardwareAccelerated());

  const int slices = std::min(SDL_GetCPUCount(), 4);
  struct {
    const char* decoderCaps; // null: unset
    int expected;
  } cases[] = {
      {"0", 0x20},
      {"0x44", 0x64},
      {"not a number", CAPABILITY_SLICES_PER_FRAME(slices) | 0x64},
      {nullptr, CAPABILITY_SLICES_PER_FRAME(slices) | 0x64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoderCaps ? c.decoderCaps : "unset");
    LogCapture log;
    if (c.decoderCaps != nullptr) {
      setenv("DECODER_CAPS", c.decoderCaps, 1);
    } else {
      unsetenv("DECODER_CAPS");
    }
    EXPECT_EQ(decoder.getDecoderCapabilities(), c.expected);
    unsetenv("DECODER_CAPS");
  }
}

TEST(VideoDecoderStatic, OmxDecodersCountAsHardware) {
  AVCodec fake{};
  fake.name = "h264_omx";
  EXPECT_NE(FFmpegVideoDecoder::getAVCodecCapabilities(&fake) & AV_CODEC_CAP_HARDWARE, 0);
  fake.name = "h264_OMX";
  EXPECT_EQ(FFmpegVideoDecoder::getAVCodecCapabilities(&fake) & AV_CODEC_CAP_HARDWARE, 0);
  fake.name = "av1";
  EXPECT_TRUE(FFmpegVideoDecoder::isSeparateTestDecoderRequired(&fake));
  {
    ScopedEnv env("SEPARATE_TEST_DECODER", "0");
    EXPECT_FALSE(FFmpegVideoDecoder::isSeparateTestDecoderRequired(&fake));
  }
  fake.name = "h264";
  EXPECT_FALSE(FFmpegVideoDecoder::isSeparateTestDecoderRequired(&fake));
}

TEST(VideoDecoderStatic, RendererWithoutDeviceIsNotTriedAgain) {
  FFmpegVideoDecoder decoder(true);
  DECODER_PARAMETERS p{};
  int noDeviceCalls = 0;
  int noCodecCalls = 0;
  LogCapture log;
  for (int i = 0; i < 3; i++) {
    FailingRenderer noDevice(IFFmpegRenderer::RendererType::RT_VAAPI, IFFmpegRenderer::IFR_NO_DEVICE, &noDeviceCalls);
    EXPECT_FALSE(decoder.initializeRendererInternal(&noDevice, &p));
    FailingRenderer noCodec(IFFmpegRenderer::RendererType::RT_VDPAU, IFFmpegRenderer::IFR_NO_CODEC_SUPPORT,
                            &noCodecCalls);
    EXPECT_FALSE(decoder.initializeRendererInternal(&noCodec, &p));
    decoder.reset();
  }
  EXPECT_EQ(noDeviceCalls, 1);
  EXPECT_EQ(noCodecCalls, 3);
  EXPECT_EQ(log.count("'VAAPI' failed to initialize. It will not be tried again."), 1);
  EXPECT_EQ(log.count("Skipping 'VAAPI' due to prior failure"), 2);
}

// Software only: the search never tries a hardware configuration; a forced hardware search
// on a machine without any fails with the format in the message.
TEST_F(VideoDecoderTest, DecoderSelectionModes) {
  {
    LogCapture log;
    DECODER_PARAMETERS p = params(VIDEO_FORMAT_H265);
    p.vds = StreamingPreferences::VDS_FORCE_SOFTWARE;
    FFmpegVideoDecoder decoder(true);
    EXPECT_TRUE(decoder.initialize(&p));
    EXPECT_FALSE(decoder.isHardwareAccelerated());
    EXPECT_FALSE(log.contains("_cuvid"));
    EXPECT_FALSE(log.contains("Skipping remaining hwaccels"));
  }
  {
    LogCapture log;
    DECODER_PARAMETERS p = params(VIDEO_FORMAT_H264);
    p.vds = StreamingPreferences::VDS_FORCE_HARDWARE;
    FFmpegVideoDecoder decoder(true);
    EXPECT_FALSE(decoder.initialize(&p));
    EXPECT_TRUE(log.contains("Unable to find working decoder for format: 1"));
    EXPECT_FALSE(log.contains("due to preferred pixel format"));
  }
  {
    LogCapture log;
    ScopedEnv hint("H264_DECODER_HINT", "no_such_decoder");
    DECODER_PARAMETERS p = params(VIDEO_FORMAT_H264);
    FFmpegVideoDecoder decoder(true);
    EXPECT_TRUE(decoder.initialize(&p));
    EXPECT_TRUE(log.contains("Custom H.264 decoder (H264_DECODER_HINT) failed to load: no_such_decoder"));
  }
  {
    LogCapture log;
    ScopedEnv hint("HEVC_DECODER_HINT", "hevc");
    DECODER_PARAMETERS p = params(VIDEO_FORMAT_H265);
    FFmpegVideoDecoder decoder(true);
    EXPECT_TRUE(decoder.initialize(&p));
    EXPECT_TRUE(log.contains("Using custom HEVC decoder (HEVC_DECODER_HINT): hevc"));
  }
}

// A running set-up: the pacer and the decoder thread exist, the H.264 stream gets its SPS
// rewritten, and the renderer is named in the log. The test frame, which declares no reorder
// limit, leaves no reorder delay behind for the stream (it had left two frames at 1080p).
TEST_F(VideoDecoderTest, RunningSetUp) {
  LogCapture log;
  DECODER_PARAMETERS p = params(VIDEO_FORMAT_H264, 1920, 1080);
  {
    FFmpegVideoDecoder decoder(false);
    ASSERT_TRUE(decoder.initialize(&p));
    EXPECT_TRUE(decoder.hasDecoderThread());
    EXPECT_EQ(decoder.reorderDelay(), 0);
    EXPECT_NE(decoder.pacer(), nullptr);
    EXPECT_TRUE(decoder.needsSpsFixup());
    EXPECT_TRUE(log.contains("Test decode successful"));
    EXPECT_TRUE(log.contains("Using H.264 SPS fixup"));
    EXPECT_TRUE(log.contains("Renderer 'SDL' chosen"));
    EXPECT_EQ(decoder.getDecoderMaxResolution().width, 0);
  }
  DECODER_PARAMETERS hevc = params(VIDEO_FORMAT_H265);
  FFmpegVideoDecoder decoder(false);
  ASSERT_TRUE(decoder.initialize(&hevc));
  EXPECT_FALSE(decoder.needsSpsFixup());
}

// Whether FFmpeg can open the decoder on this machine at all.
bool opensHere(const AVCodec* codec) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const bool ok = ctx != nullptr && avcodec_open2(ctx, codec, nullptr) == 0;
  avcodec_free_context(&ctx);
  return ok;
}

// A hardware decoder that cannot open here (no CUDA device) is named first, so it fails with
// the Vulkan and then the SDL renderer for its NV12 output before the software decoder's turn.
// Its SDL renderer must stay off the window: SDL would turn the Vulkan window into a GL one for
// good, and the software decoder would lose the Vulkan renderer to "SDL_Vulkan_CreateSurface".
TEST_F(VideoDecoderTest, FailedCandidateLeavesWindowToVulkan) {
  struct {
    int format;
    const char* hintVariable;
    const char* unopenable;
  } cases[] = {
      {VIDEO_FORMAT_H264, "H264_DECODER_HINT", "h264_cuvid"},
      {VIDEO_FORMAT_H265, "HEVC_DECODER_HINT", "hevc_cuvid"},
  };
  ScopedEnv software("PLVK_ALLOW_SOFTWARE", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unopenable);
    const AVCodec* codec = avcodec_find_decoder_by_name(c.unopenable);
    if (codec == nullptr || opensHere(codec)) {
      GTEST_SKIP() << c.unopenable << " is missing or opens on this machine";
    }
    ScopedEnv hint(c.hintVariable, c.unopenable);
    LogCapture log;
    DECODER_PARAMETERS p = params(c.format);
    FFmpegVideoDecoder decoder(false);
    ASSERT_TRUE(decoder.initialize(&p));
    EXPECT_TRUE(log.contains(std::string("Trying SdlRenderer for codec ") + c.unopenable));
    EXPECT_TRUE(log.contains(std::string("failed to load: ") + c.unopenable));
    EXPECT_NE(SDL_GetWindowFlags(m_Window) & SDL_WINDOW_VULKAN, 0u);
    EXPECT_FALSE(log.contains("'Vulkan (libplacebo)' failed to initialize"));
    ASSERT_NE(decoder.getBackendRenderer(), nullptr);
    EXPECT_EQ(decoder.getBackendRenderer()->getRendererType(), IFFmpegRenderer::RendererType::RT_VULKAN);
    EXPECT_TRUE(log.contains("Renderer 'Vulkan (libplacebo)' chosen"));
  }
}

// The separate test decoder leaves the window alone, but the set-up after it is the real one:
// with the Vulkan and Metal renderers turned away, the SDL renderer is made on the window then.
TEST_F(VideoDecoderTest, SeparateTestDecoderThenRealSdlRenderer) {
  ScopedEnv separate("SEPARATE_TEST_DECODER", "1");
  ScopedEnv noMetal("VT_FORCE_METAL", "0");
  LogCapture log;
  DECODER_PARAMETERS p = params(VIDEO_FORMAT_H264);
  FFmpegVideoDecoder decoder(false);
  ASSERT_TRUE(decoder.initialize(&p));
  EXPECT_TRUE(log.contains("Not reusing test decoder for h264"));
  EXPECT_TRUE(log.contains("Renderer 'SDL' chosen"));
  EXPECT_TRUE(decoder.hasDecoderThread());
  // SDL's GL renderer has taken the window over, which only the real set-up does.
  EXPECT_NE(SDL_GetWindowFlags(m_Window) & SDL_WINDOW_OPENGL, 0u);
}

TEST(VideoDecoderStatic, CodecNames) {
  struct {
    int format;
    bool hdr;
    const char* name;
  } cases[] = {
      {VIDEO_FORMAT_H264, false, "H.264"},
      {VIDEO_FORMAT_H264_HIGH8_444, false, "H.264 4:4:4"},
      {VIDEO_FORMAT_H265, true, "HEVC"},
      {VIDEO_FORMAT_H265_MAIN10, true, "HEVC 10-bit HDR"},
      {VIDEO_FORMAT_H265_MAIN10, false, "HEVC 10-bit SDR"},
      {VIDEO_FORMAT_H265_REXT10_444, false, "HEVC 10-bit SDR 4:4:4"},
      {VIDEO_FORMAT_AV1_HIGH10_444, true, "AV1 10-bit HDR 4:4:4"},
      {VIDEO_FORMAT_AV1_HIGH8_444, false, "AV1 4:4:4"},
      {0x0002, false, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(FFmpegVideoDecoder::getCodecName(c.format, c.hdr), c.name);
  }
}

} // namespace
