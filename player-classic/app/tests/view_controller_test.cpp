// The view rules and the view controller: the stream sizes and regions of fit and fill, the
// region sent at start (a failed send logged), and the pan loop driven one pause at a time
// with its own clock and a mouse of the test's choosing, its sends recorded.

#include "viewcontroller.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pan loop's world one iteration at a time: each pause waits for the test's step, which
// moves the clock on; every send is recorded with the clock.
class SteppedViewPort final : public ViewPort {
public:
  struct Sent {
    std::int64_t atUs = 0;
    ViewRegion region;
  };

  std::int64_t nowUs() override
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ClockUs;
  }

  void sleepMs(int ms) override
  {
    std::unique_lock<std::mutex> lock(m_Lock);
    ++m_Paused;
    m_Changed.notify_all();
    m_Changed.wait(lock, [this] { return m_FreeRun || m_Released >= m_Paused; });
    if (m_FreeRun) {
      m_ClockUs += ms * 1000;
    }
  }

  ViewMouse mouse() override
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Mouse;
  }

  int send(const ViewRegion& region) override
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sent.push_back({m_ClockUs, region});
    return m_Result;
  }

  void setMouse(const ViewMouse& mouse)
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Mouse = mouse;
  }

  void setResult(int result)
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Result = result;
  }

  // Lets the paused loop run one iteration `ms` later and waits until it pauses again.
  bool step(int ms = 16)
  {
    std::unique_lock<std::mutex> lock(m_Lock);
    const auto paused = [this] { return m_Paused > m_Released; };
    if (!m_Changed.wait_for(lock, std::chrono::seconds(20), paused)) {
      return false;
    }
    m_ClockUs += static_cast<std::int64_t>(ms) * 1000;
    ++m_Released;
    m_Changed.notify_all();
    return m_Changed.wait_for(lock, std::chrono::seconds(20), paused);
  }

  // From now on pauses return at once, so that a stop can join the loop.
  void freeRun()
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FreeRun = true;
    m_Changed.notify_all();
  }

  int pauses()
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Paused;
  }

  std::int64_t clockUs()
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ClockUs;
  }

  std::vector<Sent> sent()
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
  }

private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::int64_t m_ClockUs = 5'000'000;
  int m_Paused = 0;
  int m_Released = 0;
  bool m_FreeRun = false;
  ViewMouse m_Mouse;
  int m_Result = 0;
  std::vector<Sent> m_Sent;
};

// A controller on a stepped port; the loop is let go before the controller stops it.
struct PanRig {
  std::shared_ptr<SteppedViewPort> port = std::make_shared<SteppedViewPort>();
  ViewController controller{port};

  ~PanRig()
  {
    port->freeRun();
    controller.stop();
  }
};

ViewRegion fillRegion(float x, float y, float w, float h)
{
  ViewRegion region;
  region.mode = 1;
  region.x = x;
  region.y = y;
  region.w = w;
  region.h = h;
  return region;
}

ViewMouse mouseAt(int x, int y, int width, int height)
{
  ViewMouse mouse;
  mouse.focused = true;
  mouse.x = x;
  mouse.y = y;
  mouse.width = width;
  mouse.height = height;
  return mouse;
}

std::vector<std::string> g_ViewLog;

void captureViewLog(void*, int category, SDL_LogPriority priority, const char* message)
{
  const bool warning = category == SDL_LOG_CATEGORY_APPLICATION && priority == SDL_LOG_PRIORITY_WARN;
  g_ViewLog.push_back(std::string(warning ? "warning " : "other ") + message);
}

// The player's log lines written while `run` runs.
template <typename Run>
std::vector<std::string> viewLogOf(Run run)
{
  SDL_LogOutputFunction previous = nullptr;
  void* previousData = nullptr;
  SDL_LogGetOutputFunction(&previous, &previousData);
  g_ViewLog.clear();
  SDL_LogSetOutputFunction(captureViewLog, nullptr);
  run();
  SDL_LogSetOutputFunction(previous, previousData);
  return g_ViewLog;
}

} // namespace

