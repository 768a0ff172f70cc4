// Gamepads through the session's event routing, with SDL virtual game controllers: arrival,
// state packets, one or many controller numbers, shortcuts, the gamepad mouse, battery,
// sensors and the host's feedback coming back to the pad.

#include "input_capture.h"
#include "input_test_support.h"

#include "overlaymanager.h"
#include "streamingpreferences.h"
#include "toolsbar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

namespace {

using input_test::capture_t;
using input_test::log_t;
using input_test::pump;
using input_test::virtual_pad_t;

// The buttons of a virtual controller: all but the touchpad button.
const char* const k_AllButtons = "2ff7ff";

// The arrival lines (the library follows an arrival with a neutral state of its own).
std::vector<std::string> arrivals(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind("arrival ", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

class gamepad_input : public testing::Test {
protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
    prefs.multiController = true;
    prefs.gamepadMouse = true;
    prefs.swapFaceButtons = false;
    prefs.backgroundGamepad = true;
    log_t::get().clear();
    Session::s_ActiveSession = &session;
  }

  void TearDown() override {
    handler.reset();
    SessionTestAccess::setInputHandler(session, nullptr);
    Session::s_ActiveSession = nullptr;
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
    unsetenv("NO_GAMEPAD_QUIT");
    unsetenv("STREAM_IGNORE_DEVICE_GUIDS");
    unsetenv("SENSOR_REPORT_RATE_LIMIT_HZ");
  }

  // The handler as the session makes it when the stream starts; pads attached before it
  // arrive through the controller subsystem's start.
  void startHandler() {
    handler = std::make_unique<SdlInputHandler>(prefs, 1280, 720, [this] { return ticks; });
    SessionTestAccess::setInputHandler(session, handler.get());
    pump(session);
  }

  void press(virtual_pad_t& pad, int button, bool down = true) {
    pad.button(button, down);
    pump(session, 30);
  }

  // The handler's clock of a long Start press: it moves only when a test moves it.
  Uint32 ticks = 1000;
  StreamingPreferences prefs;
  Session session;
  std::unique_ptr<SdlInputHandler> handler;
};

std::unique_ptr<virtual_pad_t> makePad(const char* name, Uint16 product = 0x0001,
                                       int buttons = 21) {
  auto pad = std::make_unique<virtual_pad_t>(name, 0x7A11, product,
                                             SDL_JOYSTICK_TYPE_GAMECONTROLLER, buttons);
  EXPECT_TRUE(pad->ok()) << SDL_GetError();
  return pad;
}

TEST_F(gamepad_input, two_pads_get_their_own_numbers_and_states) {
  capture_t capture;
  auto first = makePad("Tallowfen Test Pad One");
  auto second = makePad("Tallowfen Test Pad Two", 0x0002);
  startHandler();
  EXPECT_EQ(handler->getAttachedGamepadMask(), 0x3);

  // Virtual pads carry their triggers on axes, rumble both ways, a light and report battery.
  auto lines = arrivals(capture.settle());
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string("arrival 0 type 0 caps c7 buttons ") + k_AllButtons);
  EXPECT_EQ(lines[1], std::string("arrival 1 type 0 caps c7 buttons ") + k_AllButtons);
  EXPECT_TRUE(log_t::get().contains(
      "Gamepad 1 (player 1) is: Tallowfen Test Pad Two (VID/PID: 0x7a11/0x0002)"));

  press(*second, SDL_CONTROLLER_BUTTON_A);
  second->axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  pump(session, 30);
  second->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  pump(session, 30);
  lines = capture.settle();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "pad 1 mask 3 buttons 1000 lt 0 rt 0 ls 0 0 rs 0 0");
  // Up is positive at the host; -32768 becomes 32767; a full trigger is 255.
  EXPECT_EQ(lines.back(), "pad 1 mask 3 buttons 1000 lt 0 rt 255 ls 0 32767 rs 0 0");

  // The first pad goes: a neutral state with its bit gone; a new pad takes slot and number 0.
  first.reset();
  pump(session);
  lines = capture.settle();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "pad 0 mask 2 buttons 0 lt 0 rt 0 ls 0 0 rs 0 0");
  EXPECT_TRUE(log_t::get().contains("Gamepad 0 is gone"));

  auto third = makePad("Tallowfen Test Pad Three", 0x0003);
  pump(session);
  lines = arrivals(capture.settle());
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string("arrival 0 type 0 caps c7 buttons ") + k_AllButtons);
  press(*third, SDL_CONTROLLER_BUTTON_B);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"pad 0 mask 3 buttons 2000 lt 0 rt 0 ls 0 0 rs 0 0"});
}

