// Game controllers on SDL virtual joysticks: what the stand-in reports of a pad, its
// hot-plug notifications, and the light, rumble and trigger effects reaching the device.

#include "GameController/GameController.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

struct FakePad {
  std::vector<std::tuple<Uint16, Uint16>> rumbles;
  std::vector<std::tuple<Uint16, Uint16>> trigger_rumbles;
  std::vector<std::tuple<Uint8, Uint8, Uint8>> leds;
  std::vector<std::vector<Uint8>> effects;
};

int attach(FakePad& fake, Uint16 vendor, Uint16 product, const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  d.userdata = &fake;
  d.Rumble = [](void* u, Uint16 lo, Uint16 hi) {
    static_cast<FakePad*>(u)->rumbles.emplace_back(lo, hi);
    return 0;
  };
  d.RumbleTriggers = [](void* u, Uint16 l, Uint16 r) {
    static_cast<FakePad*>(u)->trigger_rumbles.emplace_back(l, r);
    return 0;
  };
  d.SetLED = [](void* u, Uint8 r, Uint8 g, Uint8 b) {
    static_cast<FakePad*>(u)->leds.emplace_back(r, g, b);
    return 0;
  };
  d.SendEffect = [](void* u, const void* data, int size) {
    const auto* p = static_cast<const Uint8*>(data);
    static_cast<FakePad*>(u)->effects.emplace_back(p, p + size);
    return 0;
  };
  return SDL_JoystickAttachVirtualEx(&d);
}

// SDL stays up for the whole process, as in the player; each test detaches its pads.
class GameControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0"); // only the virtual pads of the test
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
};

TEST_F(GameControllerTest, APadPresentAtStartDescribesItselfAndDrivesItsFeedback) {
  FakePad fake;
  const int index = attach(fake, 0x054C, 0x0CE6, "Lumen Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  const auto pads = GCController::controllers();
  ASSERT_EQ(pads.size(), 1u);
  const GCControllerRef pad = pads[0];
  EXPECT_EQ(pad->productCategory(), "DualSense");
  EXPECT_FALSE(pad->vendorName().empty());
  ASSERT_NE(pad->extendedGamepad(), nullptr);
  auto* dualsense = dynamic_cast<GCDualSenseGamepad*>(pad->extendedGamepad());
  ASSERT_NE(dualsense, nullptr);

  // Elements read what the device holds now, without an event pump; y is up-positive.
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad->sdlController());
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32767);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(dualsense->buttonA().isPressed());
  EXPECT_FALSE(dualsense->buttonB().isPressed());
  EXPECT_FLOAT_EQ(dualsense->leftThumbstickY().value(), 1.0f);
  EXPECT_FLOAT_EQ(dualsense->rightTrigger().value(), 1.0f);
  EXPECT_NE(dualsense->buttonHome(), nullptr);

  ASSERT_NE(pad->light(), nullptr);
  pad->light()->setColor(GCColor{1.0f, 0.5f, 0.0f});
  ASSERT_FALSE(fake.leds.empty());
  EXPECT_EQ(fake.leds.back(), std::make_tuple(Uint8{255}, Uint8{128}, Uint8{0}));

  ASSERT_NE(pad->haptics(), nullptr);
  const auto localities = pad->haptics()->supportedLocalities();
  EXPECT_TRUE(localities.count(std::string{GCHapticsLocalityHandles}));
  EXPECT_TRUE(localities.count(std::string{GCHapticsLocalityTriggers}));
  auto engine = pad->haptics()->createEngineWithLocality(GCHapticsLocalityLeftHandle);
  ASSERT_TRUE(engine);
  std::string error;
  ASSERT_TRUE(engine->startAndReturnError(&error)) << error;
  auto pattern = CHHapticPattern::create(
      {CHHapticEvent{CHHapticEventTypeHapticContinuous,
                     {{CHHapticEventParameterIDHapticIntensity, 1.0f}}, 0, GCHapticDurationInfinite}},
      &error);
  ASSERT_TRUE(pattern) << error;
  auto player = engine->createPlayerWithPattern(*pattern, &error);
  ASSERT_TRUE(player) << error;
  ASSERT_TRUE(player->sendParameters({{CHHapticDynamicParameterIDHapticIntensityControl, 1.0f, 0}},
                                     0, &error));
  ASSERT_TRUE(player->startAtTime(0, &error));
  ASSERT_FALSE(fake.rumbles.empty());
  EXPECT_EQ(fake.rumbles.back(), std::make_tuple(Uint16{65535}, Uint16{0}));
  ASSERT_TRUE(player->stopAtTime(0, &error));
  EXPECT_EQ(fake.rumbles.back(), std::make_tuple(Uint16{0}, Uint16{0}));

  auto triggers = pad->haptics()->createEngineWithLocality(GCHapticsLocalityRightTrigger);
  ASSERT_TRUE(triggers && triggers->startAndReturnError(&error)) << error;
  auto trigger_player = triggers->createPlayerWithPattern(*pattern, &error);
  ASSERT_TRUE(trigger_player);
  trigger_player->sendParameters({{CHHapticDynamicParameterIDHapticIntensityControl, 0.5f, 0}}, 0,
                                 &error);
  trigger_player->startAtTime(0, &error);
  ASSERT_FALSE(fake.trigger_rumbles.empty());
  EXPECT_EQ(fake.trigger_rumbles.back(), std::make_tuple(Uint16{0}, Uint16{32768}));

  // Adaptive triggers reach the device as its effect report.
  dualsense->rightAdaptiveTrigger().setModeWeaponWithStartPosition(0.2f, 0.4f, 1.0f);
  ASSERT_EQ(fake.effects.size(), 1u);
  const auto& report = fake.effects.back();
  ASSERT_EQ(report.size(), 47u);
  EXPECT_EQ(report[0], 0x04);
  EXPECT_EQ(report[10], 0x02);
  EXPECT_EQ(report[11], 51);
  EXPECT_EQ(report[12], 102);
  EXPECT_EQ(report[13], 255);
  dualsense->leftAdaptiveTrigger().setModeOff();
  EXPECT_EQ(fake.effects.back()[0], 0x08);
  EXPECT_EQ(fake.effects.back()[21], 0x05);

  pad->setPlayerIndex(GCControllerPlayerIndex2);
  EXPECT_EQ(SDL_GameControllerGetPlayerIndex(pad->sdlController()), 1);
  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  EXPECT_TRUE(GCController::controllers().empty());
}

