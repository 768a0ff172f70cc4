// The screens and the application object of the AppKit stand-in, over a scripted display
// system.

#include <AppKit/NSApplication.h>
#include <AppKit/NSScreen.h>
#include <QuartzDisplayServices/macsim_display_backend.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using macsim::display::fake_backend_t;

fake_backend_t::display_t display(std::uint32_t id, double x, double y, std::size_t width, std::size_t height) {
  fake_backend_t::display_t d;
  d.id = id;
  d.x = x;
  d.y = y;
  d.modes = {{1, width, height, width, height, 60.0, true, true}};
  d.current_mode = 1;
  return d;
}

class AppKitScreens : public testing::Test {
protected:
  void SetUp() override { macsim::display::setBackend(fake); }
  void TearDown() override { macsim::display::setBackend(nullptr); }
  std::shared_ptr<fake_backend_t> fake = std::make_shared<fake_backend_t>();
};

TEST_F(AppKitScreens, OneScreenPerActiveDisplayNumberedByItsDisplayIdWithFramesFromTheBottom) {
  auto main = display(7, 0, 0, 1920, 1080);
  main.main = true;
  fake->addDisplay(main);
  auto off = display(8, 1920, 0, 1280, 1024);
  off.active = false;
  fake->addDisplay(off);
  fake->addDisplay(display(9, 1920, 200, 1280, 720));

  const auto screens = NSScreen::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].deviceDescription().at(NSScreenNumber), 7u);
  EXPECT_EQ(screens[1].deviceDescription().at(NSScreenNumber), 9u);
  // The second display's top is 200 points below the first's: its bottom is at 1080 - 920.
  const NSRect second = screens[1].frame();
  EXPECT_EQ(second.origin.x, 1920);
  EXPECT_EQ(second.origin.y, 160);
  EXPECT_EQ(second.size.width, 1280);
  EXPECT_EQ(second.size.height, 720);
  EXPECT_EQ(screens[0].frame().origin.y, 0);
  for (const auto& screen : screens) {
    EXPECT_EQ(screen.maximumPotentialExtendedDynamicRangeColorComponentValue(), 1.0);
  }
}

TEST_F(AppKitScreens, NoScreensWhenTheDisplayListFails) {
  fake->addDisplay(display(1, 0, 0, 1920, 1080));
  fake->failDisplayLists(macsim::display::cg_failure);
  EXPECT_TRUE(NSScreen::screens().empty());
}

TEST(AppKitApplication, RecordsTheActivationPolicyAndRefusesAnUnknownOne) {
  NSApplication& app = NSApplication::sharedApplication();
  EXPECT_EQ(app.activationPolicy(), NSApplicationActivationPolicyRegular);
  EXPECT_TRUE(app.setActivationPolicy(NSApplicationActivationPolicyProhibited));
  EXPECT_EQ(NSApplication::sharedApplication().activationPolicy(), NSApplicationActivationPolicyProhibited);
  EXPECT_FALSE(app.setActivationPolicy(static_cast<NSApplicationActivationPolicy>(5)));
  EXPECT_EQ(app.activationPolicy(), NSApplicationActivationPolicyProhibited);
}

} // namespace