TEST_F(gamepad_input, one_controller_number_merges_every_pad) {
  prefs.multiController = false;
  capture_t capture;
  auto first = makePad("Tallowfen Test Pad One");
  auto second = makePad("Tallowfen Test Pad Two", 0x0002);
  startHandler();
  EXPECT_EQ(handler->getAttachedGamepadMask(), 0x1);
  auto lines = arrivals(capture.settle());
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0].substr(0, 10), "arrival 0 ");
  EXPECT_EQ(lines[1].substr(0, 10), "arrival 0 ");

  press(*first, SDL_CONTROLLER_BUTTON_A);
  press(*second, SDL_CONTROLLER_BUTTON_B);
  first->axis(SDL_CONTROLLER_AXIS_LEFTX, 1000);
  second->axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
  // A virtual trigger rests at -32768; 0 is half way, 16384 of SDL's 0 to 32767.
  second->axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
  pump(session, 60);
  lines = capture.settle();
  ASSERT_FALSE(lines.empty());
  // Buttons together, the stick pushed furthest, the deepest trigger (16384 of 32767 is 127).
  EXPECT_EQ(lines.back(), "pad 0 mask 1 buttons 3000 lt 127 rt 0 ls -20000 0 rs 0 0");
}

TEST_F(gamepad_input, shortcuts) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();

  struct row_t {
    const char* name;
    const char* noQuit;
    std::vector<int> buttons;
    bool quits;
    bool statsFlip;
    std::string last;
  };
  const row_t rows[] = {
      {"quit chord",
       nullptr,
       {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
       true,
       false,
       "pad 0 mask 1 buttons 0 lt 0 rt 0 ls 0 0 rs 0 0"},
      {"quit chord with NO_GAMEPAD_QUIT",
       "1",
       {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
       false,
       false,
       "pad 0 mask 1 buttons 330 lt 0 rt 0 ls 0 0 rs 0 0"},
      {"quit chord and a fifth button",
       nullptr,
       {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
       false,
       false,
       "pad 0 mask 1 buttons 1330 lt 0 rt 0 ls 0 0 rs 0 0"},
      {"statistics chord",
       nullptr,
       {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
       false,
       true,
       "pad 0 mask 1 buttons 0 lt 0 rt 0 ls 0 0 rs 0 0"},
  };
  for (const row_t& row : rows) {
    if (row.noQuit != nullptr) {
      setenv("NO_GAMEPAD_QUIT", row.noQuit, 1);
    } else {
      unsetenv("NO_GAMEPAD_QUIT");
    }
    const bool statsBefore = session.getOverlayManager().isOverlayEnabled(Overlay::OverlayStats);
    for (int button : row.buttons) {
      press(*pad, button);
    }
    auto lines = capture.settle();
    ASSERT_FALSE(lines.empty()) << row.name;
    EXPECT_EQ(lines.back(), row.last) << row.name;
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0, row.quits)
        << row.name;
    EXPECT_EQ(session.getOverlayManager().isOverlayEnabled(Overlay::OverlayStats) != statsBefore,
              row.statsFlip)
        << row.name;
    SDL_FlushEvent(SDL_QUIT);
    for (int button : row.buttons) {
      pad->button(button, false);
    }
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      SessionTestAccess::handleEvent(session, event);
    }
    SDL_FlushEvent(SDL_QUIT);
    capture.settle();
  }

  // The shortcut's neutral state keeps the buttons stored: the next state reports those held.
  press(*pad, SDL_CONTROLLER_BUTTON_X);
  press(*pad, SDL_CONTROLLER_BUTTON_BACK);
  press(*pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  press(*pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  press(*pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  EXPECT_EQ(capture.settle().back(), "pad 0 mask 1 buttons 4120 lt 0 rt 0 ls 0 0 rs 0 0");
}

TEST_F(gamepad_input, swapped_face_buttons) {
  prefs.swapFaceButtons = true;
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();
  press(*pad, SDL_CONTROLLER_BUTTON_A);
  press(*pad, SDL_CONTROLLER_BUTTON_Y);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"pad 0 mask 1 buttons 2000 lt 0 rt 0 ls 0 0 rs 0 0",
                                      "pad 0 mask 1 buttons 6000 lt 0 rt 0 ls 0 0 rs 0 0"}));
}

TEST_F(gamepad_input, long_start_press_drives_the_mouse) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();

  // A short press is an ordinary Start, and so is one held for 750 ms.
  press(*pad, SDL_CONTROLLER_BUTTON_START);
  press(*pad, SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_FALSE(log_t::get().contains("Mouse emulation active"));
  press(*pad, SDL_CONTROLLER_BUTTON_START);
  ticks += 750;
  press(*pad, SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_FALSE(log_t::get().contains("Mouse emulation active"));
  capture.settle();

  press(*pad, SDL_CONTROLLER_BUTTON_START);
  ticks += 751;
  press(*pad, SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_TRUE(log_t::get().contains("Mouse emulation active"));
  EXPECT_TRUE(session.getOverlayManager().isOverlayEnabled(Overlay::OverlayStatus));
  capture.settle();

  // Buttons become mouse buttons, the D-pad scrolls, and no state is sent.
  const std::pair<int, std::vector<std::string>> buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, {"press 1", "release 1"}},
      {SDL_CONTROLLER_BUTTON_B, {"press 3", "release 3"}},
      {SDL_CONTROLLER_BUTTON_X, {"press 2", "release 2"}},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {"press 4", "release 4"}},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, {"press 5", "release 5"}},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, {"scroll 120"}},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, {"scroll -120"}},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {"hscroll -120"}},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {"hscroll 120"}},
  };
  for (const auto& [button, expected] : buttons) {
    press(*pad, button);
    press(*pad, button, false);
    EXPECT_EQ(capture.settle(), expected) << button;
  }

  // The stick moves the pointer the same speed both ways (a dead zone of 2 on either side):
  // 20000 of 32766 makes 12 a tick each way.
  for (const Sint16 value : {Sint16(20000), Sint16(-20000)}) {
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, value);
    pump(session, 400);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pump(session, 30);
    const auto lines = capture.settle();
    ASSERT_FALSE(lines.empty()) << value;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex("move (-?[0-9]+) 0"))) << line;
      const int dx = std::stoi(m[1]);
      EXPECT_TRUE(dx % 12 == 0 && (value > 0 ? dx > 0 : dx < 0)) << line;
    }
  }

  press(*pad, SDL_CONTROLLER_BUTTON_START);
  ticks += 751;
  press(*pad, SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_TRUE(log_t::get().contains("Mouse emulation deactivated"));
  EXPECT_FALSE(session.getOverlayManager().isOverlayEnabled(Overlay::OverlayStatus));
  capture.settle();
  press(*pad, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"pad 0 mask 1 buttons 1000 lt 0 rt 0 ls 0 0 rs 0 0"});
}