TEST_F(GameControllerTest, HotPlugIsNotifiedAndAGonePadStopsTakingFeedback) {
  EXPECT_TRUE(GCController::controllers().empty());
  std::vector<std::pair<std::string, GCControllerRef>> seen;
  auto& center = NSNotificationCenter::defaultCenter();
  auto record = [&](const NSNotification& n) {
    ASSERT_EQ(*n.object_type, typeid(GCController));
    seen.emplace_back(n.name, std::static_pointer_cast<GCController>(n.object));
  };
  const auto on_connect = center.addObserverForName(std::string{GCControllerDidConnectNotification}, record);
  const auto on_disconnect =
      center.addObserverForName(std::string{GCControllerDidDisconnectNotification}, record);

  FakePad fake;
  const int index = attach(fake, 0x045E, 0x0B12, "Harbor Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_PumpEvents();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, GCControllerDidConnectNotification);
  const GCControllerRef pad = seen[0].second;
  EXPECT_EQ(pad->productCategory(), "Xbox One");
  EXPECT_NE(dynamic_cast<GCXboxGamepad*>(pad->extendedGamepad()), nullptr);
  EXPECT_EQ(GCController::controllers().size(), 1u);
  auto engine = pad->haptics()->createEngineWithLocality(GCHapticsLocalityHandles);
  ASSERT_TRUE(engine);

  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, GCControllerDidDisconnectNotification);
  EXPECT_EQ(seen[1].second, pad);
  EXPECT_TRUE(GCController::controllers().empty());
  EXPECT_FALSE(pad->connected());
  std::string error;
  EXPECT_FALSE(engine->startAndReturnError(&error));
  EXPECT_EQ(error, "the haptic device is no longer connected");
  EXPECT_FALSE(pad->extendedGamepad()->buttonA().isPressed());
  center.removeObserver(on_connect);
  center.removeObserver(on_disconnect);
}

} // namespace
