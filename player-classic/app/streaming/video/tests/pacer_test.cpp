// The pacer with a scripted renderer: which frames each present mode shows, drops and counts,
// on the render thread and on the main thread (user event 0), on a window of a private X
// server; and a pacing request on a window whose system information cannot be read.

#include "latencytracker.h"
#include "streaming/session.h"
#include "streaming/video/ffmpeg-renderers/renderer.h"
#include "streaming/video/pacer.h"
#include "streaming/video/presentpolicy.h"

#include "x_session.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Records what it renders; frames whose pts is held block in renderFrame until released.
class ScriptedRenderer : public IFFmpegRenderer {
public:
  ScriptedRenderer(bool renderThread, int attributes)
      : IFFmpegRenderer(RendererType::RT_UNKNOWN), m_RenderThread(renderThread), m_Attributes(attributes) {}

  bool initialize(PDECODER_PARAMETERS) override { return true; }
  bool prepareDecoderContext(AVCodecContext*, AVDictionary**) override { return true; }
  int getRendererAttributes() override { return m_Attributes; }
  bool isRenderThreadSupported() override { return m_RenderThread; }
  void prepareToRender() override { m_Prepared = true; }
  // The render thread calls this before each wait for a frame, so after the pacer has
  // finished with the frame before.
  void waitToRender() override {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_WaitCalls++;
    m_Changed.notify_all();
  }
  bool waitIdle(int calls) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_WaitCalls >= calls; });
  }
  void cleanupRenderContext() override { m_CleanedUp = true; }

  void renderFrame(AVFrame* frame) override {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Rendering = frame->pts;
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return m_Held.count(frame->pts) == 0; });
    m_Rendered.push_back(frame->pts);
    m_Rendering = -1;
    m_Changed.notify_all();
  }

  void hold(int64_t pts) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Held.insert(pts);
  }
  void release(int64_t pts) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Held.erase(pts);
    m_Changed.notify_all();
  }
  bool waitRendering(int64_t pts) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Rendering == pts; });
  }
  bool waitRendered(size_t count) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Rendered.size() >= count; });
  }
  std::vector<int64_t> rendered() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Rendered;
  }

  bool m_Prepared = false;
  bool m_CleanedUp = false;

private:
  bool m_RenderThread;
  int m_Attributes;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::set<int64_t> m_Held;
  int64_t m_Rendering = -1;
  int m_WaitCalls = 0;
  std::vector<int64_t> m_Rendered;
};

AVFrame* frameWithPts(int64_t pts) {
  AVFrame* frame = av_frame_alloc();
  frame->pts = pts;
  frame->pkt_dts = static_cast<int64_t>(QbGetMicroseconds());
  return frame;
}

int pendingRenderEvents() {
  SDL_PumpEvents();
  SDL_Event events[64];
  const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT);
  int count = 0;
  for (int i = 0; i < n; i++) {
    count += events[i].user.code == 0 ? 1 : 0;
  }
  return count;
}

class PacerTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_Window = SDL_CreateWindow("pacer test", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
    m_Mode = PresentPolicy::mode();
  }

  void TearDown() override {
    PresentPolicy::setMode(m_Mode);
    Session::s_ActiveSession = nullptr;
    SDL_DestroyWindow(m_Window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  tf::testsupport::x_session_t m_X{{.width = 640, .height = 480, .window_manager = false}};
  SDL_Window* m_Window = nullptr;
  Session m_Session;
  VIDEO_STATS m_Stats{};
  PresentMode m_Mode = PresentModeSmooth;
};

TEST(PresentPolicyTest, ModesAndQueueTargets) {
  PresentMode mode = PresentModeBalanced;
  EXPECT_FALSE(PresentPolicy::parse("Smooth", mode));
  EXPECT_EQ(mode, PresentModeBalanced);
  EXPECT_TRUE(PresentPolicy::parse("smooth", mode));
  EXPECT_EQ(mode, PresentModeSmooth);

  struct {
    PresentMode mode;
    bool vsync, pacing, newestWins;
    int target, targetLenient, targetHint;
  } cases[] = {
      {PresentModeLowest, false, false, true, 0, 0, 1},
      {PresentModeBalanced, true, false, true, 0, 0, 1},
      {PresentModeSmooth, true, true, false, 0, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PresentPolicy::name(c.mode));
    EXPECT_EQ(PresentPolicy::vsync(c.mode), c.vsync);
    EXPECT_EQ(PresentPolicy::framePacing(c.mode), c.pacing);
    EXPECT_EQ(PresentPolicy::newestFrameWins(c.mode), c.newestWins);
    EXPECT_EQ(PresentPolicy::renderQueueTarget(c.mode, false, false), c.target);
    EXPECT_EQ(PresentPolicy::renderQueueTarget(c.mode, false, true), c.targetLenient);
    EXPECT_EQ(PresentPolicy::renderQueueTarget(c.mode, true, true), c.targetHint);
  }
}

// A slow render thread: frame 1 is held while frames 2 to 5 arrive. A first frame rendered on
// an empty queue puts a 0 in the queue history, which makes smooth mode lenient.
TEST_F(PacerTest, RenderThreadWithASlowRenderer) {
  struct {
    PresentMode mode;
    int attributes;
    std::vector<int64_t> rendered;
    uint32_t dropped;
  } cases[] = {
      // Each arrival drops (and counts) what waits; the one left is trimmed after the render.
      {PresentModeLowest, 0, {0, 1}, 4},
      {PresentModeBalanced, 0, {0, 1}, 4},
      // Frame 2 gives way uncounted to frame 5; after the render the queue keeps 2 (4 and 5),
      // so frame 3 is dropped and counted.
      {PresentModeSmooth, 0, {0, 1, 4, 5}, 1},
      // A queue hint keeps one frame after each render in every mode.
      {PresentModeLowest, IFFmpegRenderer::RA_QUEUE_HINT, {0, 1, 5}, 3},
      {PresentModeSmooth, IFFmpegRenderer::RA_QUEUE_HINT, {0, 1, 5}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PresentPolicy::name(c.mode)) + " attributes " + std::to_string(c.attributes));
    PresentPolicy::setMode(c.mode);
    m_Stats = VIDEO_STATS{};
    ScriptedRenderer renderer(true, c.attributes);
    {
      Pacer pacer(&renderer, &m_Stats);
      ASSERT_TRUE(pacer.initialize(m_Window, 60, false));
      ASSERT_TRUE(pacer.hasRenderThread());
      EXPECT_TRUE(renderer.m_Prepared);

      pacer.submitFrame(frameWithPts(0));
      ASSERT_TRUE(renderer.waitIdle(2));
      renderer.hold(1);
      pacer.submitFrame(frameWithPts(1));
      ASSERT_TRUE(renderer.waitRendering(1));
      for (int64_t pts = 2; pts <= 5; pts++) {
        pacer.submitFrame(frameWithPts(pts));
      }
      renderer.release(1);
      ASSERT_TRUE(renderer.waitRendered(c.rendered.size()));
      // Whatever else would be rendered has had its chance.
      SDL_Delay(100);
      EXPECT_EQ(renderer.rendered(), c.rendered);
      EXPECT_EQ(m_Stats.pacerDroppedFrames, c.dropped);
      EXPECT_EQ(m_Stats.renderedFrames, c.rendered.size());
    }
    EXPECT_TRUE(renderer.m_CleanedUp);
  }
}