TEST_F(gamepad_input, mouse_emulation_stops_with_the_handler) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  press(*pad, SDL_CONTROLLER_BUTTON_START);
  ticks += 751;
  press(*pad, SDL_CONTROLLER_BUTTON_START, false);
  pad->axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  pump(session, 200);
  ASSERT_TRUE(capture.waitFor("move "));
  handler.reset();
  EXPECT_FALSE(session.getOverlayManager().isOverlayEnabled(Overlay::OverlayStatus));
  capture.settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(capture.settle().empty());
}

TEST_F(gamepad_input, playstation_pad_without_touchpad_button_reports_back_and_guide_as_misc) {
  SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "0x7A11/0x0005=PS4");
  capture_t capture;
  // Buttons up to the D-pad: no touchpad button to bind.
  auto pad = makePad("Tallowfen Test Pad", 0x0005, 15);
  startHandler();
  auto lines = arrivals(capture.settle());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 17), "arrival 0 type 2 ");
  press(*pad, SDL_CONTROLLER_BUTTON_BACK);
  press(*pad, SDL_CONTROLLER_BUTTON_GUIDE);
  // SDL holds back a Guide release that follows its press within 250 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  press(*pad, SDL_CONTROLLER_BUTTON_GUIDE, false);
  pump(session, 300);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"pad 0 mask 1 buttons 20 lt 0 rt 0 ls 0 0 rs 0 0",
                                      "pad 0 mask 1 buttons 200000 lt 0 rt 0 ls 0 0 rs 0 0",
                                      "pad 0 mask 1 buttons 20 lt 0 rt 0 ls 0 0 rs 0 0"}));
  SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "");
}

TEST_F(gamepad_input, feedback_from_the_host_reaches_the_pad) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  Session::clRumble(0, 1000, 2000);
  Session::clRumbleTriggers(0, 300, 400);
  Session::clSetControllerLED(0, 10, 20, 30);
  // Numbers without a pad are dropped.
  Session::clRumble(5, 1, 1);
  Session::clRumble(16, 1, 1);
  pump(session);
  EXPECT_EQ(pad->feedback(),
            (std::vector<std::string>{"rumble 1000 2000", "triggers 300 400", "led 10 20 30"}));
}

