// The settings page as a user meets it: "farrowick" without arguments on a private X desktop
// with a window manager, the page opened with the Menu key, every control changed by keyboard
// alone (xdotool), and each preference read back from the portable settings store once the page
// is left or the program closed. The driver reports the page's focus and texts; host polling
// is read from the log.

#include "legacy_run.h"
#include "player_run.h"
#include "streamingpreferences.h"
#include "support.h"

#include "x_session.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <chrono>
#include <string>
#include <utility>
#include <vector>


namespace {

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1600, .height = 1000}};
  return x;
}

using tp_test::endsWith;
using tp_test::eventually;
using namespace std::chrono_literals;

// One interactive start in a portable folder of its own, with software decoding chosen so that
// no decoder warning opens first.
class WindowRun : public tp_test::LegacyRun {
public:
  WindowRun()
      : LegacyRun(userDisplay(), "", {.argv = {tp_test::legacyDriverPath()}, .store = "[General]\nvideodec=2\n"})
  {
    start();
  }

  // Tab to the check box with that text; false when it is not the next stop.
  bool tabToCheckBox(const std::string& text, std::chrono::milliseconds limit = 10s) const
  {
    key("Tab");
    return eventually([&] { return endsWith(focus(), " in-stack : " + text); }, limit);
  }
  // Tab to the next drop-down list (lists show no text of their own in the report).
  bool tabToList(std::chrono::milliseconds limit = 10s) const
  {
    key("Tab");
    return eventually([&] { return focus().find("ComboBox") != std::string::npos; }, limit);
  }
  void toggle(const std::string& text, bool& ok) const
  {
    ok = ok && tabToCheckBox(text);
    if (ok) {
      key("space");
    }
  }

  // Closes the window as the window manager's close button does.
  void close() const { userDisplay().wmctrl({"-i", "-c", window()}); }
  int exitStatus() { return LegacyRun::exitStatus(30000); }
};

// A stored value as the next run reads it.
std::string stored(const std::string& storeFile, const std::string& key)
{
  QSettings settings(QString::fromStdString(storeFile), QSettings::IniFormat);
  return settings.value(QString::fromStdString(key)).toString().toStdString();
}

class LegacySettings : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(userDisplay().ok()) << userDisplay().error(); }
};

struct StoredCase {
  std::string control;
  std::string key;
  std::string value;
};

const std::string k_Started = "Host polling started";
const std::string k_Stopped = "Host polling stopped";