TEST(ViewRules, FitSizeTable)
{
  struct Case {
    QSize want;
    QSize host;
    QSize size;
  };
  const std::vector<Case> cases = {
      {{2560, 1440}, {1920, 1200}, {1920, 1200}}, // never enlarged
      {{1280, 720}, {1920, 1200}, {1152, 720}},
      {{1921, 1081}, {0, 0}, {1920, 1080}}, // unknown host: the wanted size, even
      {{2560, 1440}, {2560, 1440}, {2560, 1440}},
      {{1920, 1200}, {3840, 2160}, {1920, 1080}},
      {{4000, 3000}, {1280, 720}, {1280, 720}},
      {{1001, 563}, QSize(), {1000, 562}},
      {{1, 0}, {-1, -1}, {2, 2}},
      {{1280, 720}, {0, 1080}, {1280, 720}},
      {{1280, 720}, {1920, 0}, {1280, 720}},
      {{0, 0}, {1920, 1080}, {2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewController::fitSize(c.want, c.host), c.size) << c.want.width() << "x" << c.want.height() << " in "
                                                               << c.host.width() << "x" << c.host.height();
  }
}

TEST(ViewRules, FillLayoutTable)
{
  struct Case {
    QSize want;
    QSize host;
    QSize size;
    float x, y, w, h;
  };
  const std::vector<Case> cases = {
      {{1920, 1080}, {2560, 1600}, {1920, 1080}, 0.0f, 0.05f, 1.0f, 0.9f},
      {{1920, 1080}, {3440, 1440}, {1920, 1080}, 0.127907f, 0.0f, 0.744186f, 1.0f},
      // The region holds fewer host pixels than wanted: the size shrinks to them.
      {{2560, 1440}, {1920, 1200}, {1920, 1080}, 0.0f, 0.05f, 1.0f, 0.9f},
      {{3840, 2160}, {5120, 1440}, {2560, 1440}, 0.25f, 0.0f, 0.5f, 1.0f},
      {{1920, 1080}, {5120, 1440}, {1920, 1080}, 0.25f, 0.0f, 0.5f, 1.0f},
      {{1000, 1000}, {1000, 2000}, {1000, 1000}, 0.0f, 0.25f, 1.0f, 0.5f},
      {{1920, 1080}, {1920, 1080}, {1920, 1080}, 0.0f, 0.0f, 1.0f, 1.0f},
      // An unknown host, or a wanted size without an aspect: the whole display.
      {{1921, 1081}, QSize(), {1920, 1080}, 0.0f, 0.0f, 1.0f, 1.0f},
      {{1921, 1081}, {0, 1080}, {1920, 1080}, 0.0f, 0.0f, 1.0f, 1.0f},
      {{0, 1080}, {1920, 1080}, {2, 1080}, 0.0f, 0.0f, 1.0f, 1.0f},
      {{1920, -4}, {1920, 1080}, {1920, 2}, 0.0f, 0.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    ViewRegion region;
    region.x = 0.7f;
    EXPECT_EQ(ViewController::fillLayout(c.want, c.host, &region), c.size)
        << c.want.width() << "x" << c.want.height() << " in " << c.host.width() << "x" << c.host.height();
    EXPECT_EQ(region.mode, 1);
    EXPECT_NEAR(region.x, c.x, 1e-5) << c.host.width() << "x" << c.host.height();
    EXPECT_NEAR(region.y, c.y, 1e-5) << c.host.width() << "x" << c.host.height();
    EXPECT_NEAR(region.w, c.w, 1e-5) << c.host.width() << "x" << c.host.height();
    EXPECT_NEAR(region.h, c.h, 1e-5) << c.host.width() << "x" << c.host.height();
  }
  EXPECT_EQ(ViewController::fillLayout(QSize(1920, 1080), QSize(3440, 1440), nullptr), QSize(1920, 1080));
}

// Each start sends its region once; a refused send is logged as a warning and changes nothing
// else. Only a fill region that leaves part of the display out starts the pan loop.
TEST(ViewControllerStart, SendsTheRegionLogsARefusalAndPansOnlyAPartialFill)
{
  PanRig rig;
  rig.port->freeRun();
  rig.port->setResult(-1);
  EXPECT_EQ(viewLogOf([&] { rig.controller.start(ViewRegion{}); }),
            std::vector<std::string>({"warning QbSendTallowfenView() failed: -1"}));

  rig.port->setResult(0);
  EXPECT_TRUE(viewLogOf([&] {
                rig.controller.start(fillRegion(0.0f, 0.0f, 1.0f, 1.0f));
                rig.controller.stop();
              }).empty());
  // A running loop pauses at least once before it sees the stop.
  EXPECT_EQ(rig.port->pauses(), 0);

  const std::vector<SteppedViewPort::Sent> sent = rig.port->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].region.mode, 0);
  EXPECT_EQ(sent[1].region.mode, 1);
  EXPECT_EQ(sent[1].region.w, 1.0f);

  rig.controller.start(fillRegion(0.25f, 0.0f, 0.5f, 1.0f));
  rig.controller.stop();
  EXPECT_GE(rig.port->pauses(), 1);
  EXPECT_EQ(rig.controller.region().w, 0.5f);
}