TEST_F(gamepad_input, battery_touchpad_and_sensors) {
  capture_t capture(LI_FF_CONTROLLER_TOUCH_EVENTS);
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();

  SDL_Event event{};
  event.jbattery.type = SDL_JOYBATTERYUPDATED;
  event.jbattery.which = pad->id();
  event.jbattery.level = SDL_JOYSTICK_POWER_WIRED;
  SessionTestAccess::handleEvent(session, event);
  event.jbattery.level = SDL_JOYSTICK_POWER_LOW;
  SessionTestAccess::handleEvent(session, event);
  EXPECT_EQ(capture.settle(), (std::vector<std::string>{"battery 0 state 3 percent 255",
                                                        "battery 0 state 2 percent 20"}));

  event = SDL_Event{};
  event.ctouchpad.type = SDL_CONTROLLERTOUCHPADDOWN;
  event.ctouchpad.which = pad->id();
  event.ctouchpad.touchpad = 1;
  event.ctouchpad.finger = 2;
  event.ctouchpad.x = 0.25f;
  event.ctouchpad.y = 0.5f;
  event.ctouchpad.pressure = 1.0f;
  SessionTestAccess::handleEvent(session, event);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"padtouch 0 1 pad 1 finger 2 at 0.25 0.50 pressure 1.00"});

  // The host asks 250 Hz; the environment caps it at 100: one gyro packet per 10 ms at most.
  setenv("SENSOR_REPORT_RATE_LIMIT_HZ", "100", 1);
  Session::clSetMotionEventState(0, LI_MOTION_TYPE_GYRO, 250);
  pump(session, 30);
  EXPECT_TRUE(
      log_t::get().contains("Sensor report rate limited to 100 Hz by environment variable"));
  struct sample_t {
    Uint32 time;
    float value;
    bool sent;
  };
  const auto feed = [&](std::initializer_list<sample_t> samples) {
    for (const sample_t& sample : samples) {
      SDL_Event sensor{};
      sensor.csensor.type = SDL_CONTROLLERSENSORUPDATE;
      sensor.csensor.timestamp = sample.time;
      sensor.csensor.which = pad->id();
      sensor.csensor.sensor = SDL_SENSOR_GYRO;
      sensor.csensor.data[0] = sample.value;
      SessionTestAccess::handleEvent(session, sensor);
      const auto lines = capture.settle();
      if (sample.sent) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "motion 0 type 2 %.2f 0.00 0.00",
                      sample.value * 57.29578f);
        EXPECT_EQ(lines, std::vector<std::string>{expected}) << sample.time;
      } else {
        EXPECT_TRUE(lines.empty()) << sample.time;
      }
    }
  };
  feed({{1000, 1.0f, true}, {1005, 2.0f, false}, {1010, 2.0f, true}, {1020, 2.0f, false}});

  // One report a second: the longest period a byte of milliseconds holds, 255 ms, not 1000
  // wrapped to 232.
  unsetenv("SENSOR_REPORT_RATE_LIMIT_HZ");
  Session::clSetMotionEventState(0, LI_MOTION_TYPE_GYRO, 1);
  pump(session, 30);
  feed({{2000, 3.0f, true}, {2240, 1.0f, false}, {2255, 1.0f, true}});
}

TEST_F(gamepad_input, ignored_guids_match_without_regard_to_case) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(0), guid, sizeof guid);
  setenv("STREAM_IGNORE_DEVICE_GUIDS",
         (",00000000000000000000000000000000," + QString::fromLatin1(guid).toUpper().toStdString())
             .c_str(),
         1);
  startHandler();
  EXPECT_EQ(handler->getAttachedGamepadMask(), 0);
  EXPECT_TRUE(capture.settle().empty());
  EXPECT_TRUE(log_t::get().contains("Skipping ignored device with GUID: " + std::string(guid)));
}