// Every control of the page by keyboard, in the page's own Tab order, then Escape: the store
// holds each change under the key earlier runs wrote.
TEST_F(LegacySettings, EveryControlByKeyboardReachesTheStore)
{
  WindowRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.logCount(k_Started) == 1; })) << run.logs();
  run.key("Menu");
  ASSERT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.focus().find("focus SettingsView") == 0; })) << run.diagnostics();

  // Tab passes the tool bar first, then reaches the resolution list. A custom resolution: Right
  // walks the list to its last entry, which opens the dialog.
  bool onList = false;
  for (int i = 0; i < 8 && !onList; i++) {
    onList = run.tabToList(2000ms);
  }
  ASSERT_TRUE(onList) << run.diagnostics();
  bool dialog = false;
  for (int i = 0; i < 12 && !dialog; i++) {
    run.key("Right");
    dialog = eventually([&] { return run.report().find(" : Enter a custom resolution:\n") != std::string::npos; }, 1500ms);
  }
  ASSERT_TRUE(dialog) << run.diagnostics();
  // The dialog opens with the focus in its width field, not before.
  ASSERT_TRUE(eventually([&] {
    return run.focus().find("TextField") != std::string::npos && run.focus().find(" outside-stack ") != std::string::npos;
  })) << run.diagnostics();
  const auto fieldShows = [&](const std::string& name, const std::string& text) {
    const std::string shown = run.line("text " + name + " ");
    return endsWith(shown, " : " + text);
  };
  run.type("1000");
  ASSERT_TRUE(eventually([&] { return fieldShows("customWidthField", "1000"); })) << run.diagnostics();
  // Tab moves on to the height field: the focus line, which shows the width field's text, changes.
  const std::string inWidthField = run.focus();
  run.key("Tab");
  ASSERT_TRUE(eventually([&] {
    const std::string focus = run.focus();
    return focus != inWidthField && focus.find("TextField") != std::string::npos;
  })) << run.diagnostics();
  run.type("700");
  ASSERT_TRUE(eventually([&] { return fieldShows("customHeightField", "700"); })) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return run.report().find("Enter a custom resolution:") == std::string::npos; }))
      << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.report().find(" : Custom (1000x700)\n") != std::string::npos; }))
      << run.diagnostics();

  // Closing the dialog leaves the focus in the page, at the list or before it: V-Sync is the
  // anchor from where the controls before it are reached backwards.
  bool ok = false;
  for (int i = 0; i < 10 && !ok; i++) {
    ok = run.tabToCheckBox("V-Sync", 2000ms);
  }
  ASSERT_TRUE(ok) << run.diagnostics();
  // Display mode: the recommended entry comes first, "Fullscreen" next.
  run.key("shift+Tab");
  ASSERT_TRUE(eventually([&] { return run.focus().find("ComboBox") != std::string::npos; })) << run.diagnostics();
  run.key("Right");
  ASSERT_TRUE(eventually([&] { return run.report().find(" : Fullscreen\n") != std::string::npos; })) << run.diagnostics();
  run.key("shift+Tab");
  ASSERT_TRUE(eventually([&] { return run.focus().find("Slider") != std::string::npos; })) << run.diagnostics();
  run.key("shift+Tab");
  ASSERT_TRUE(eventually([&] { return run.focus().find("ComboBox") != std::string::npos; })) << run.diagnostics();
  run.key("Left"); // 30 FPS
  ASSERT_TRUE(eventually([&] { return run.report().find(" : 30 FPS\n") != std::string::npos; })) << run.diagnostics();
  const int automatic = StreamingPreferences::getDefaultBitrate(1000, 700, 30, false);
  ASSERT_TRUE(eventually([&] {
    return run.report().find(" : Video bitrate: " + QString::number(automatic / 1000.0).toStdString() + " Mbps\n") !=
           std::string::npos;
  })) << run.diagnostics();

  // The slider: the user's own bitrate from now on, and the default button appears.
  run.key("Tab");
  ASSERT_TRUE(eventually([&] { return run.focus().find("Slider") != std::string::npos; })) << run.diagnostics();
  run.key("Left");
  const std::string useDefault = "Use Default (" + QString::number(automatic / 1000.0).toStdString() + " Mbps)";
  ASSERT_TRUE(run.tabToCheckBox(useDefault)) << run.diagnostics();
  ok = run.tabToList();
  run.toggle("V-Sync", ok);
  // Frame pacing is disabled with V-Sync off, and HDR only with a capable decoder: both are
  // skipped by Tab then.
  run.key("Tab");
  ASSERT_TRUE(eventually([&] {
    return endsWith(run.focus(), " : Enable HDR") || run.focus().find("ComboBox") != std::string::npos;
  })) << run.diagnostics();
  if (endsWith(run.focus(), " : Enable HDR")) {
    ok = ok && run.tabToList();
  }
  run.key("Right"); // 5.1 surround sound
  run.toggle("Mute host PC speakers while streaming", ok);
  run.toggle("Mute audio stream when Farrowick is not the active window", ok);
  run.toggle("Optimize game settings for streaming", ok);
  run.toggle("Quit app on host PC after ending stream", ok);
  ok = ok && run.tabToList();
  run.key("Right"); // Deutsch
  ASSERT_TRUE(ok) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.logs().find("No translation available for \"de\"") != std::string::npos; }))
      << run.logs();
  ok = ok && run.tabToList();
  run.key("Right"); // Maximized
  run.toggle("Show connection quality warnings", ok);
  run.toggle("Show configuration warnings", ok);
  run.toggle("Chat app rich presence integration", ok);
  run.toggle("Keep the display awake while streaming", ok);
  run.toggle("Optimize mouse for remote desktop instead of games", ok);
  run.toggle("Capture system keyboard shortcuts", ok);
  ok = ok && run.tabToList();
  run.key("Right"); // always
  run.toggle("Use touchscreen as a virtual trackpad", ok);
  run.toggle("Swap left and right mouse buttons", ok);
  run.toggle("Reverse mouse scrolling direction", ok);
  run.toggle("Swap A/B and X/Y gamepad buttons", ok);
  run.toggle("Force gamepad #1 always connected", ok);
  run.toggle("Enable mouse control with gamepads by holding the 'Start' button", ok);
  run.toggle("Process gamepad input when Farrowick is in the background", ok);
  ok = ok && run.tabToList();
  run.key("Right"); // decoder: software -> hardware
  ok = ok && run.tabToList();
  run.key("Right"); // codec: H.264
  ok = ok && run.tabToList();
  run.key("Right"); // renderer: Vulkan
  run.toggle("Enable YUV 4:4:4", ok);
  run.toggle("Unlock bitrate limit (Experimental)", ok);
  run.toggle("Automatically find PCs on the local network (Recommended)", ok);
  ASSERT_TRUE(ok) << run.diagnostics();

  // Discovery follows at once: polling restarts, now without mDNS.
  EXPECT_TRUE(eventually([&] { return run.logCount(k_Started) == 2 && run.logCount(k_Stopped) == 1; })) << run.logs();
  EXPECT_TRUE(eventually([&] { return run.logs().find("mDNS is disabled by user preference") != std::string::npos; }))
      << run.logs();

  run.toggle("Automatically detect blocked connections (Recommended)", ok);
  run.toggle("Show performance stats while streaming", ok);
  ASSERT_TRUE(ok) << run.diagnostics();

  // Nothing is written before the page is left.
  EXPECT_EQ(stored(run.storePath(), "width"), "");

  run.key("Escape");
  ASSERT_TRUE(run.waitFor("page Computers depth 1")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return stored(run.storePath(), "defaultver") == "2"; })) << tp_test::readFile(run.storePath());

  const std::vector<StoredCase> cases = {
      {"resolution, custom", "width", "1000"},
      {"resolution, custom", "height", "700"},
      {"frame rate", "fps", "30"},
      {"bitrate slider", "bitrate", std::to_string(automatic - 500)},
      {"bitrate slider", "autoadjustbitrate", "false"},
      {"display mode", "windowmode", "0"},
      {"V-Sync", "vsync", "false"},
      {"frame pacing, with V-Sync", "framepacing", "false"},
      {"audio configuration", "audiocfg", "1"},
      {"mute host speakers", "hostaudio", "true"},
      {"mute on focus loss", "muteonfocusloss", "true"},
      {"game optimisations", "gameopts", "false"},
      {"quit app after", "quitAppAfter", "true"},
      {"language", "language", "4"},
      {"interface display mode", "uidisplaymode", "1"},
      {"connection warnings", "connwarnings", "false"},
      {"configuration warnings", "confwarnings", "false"},
      {"rich presence", "richpresence", "false"},
      {"keep awake", "keepawake", "false"},
      {"absolute mouse", "mouseacceleration", "true"},
      {"capture system keys", "capturesyskeys", "2"},
      {"touchscreen trackpad", "abstouchmode", "false"},
      {"swap mouse buttons", "swapmousebuttons", "true"},
      {"reverse scrolling", "reversescroll", "true"},
      {"swap face buttons", "swapfacebuttons", "true"},
      {"single gamepad", "multicontroller", "false"},
      {"gamepad mouse", "gamepadmouse", "false"},
      {"background gamepad", "backgroundgamepad", "true"},
      {"video decoder", "videodec", "1"},
      {"video codec", "videocfg", "1"},
      {"renderer", "renderer", "1"},
      {"YUV 4:4:4, bitrate left alone", "yuv444", "true"},
      {"unlock bitrate", "unlockbitrate", "true"},
      {"local discovery", "mdns", "false"},
      {"blocked-connection detection", "detectnetblocking", "false"},
      {"performance overlay", "showperfoverlay", "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored(run.storePath(), c.key), c.value) << c.control << " (" << c.key << ")";
  }
  EXPECT_EQ(run.qmlComplaints(), "");
}