// The edge band of a 320 x 180 window is 4 pixels (180 / 50 = 3, raised to 4); one iteration
// of 16 ms moves the region by 0.016 of its size towards the band the mouse is in, and not at
// all without mouse focus or in relative mode.
TEST(ViewControllerPan, TheEdgeBandOfA180PixelWindow)
{
  struct Case {
    ViewMouse mouse;
    int dirX;
    int dirY;
  };
  ViewMouse unfocused = mouseAt(316, 90, 320, 180);
  unfocused.focused = false;
  ViewMouse relative = mouseAt(316, 90, 320, 180);
  relative.relative = true;
  const std::vector<Case> cases = {
      {mouseAt(316, 90, 320, 180), 1, 0},   {mouseAt(315, 90, 320, 180), 0, 0},
      {mouseAt(3, 90, 320, 180), -1, 0},    {mouseAt(4, 90, 320, 180), 0, 0},
      {mouseAt(160, 3, 320, 180), 0, -1},   {mouseAt(160, 4, 320, 180), 0, 0},
      {mouseAt(160, 176, 320, 180), 0, 1},  {mouseAt(160, 175, 320, 180), 0, 0},
      {mouseAt(319, 179, 320, 180), 1, 1},  {mouseAt(0, 0, 320, 180), -1, -1},
      {unfocused, 0, 0},                    {relative, 0, 0},
  };
  for (const Case& c : cases) {
    PanRig rig;
    rig.port->setMouse(c.mouse);
    rig.controller.start(fillRegion(0.25f, 0.25f, 0.5f, 0.5f));
    ASSERT_TRUE(rig.port->step(16));
    const ViewRegion region = rig.controller.region();
    const std::string where = std::to_string(c.mouse.x) + "," + std::to_string(c.mouse.y) +
                              (c.mouse.focused ? "" : " unfocused") + (c.mouse.relative ? " relative" : "");
    EXPECT_NEAR(region.x, 0.25 + c.dirX * 0.5 * 0.016, 1e-6) << where;
    EXPECT_NEAR(region.y, 0.25 + c.dirY * 0.5 * 0.016, 1e-6) << where;
    EXPECT_EQ(region.w, 0.5f);
    EXPECT_EQ(region.h, 0.5f);
  }
}