TEST_F(gamepad_input, joysticks_without_a_mapping_are_named) {
  virtual_pad_t stick("Tallowfen Test Stick", 0x7A11, 0x0099, SDL_JOYSTICK_TYPE_UNKNOWN, 10, 6, 1);
  ASSERT_TRUE(stick.ok()) << SDL_GetError();
  virtual_pad_t wheel("Tallowfen Test Wheel", 0x7A11, 0x0098, SDL_JOYSTICK_TYPE_UNKNOWN, 4, 2, 0);
  ASSERT_TRUE(wheel.ok()) << SDL_GetError();
  EXPECT_EQ(SdlInputHandler::getUnmappedGamepads().toStdString(), "Tallowfen Test Stick");
  EXPECT_TRUE(log_t::get().contains("Joystick likely to be an unmapped game controller"));
  EXPECT_EQ(
      SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED),
      0);

  startHandler();
  SDL_Event event{};
  event.jdevice.type = SDL_JOYDEVICEADDED;
  event.jdevice.which = 0;
  SessionTestAccess::handleEvent(session, event);
  EXPECT_TRUE(log_t::get().contains("Joystick discovered with no mapping: Tallowfen Test Stick"));
  EXPECT_TRUE(
      log_t::get().contains("Number of axes: 6 | Number of buttons: 10 | Number of hats: 1"));
}

// The chord is exactly Back, both shoulders and Y: with another button held the buttons are
// the game's, and letting go of the extra one is no press of the chord.
TEST_F(gamepad_input, the_tools_chord_is_exactly_its_four_buttons) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(Tools::Host{}, Tools::Platform::Mac, 0);
  struct stop_t {
    ~stop_t() { Tools::Bar::instance().stop(); }
  } stopBar;

  press(*pad, SDL_CONTROLLER_BUTTON_A);
  for (const int button :
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_Y}) {
    press(*pad, button);
  }
  EXPECT_FALSE(bar.open);
  auto lines = capture.settle();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "pad 0 mask 1 buttons 9320 lt 0 rt 0 ls 0 0 rs 0 0");
  press(*pad, SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_FALSE(bar.open);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"pad 0 mask 1 buttons 8320 lt 0 rt 0 ls 0 0 rs 0 0"});
}

TEST_F(gamepad_input, the_tool_bar_takes_the_pad_while_open) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  capture.settle();
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(Tools::Host{}, Tools::Platform::Mac, 0);
  struct stop_t {
    ~stop_t() { Tools::Bar::instance().stop(); }
  } stopBar;

  // Y, Back and both shoulders open the bar; the host gets a neutral state.
  for (const int button :
       {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
    press(*pad, button);
  }
  EXPECT_TRUE(bar.open);
  EXPECT_TRUE(log_t::get().contains("Detected tools gamepad combo"));
  auto lines = capture.settle();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "pad 0 mask 1 buttons 0 lt 0 rt 0 ls 0 0 rs 0 0");

  // While it is open nothing reaches the host: buttons, releases and sticks.
  for (const int button :
       {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
    press(*pad, button, false);
  }
  press(*pad, SDL_CONTROLLER_BUTTON_A);
  press(*pad, SDL_CONTROLLER_BUTTON_A, false);
  pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 12345);
  pump(session, 30);
  EXPECT_TRUE(capture.settle().empty());

  // The chord again closes it; with the user's "Controller" switch off the pad stays silent.
  for (const int button :
       {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
    press(*pad, button);
  }
  EXPECT_FALSE(bar.open);
  for (const int button :
       {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
    press(*pad, button, false);
  }
  capture.settle();
  bar.controllerMine = false;
  press(*pad, SDL_CONTROLLER_BUTTON_B);
  EXPECT_TRUE(capture.settle().empty());
  bar.controllerMine = true;
  press(*pad, SDL_CONTROLLER_BUTTON_X);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"pad 0 mask 1 buttons 6000 lt 0 rt 0 ls 12345 0 rs 0 0"});
}

} // namespace

namespace {

// The session's tool-bar host hands what neither it nor the launcher takes to the handler, and
// lets go at the host of the input the user switches off.
TEST_F(gamepad_input, the_session_tool_bar_host_reaches_the_handler) {
  capture_t capture;
  auto pad = makePad("Tallowfen Test Pad");
  startHandler();
  press(*pad, SDL_CONTROLLER_BUTTON_A);
  capture.settle();
  const Tools::Host host = session.toolsHost();

  host.setControls(false, true);
  EXPECT_EQ(capture.settle(),
            std::vector<std::string>{"pad 0 mask 1 buttons 0 lt 0 rt 0 ls 0 0 rs 0 0"});
  host.setControls(true, false);
  EXPECT_EQ(capture.settle(), (std::vector<std::string>{"release 1", "release 2", "release 3",
                                                        "release 4", "release 5"}));

  Overlay::OverlayManager& overlays = session.getOverlayManager();
  const bool shown = overlays.isOverlayEnabled(Overlay::OverlayStats);
  host.perform(Tools::Action::Stats);
  EXPECT_NE(overlays.isOverlayEnabled(Overlay::OverlayStats), shown);
  EXPECT_TRUE(log_t::get().contains("Tools: stats"));
}

} // namespace
