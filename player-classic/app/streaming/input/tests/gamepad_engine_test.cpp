// A virtual game controller of SDL through the input handler and the protocol library to our
// engine, which makes a virtual gamepad of it at a stand-in gamepad broker; the broker's
// rumble report comes back through the session's user events to the controller, and the tools
// bar's chord stays with the player.

#include "input_test_support.h"

#include "connection_fixture.h"
#include "engine_driver.h"
#include "fake_gamepad_broker.h"
#include "system_broker_place.h"
#include "log_capture.h"
#include "streamingpreferences.h"
#include "toolsbar.h"
#include "x_session.h"

#include <gtest/gtest.h>

namespace {

using input_test::pump;
using input_test::virtual_pad_t;

TEST(gamepad_engine, a_virtual_pad_reaches_the_engines_gamepad_rumble_comes_back_and_the_tools_chord_stays) {
  if (const std::string why = test::system_broker_unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  test::system_broker_place_t place;
  test::fake_gamepad_broker_t broker{test::system_broker_socket};

  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  engine_test::driver_t driver(TF_ENGINE_PATH);
  driver.host.set_display(x.display());
  driver.host.add_option("encoder=software");
  ASSERT_TRUE(driver.launch());
  // The host's gamepad feedback goes to the session as the player's table sends it.
  CONNECTION_CALLBACKS callbacks = conn_test::callbacks();
  callbacks.rumble = Session::clRumble;
  callbacks.rumbleTriggers = Session::clRumbleTriggers;
  callbacks.setControllerLED = Session::clSetControllerLED;
  ASSERT_EQ(QbStartConnection(&driver.info, &driver.config, &callbacks, nullptr, nullptr, nullptr,
                              0, nullptr, 0),
            0)
      << test_log::text();
  ASSERT_TRUE(test_log::wait_for("Received first video packet", 60000)) << test_log::text();

  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "0x7A11/0x0010=XboxOne");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    virtual_pad_t pad("Tallowfen Test Pad", 0x7A11, 0x0010);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    StreamingPreferences prefs;
    prefs.multiController = true;
    prefs.backgroundGamepad = true;
    Session session;
    SdlInputHandler handler(prefs, 1280, 720);
    SessionTestAccess::setInputHandler(session, &handler);
    pump(session);

    // An Xbox pad with trigger motors: the engine makes an Xbox Series pad of it.
    ASSERT_TRUE(broker.wait_for([&] { return broker.created().size() == 1; }))
        << driver.host.output();
    EXPECT_EQ(broker.created()[0].family, 3u);

    // B, RB, Back and down, the right trigger full, sticks at their ends. The pad's input
    // report: its head, the buttons (B and View, D-pad down and RB), 10-bit triggers, then
    // 16-bit sticks with y growing upwards (SDL's y of 32767 is -32767 up, -32768 is 32767).
    for (const int button : {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                             SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_DPAD_DOWN}) {
      pad.button(button, true);
    }
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    pump(session, 200);
    EXPECT_TRUE(broker.wait_for([&] {
      pump(session, 20);
      return test::has_report(broker.reports(), "20 .. .. 10 2822 0000 FF03 FF7F 0180 0080 FF7F");
    })) << test::last_report(broker.reports());

    // A game's rumble at the broker: strong 60 %, weak 80 %, triggers 20 % and 40 %.
    ASSERT_TRUE(broker.send_output({0x03, 0x0F, 20, 40, 60, 80, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(broker.wait_for([&] {
      pump(session, 20);
      const auto feedback = pad.feedback();
      return std::find(feedback.begin(), feedback.end(), "rumble 39321 52428") != feedback.end() &&
             std::find(feedback.begin(), feedback.end(), "triggers 13107 26214") != feedback.end();
    })) << testing::PrintToString(pad.feedback());

    // The tools chord, Back, both shoulders and then Y, opens the bar; the engine's pad lets go
    // of what the chord held and never sees Y, nor A pressed while the bar is open.
    Tools::Bar& bar = Tools::Bar::instance();
    bar.start(Tools::Host{}, Tools::Platform::Mac, QbGetMillis());
    for (const int button : {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                             SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_DPAD_DOWN}) {
      pad.button(button, false);
    }
    // A virtual trigger's axis rests at its lowest value.
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    for (const int axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                           SDL_CONTROLLER_AXIS_RIGHTY}) {
      pad.axis(axis, 0);
    }
    // Buttons and triggers; SDL's virtual sticks rest a step off their middle.
    const std::string neutral = "20 .. .. 10 0000 0000 0000";
    EXPECT_TRUE(broker.wait_for([&] {
      pump(session, 20);
      return test::has_report(broker.reports(), neutral);
    })) << test::last_report(broker.reports());
    for (const int button : {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                             SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
      pad.button(button, true);
    }
    EXPECT_TRUE(broker.wait_for([&] {
      pump(session, 20);
      return test::has_report(broker.reports(), "20 .. .. 10 0830");
    })) << test::last_report(broker.reports());
    const size_t before = broker.reports().size();
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);
    pump(session, 200);
    EXPECT_TRUE(bar.open);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pump(session, 100);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(broker.wait_for([&] {
      pump(session, 20);
      const auto reports = broker.reports();
      return reports.size() > before && test::has_report({reports.begin() + static_cast<long>(before), reports.end()}, neutral);
    })) << test::last_report(broker.reports());
    pump(session, 300);
    const auto reports = broker.reports();
    std::vector<std::uint8_t> last;
    for (size_t i = before; i < reports.size(); i++) {
      // Input reports only; the first button byte holds A (0x10) and Y (0x80).
      if (reports[i].size() > 5 && reports[i][0] == 0x20) {
        EXPECT_EQ(reports[i][4] & 0x90, 0) << test::last_report({reports[i]});
        last = reports[i];
      }
    }
    EXPECT_TRUE(test::has_report({last}, neutral)) << test::last_report({last});
    bar.stop();
    SessionTestAccess::setInputHandler(session, nullptr);
  }
  SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "");
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
  QbStopConnection();
  EXPECT_EQ(conn_test::recorder_t::get().count_prefix("terminated"), 0);
}

} // namespace