// The mouse rests in the right band: x grows by w x 0.016 per 16 ms iteration up to 1 - w.
// At most one view goes out per iteration, 33 ms or more after the one before, as soon as one
// is due; the last move goes out once after the region stops, then nothing more. The first
// move after that pause goes out at once.
TEST(ViewControllerPan, RestingInTheRightBandPansToTheEdgeAndSendsThePacedViews)
{
  PanRig rig;
  rig.port->setMouse(mouseAt(1279, 360, 1280, 720));
  const ViewRegion start = fillRegion(0.25f, 0.0f, 0.5f, 1.0f);
  rig.controller.start(start);
  std::vector<SteppedViewPort::Sent> sent = rig.port->sent();
  ASSERT_EQ(sent.size(), 1u);
  std::int64_t lastSendUs = sent.back().atUs;
  ViewRegion lastSent = sent.back().region;

  float x = start.x;
  int steps = 0;
  int stepsAtTheEdge = 0;
  while (stepsAtTheEdge < 10 && steps < 200) {
    ASSERT_TRUE(rig.port->step(16));
    ++steps;
    const ViewRegion region = rig.controller.region();
    const std::string at = "step " + std::to_string(steps);
    if (region.x == 0.5f) {
      ++stepsAtTheEdge;
    }
    EXPECT_LE(region.x, 0.5f) << at;
    EXPECT_EQ(region.y, 0.0f) << at;
    if (x < 0.5f - 0.008f) {
      EXPECT_NEAR(region.x - x, 0.008, 1e-5) << at;
    }
    x = region.x;

    const std::vector<SteppedViewPort::Sent> now = rig.port->sent();
    ASSERT_LE(now.size(), sent.size() + 1) << at;
    const std::int64_t clock = rig.port->clockUs();
    const bool due = clock - lastSendUs >= 33000;
    const bool differs = region.x != lastSent.x;
    if (now.size() == sent.size() + 1) {
      EXPECT_TRUE(due) << at;
      EXPECT_EQ(now.back().atUs, clock) << at;
      EXPECT_EQ(now.back().region.x, region.x) << at;
      EXPECT_EQ(now.back().region.mode, 1) << at;
      EXPECT_EQ(now.back().region.w, 0.5f) << at;
      lastSendUs = now.back().atUs;
      lastSent = now.back().region;
    } else {
      EXPECT_FALSE(due && differs) << at << ": a view was due";
    }
    sent = now;
  }
  EXPECT_LT(steps, 200);
  // 0.25 / 0.008 iterations to the edge; several views went out on the way.
  EXPECT_GE(steps, 31 + 10);
  EXPECT_GE(sent.size(), 10u);
  EXPECT_EQ(sent.back().region.x, 0.5f);
  EXPECT_LT(sent.back().atUs, rig.port->clockUs() - 16000 * 5) << "views went on after the region stopped";

  // The mouse moves to the left band after the pause: that first move goes out at once.
  rig.port->setMouse(mouseAt(0, 360, 1280, 720));
  ASSERT_TRUE(rig.port->step(16));
  sent = rig.port->sent();
  EXPECT_EQ(sent.back().atUs, rig.port->clockUs());
  EXPECT_NEAR(sent.back().region.x, 0.5 - 0.008, 1e-6);
  rig.port->freeRun();
  rig.controller.stop();
  // The region keeps its panned value.
  EXPECT_LT(rig.controller.region().x, 0.5f);
}

// The launcher starts the view on the stream's thread and may stop it on the main thread at
// the same moment: each start and stop runs whole (a race here is ThreadSanitizer's to see;
// a start over a half-stopped loop ends the process).
TEST(ViewControllerStart, StartsAndStopsFromTwoThreadsRunOneAtATime)
{
  PanRig rig;
  rig.port->freeRun();
  rig.port->setMouse(mouseAt(1279, 360, 1280, 720));
  std::thread starter([&] {
    for (int i = 0; i < 300; ++i) {
      rig.controller.start(fillRegion(0.25f, 0.0f, 0.5f, 1.0f));
    }
  });
  for (int i = 0; i < 300; ++i) {
    rig.controller.stop();
  }
  starter.join();
  rig.controller.stop();
  EXPECT_EQ(rig.controller.region().w, 0.5f);
  // Every view that went out is one the loop or a start wrote whole.
  const std::vector<SteppedViewPort::Sent> sent = rig.port->sent();
  ASSERT_GE(sent.size(), 300u);
  for (const SteppedViewPort::Sent& view : sent) {
    EXPECT_EQ(view.region.mode, 1);
    EXPECT_EQ(view.region.w, 0.5f);
    EXPECT_GE(view.region.x, 0.25f);
    EXPECT_LE(view.region.x, 0.5f);
  }
}