// The other ways off the page write the store too: the tool bar's back button, and closing the
// program while the page is shown.
TEST_F(LegacySettings, BackButtonAndClosingTheProgramSave)
{
  for (const bool closeProgram : {false, true}) {
    SCOPED_TRACE(closeProgram ? "program closed" : "back button");
    WindowRun run;
    ASSERT_TRUE(run.ready()) << run.diagnostics();
    run.key("Menu");
    ASSERT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();
    ASSERT_TRUE(eventually([&] { return run.focus().find("focus SettingsView") == 0; })) << run.diagnostics();
    bool reached = false;
    for (int i = 0; i < 10 && !reached; i++) {
      reached = run.tabToCheckBox("V-Sync", 2000ms);
    }
    ASSERT_TRUE(reached) << run.diagnostics();
    run.key("space");
    EXPECT_EQ(stored(run.storePath(), "vsync"), "");

    if (closeProgram) {
      run.close();
      EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    } else {
      // The back button sits at the tool bar's left end.
      userDisplay().xdotool({"mousemove", "--window", run.window(), "35", "30", "click", "1"});
      ASSERT_TRUE(run.waitFor("page Computers depth 1")) << run.diagnostics();
    }
    EXPECT_TRUE(eventually([&] { return stored(run.storePath(), "vsync") == "false"; })) << tp_test::readFile(run.storePath());
    EXPECT_EQ(stored(run.storePath(), "defaultver"), "2");
  }
}

} // namespace
