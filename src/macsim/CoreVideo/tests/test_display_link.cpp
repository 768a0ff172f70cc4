// The display link stand-in over a scripted display system: which displays it takes, the
// refresh period of the display's mode in its time stamps, and its start and stop rules.
#include <CoreVideo/CVDisplayLink.h>
#include <QuartzDisplayServices/macsim_display_backend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class display_link_test : public ::testing::Test {
protected:
  void SetUp() override {
    displays_ = std::make_shared<macsim::display::fake_backend_t>();
    macsim::display::setBackend(displays_);
  }
  void TearDown() override { macsim::display::setBackend(nullptr); }

  void add(std::uint32_t id, bool main, double rate) {
    macsim::display::fake_backend_t::display_t d;
    d.id = id;
    d.main = main;
    d.modes = {{1, 1920, 1080, 1920, 1080, rate, true}};
    d.current_mode = 1;
    displays_->addDisplay(std::move(d));
  }

  std::shared_ptr<macsim::display::fake_backend_t> displays_;
};

struct ticks_t {
  std::atomic<int> calls{0};
  std::atomic<std::int64_t> lead_ns{0}; // output time minus now, in host time
};

CVReturn count_tick(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* output,
                    CVOptionFlags, CVOptionFlags*, void* context) {
  auto* ticks = static_cast<ticks_t*>(context);
  ticks->lead_ns = static_cast<std::int64_t>(output->hostTime - now->hostTime);
  ticks->calls++;
  return kCVReturnSuccess;
}

bool wait_for(const std::atomic<int>& calls, int count) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (calls < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  return calls >= count;
}

TEST_F(display_link_test, a_link_ticks_with_its_display_s_refresh_period_until_stopped) {
  add(3, false, 120.0);
  add(5, true, 0.0); // a mode without a rate counts as 60 Hz
  CVDisplayLinkRef link = nullptr;
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(3, &link), kCVReturnSuccess);
  EXPECT_EQ(CVDisplayLinkGetCurrentCGDisplay(link), 3u);
  EXPECT_DOUBLE_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link), 1.0 / 120);
  EXPECT_EQ(CVDisplayLinkStart(link), kCVReturnDisplayLinkCallbacksNotSet);
  ticks_t ticks;
  ASSERT_EQ(CVDisplayLinkSetOutputCallback(link, count_tick, &ticks), kCVReturnSuccess);
  ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
  EXPECT_EQ(CVDisplayLinkStart(link), kCVReturnDisplayLinkAlreadyRunning);
  EXPECT_TRUE(CVDisplayLinkIsRunning(link));
  ASSERT_TRUE(wait_for(ticks.calls, 3));
  EXPECT_EQ(ticks.lead_ns, 1'000'000'000 / 120);
  EXPECT_EQ(CVDisplayLinkStop(link), kCVReturnSuccess);
  EXPECT_FALSE(CVDisplayLinkIsRunning(link));
  const int stopped_at = ticks.calls;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.calls, stopped_at);
  // Started again, it ticks again; its last release stops it.
  ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
  ASSERT_TRUE(wait_for(ticks.calls, stopped_at + 1));
  CVDisplayLinkRelease(link);
  const int released_at = ticks.calls;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.calls, released_at);

  ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
  EXPECT_EQ(CVDisplayLinkGetCurrentCGDisplay(link), 5u) << "the main display";
  EXPECT_DOUBLE_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link), 1.0 / 60);
  CVDisplayLinkRelease(link);
}

TEST_F(display_link_test, displays_that_are_not_active_have_no_link) {
  CVDisplayLinkRef link = nullptr;
  EXPECT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnInvalidDisplay);
  EXPECT_EQ(link, nullptr);
  add(3, true, 60.0);
  EXPECT_EQ(CVDisplayLinkCreateWithCGDisplay(4, &link), kCVReturnInvalidDisplay);
  EXPECT_EQ(CVDisplayLinkCreateWithCGDisplay(kCGNullDirectDisplay, &link), kCVReturnInvalidDisplay);
  displays_->updateDisplay(3, [](auto& d) { d.active = false; });
  EXPECT_EQ(CVDisplayLinkCreateWithCGDisplay(3, &link), kCVReturnInvalidDisplay);
  EXPECT_EQ(CVDisplayLinkSetOutputCallback(nullptr, count_tick, nullptr), kCVReturnInvalidArgument);
  EXPECT_EQ(CVDisplayLinkStart(nullptr), kCVReturnInvalidArgument);
}

// Let go from its own callback, a link ends its thread without waiting for itself.
TEST_F(display_link_test, a_link_stopped_and_released_from_its_callback_ends) {
  add(3, true, 240.0);
  CVDisplayLinkRef link = nullptr;
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(3, &link), kCVReturnSuccess);
  std::atomic<int> calls{0};
  ASSERT_EQ(CVDisplayLinkSetOutputCallback(
                link,
                [](CVDisplayLinkRef self, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                   CVOptionFlags*, void* context) -> CVReturn {
                  if (++*static_cast<std::atomic<int>*>(context) == 2) {
                    CVDisplayLinkStop(self);
                    CVDisplayLinkRelease(self);
                  }
                  return kCVReturnSuccess;
                },
                &calls),
            kCVReturnSuccess);
  ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
  ASSERT_TRUE(wait_for(calls, 2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 2);
}

} // namespace
