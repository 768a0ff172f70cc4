#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_display_power.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>

namespace display_device {
namespace {

using macsim::display::assertion_kind_e;
using std::chrono::milliseconds;
using test::display;
using test::fake_displays_t;

class MacDisplayPowerTest : public testing::Test {
protected:
  std::size_t activityDeclared() const {
    return displays->assertionsCreated(assertion_kind_e::user_activity);
  }

  fake_displays_t displays;
  std::shared_ptr<MacApiLayer> api{std::make_shared<MacApiLayer>()};
  MacDisplayPower power{api};
};

TEST(MacDisplayPowerConstruction, RejectsNull) {
  try {
    MacDisplayPower power{nullptr};
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Nullptr provided for MacApiLayerInterface in MacDisplayPower!");
  }
}

TEST_F(MacDisplayPowerTest, AnActiveDisplayNeedsNoWaking) {
  displays->addDisplay(display(1, true));
  EXPECT_TRUE(power.wakeDisplay("1", milliseconds{1000}));
  EXPECT_TRUE(power.wakeDisplay("", milliseconds{1000}));
  EXPECT_EQ(activityDeclared(), 0u);
}

TEST_F(MacDisplayPowerTest, NamesSelectDisplaysOnlyWhenTheyAreWholeNumbers) {
  displays->addDisplay(display(1, true));
  auto asleep = display(2);
  asleep.active = false;
  displays->addDisplay(asleep);

  const std::pair<const char*, bool> cases[] = {
      {"1", true},           {"0001", true},        {"2", false}, {"", true},
      {"Desk", true},        {"+2", true},          {" 2", true}, {"2 ", true},
      {"99999999999", true}, {"4294967295", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(power.hasRequiredActiveDisplay(name), expected) << '"' << name << '"';
  }
}

TEST_F(MacDisplayPowerTest, WaitsForTheNamedDisplayToWake) {
  displays->addDisplay(display(1, true));
  auto asleep = display(2);
  asleep.active = false;
  asleep.wakes_after_activity = milliseconds{250};
  displays->addDisplay(asleep);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(power.wakeDisplay("2", milliseconds{20000}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds{250});
  EXPECT_EQ(activityDeclared(), 1u);
  EXPECT_TRUE(displays->liveAssertions().empty()) << "the activity assertion is released";
}

TEST_F(MacDisplayPowerTest, TimeoutWithoutDisplayReleasesTheAssertion) {
  auto asleep = display(1);
  asleep.active = false;
  displays->addDisplay(asleep);
  EXPECT_FALSE(power.wakeDisplay("", milliseconds{0}));
  EXPECT_EQ(activityDeclared(), 1u);
  EXPECT_TRUE(displays->liveAssertions().empty());

  EXPECT_FALSE(power.wakeDisplay("1", milliseconds{150}));
  EXPECT_EQ(activityDeclared(), 2u);
  EXPECT_TRUE(displays->liveAssertions().empty());
}

TEST_F(MacDisplayPowerTest, NoWaitWhenActivityCannotBeDeclared) {
  displays->failAssertions(assertion_kind_e::user_activity, macsim::display::io_error);
  test::log_capture_t capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(power.wakeDisplay("", milliseconds{60000}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds{30000});
}

TEST_F(MacDisplayPowerTest, KeepAwakeGuardOwnsExactlyItsAssertion) {
  auto first = power.keepDisplayAwake("capture");
  std::unique_ptr<DisplayPowerGuardInterface> second;
  {
    MacDisplayPower short_lived{std::make_shared<MacApiLayer>()};
    second = short_lived.keepDisplayAwake("");
  }
  ASSERT_TRUE(first && second);
  auto live = displays->liveAssertions();
  ASSERT_EQ(live.size(), 2u);
  const auto second_id = live.rbegin()->first;

  first.reset();
  live = displays->liveAssertions();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live.begin()->first, second_id);
  EXPECT_EQ(live.begin()->second, assertion_kind_e::prevent_display_sleep);
  second.reset();
  EXPECT_TRUE(displays->liveAssertions().empty());

  displays->failAssertions(assertion_kind_e::prevent_display_sleep, macsim::display::io_error);
  test::log_capture_t capture;
  EXPECT_EQ(power.keepDisplayAwake("capture"), nullptr);
}

} // namespace
} // namespace display_device