// Without a render thread each arrival asks the main thread for a render with user event 0;
// an event that finds the queue empty does nothing.
TEST_F(PacerTest, MainThreadRendering) {
  PresentPolicy::setMode(PresentModeSmooth);
  ScriptedRenderer renderer(false, 0);
  Pacer pacer(&renderer, &m_Stats);
  ASSERT_TRUE(pacer.initialize(m_Window, 60, true));
  ASSERT_FALSE(pacer.hasRenderThread());
  pendingRenderEvents();

  pacer.submitFrame(frameWithPts(10));
  EXPECT_EQ(pendingRenderEvents(), 1);
  pacer.renderOnMainThread();
  pacer.renderOnMainThread();
  EXPECT_EQ(renderer.rendered(), (std::vector<int64_t>{10}));

  // Four arrivals: the first gives way uncounted once three wait.
  for (int64_t pts = 11; pts <= 14; pts++) {
    pacer.submitFrame(frameWithPts(pts));
  }
  EXPECT_EQ(pendingRenderEvents(), 4);
  EXPECT_EQ(m_Stats.pacerDroppedFrames, 0u);
  // 12 is shown; the history holds the empty queue after frame 10, so 13 and 14 stay.
  pacer.renderOnMainThread();
  pacer.renderOnMainThread();
  pacer.renderOnMainThread();
  pacer.renderOnMainThread();
  EXPECT_EQ(renderer.rendered(), (std::vector<int64_t>{10, 12, 13, 14}));
  EXPECT_EQ(m_Stats.pacerDroppedFrames, 0u);
  EXPECT_EQ(m_Stats.renderedFrames, 4u);
  EXPECT_GT(m_Stats.totalRenderTime + m_Stats.totalPacerTime, 0u);
}

// Render times reach the latency tracker under the frame's RTP time stamp.
TEST_F(PacerTest, ReportsRenderTimesToTheLatencyTracker) {
  PresentPolicy::setMode(PresentModeLowest);
  LatencyTracker::instance()->reset();
  ScriptedRenderer renderer(false, 0);
  Pacer pacer(&renderer, &m_Stats);
  ASSERT_TRUE(pacer.initialize(m_Window, 60, false));
  const std::uint64_t now = QbGetMicroseconds();
  FrameTimes times;
  times.captureLocalUs = now - 3000;
  times.firstPacketUs = times.queuedUs = times.decodedUs = now - 1000;
  LatencyTracker::instance()->onDecoded(4242, times);
  pacer.submitFrame(frameWithPts(4242));
  pacer.renderOnMainThread();
  const LatencyWindow w = LatencyTracker::instance()->closeWindow();
  EXPECT_EQ(w.samples, 1u);
  EXPECT_GE(w.meanMs, 3.0);
}

TEST(PacerWindowInfo, PacingFailsWithoutWindowSystemInformation) {
  // SDL's offscreen driver has real windows but no window-system information to give.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("pacer test", 0, 0, 64, 64, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  static std::vector<std::string> s_Lines;
  s_Lines.clear();
  SDL_LogOutputFunction previous;
  void* previousData;
  SDL_LogGetOutputFunction(&previous, &previousData);
  SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char* message) { s_Lines.emplace_back(message); },
                           nullptr);
  VIDEO_STATS stats{};
  ScriptedRenderer renderer(true, 0);
  {
    Pacer pacer(&renderer, &stats);
    EXPECT_FALSE(pacer.initialize(window, 60, true));
    Pacer unpaced(&renderer, &stats);
    EXPECT_TRUE(unpaced.initialize(window, 60, false));
  }
  SDL_LogSetOutputFunction(previous, previousData);
  bool found = false;
  for (const std::string& line : s_Lines) {
    found = found || line.rfind("SDL_GetWindowWMInfo() failed: ", 0) == 0;
  }
  EXPECT_TRUE(found);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
