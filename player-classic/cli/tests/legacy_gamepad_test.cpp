// The legacy window driven by a gamepad alone: "farrowick" without arguments on a private X
// display, against our engine paired in-process first with the driver's settings-store
// identity. The driver makes a virtual game controller in its own process on the test's command
// (a test has no way to plug a real one in), and every step below is a press of its buttons or
// a push of its stick: no key is typed. The window report tells the page, where the focus is and
// what is shown; the settings changed by the pad are read back from the portable store.

#include "legacy_pairing.h"
#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "x_session.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1600, .height = 1000}};
  return x;
}

using tp_test::endsWith;
using tp_test::eventually;

bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// One interactive start in a portable folder that starts with the paired store, with the
// driver taking pad commands.
class PadRun : public tp_test::LegacyRun {
public:
  PadRun(const std::string& cwd, const std::string& store)
      : LegacyRun(userDisplay(), cwd,
                  {.argv = {"farrowick"}, .store = store, .sound = true, .commands = true})
  {
    {
      QSettings settings(QString::fromStdString(storePath()), QSettings::IniFormat);
      // Software decoding, as no hardware decoder exists here and the window would warn first.
      settings.setValue(QStringLiteral("videodec"), 2);
    }
    start();
  }

  std::string output() const { return diagnostics(); }

  bool waitForLine(const std::string& wanted, std::chrono::milliseconds limit = 30s) const
  {
    return eventually([&] { return line(wanted) == wanted; }, limit);
  }
  std::string focusAt() const { return line("focus-at "); }
  // The focus's place, "x=… y=…", and its horizontal coordinate.
  int focusX() const
  {
    const std::string at = focusAt();
    const size_t x = at.find("x=");
    return x == std::string::npos ? -1 : std::stoi(at.substr(x + 2));
  }
  // The app that the selected tile's tool tip names. Placeholder art shows its app's name in
  // a label, which tells nothing of the selection: a tile whose art is late would otherwise
  // pass for the selected one once the real one's tip has timed out.
  std::string selectedApp() const
  {
    const bool desktop = tipNames("Desktop");
    const bool sketchpad = tipNames("Sketchpad");
    return desktop == sketchpad ? "" : desktop ? "Desktop" : "Sketchpad";
  }
  bool onMenuEntry(const std::string& label) const
  {
    return contains(focus(), "MenuItem") && endsWith(focus(), " outside-stack : " + label);
  }

  // The virtual pad made, and opened by the player.
  bool attachPad() { return padCommand("pad attach", "pad ready 0"); }

  // One press and release of the pad's button by SDL's name ("a", "dpup", "start"...), or one
  // push of the left stick ("stick right"), done once the player's polls have seen both.
  bool pad(const std::string& input) { return padCommand("pad " + input, "pad ready " + std::to_string(++m_Presses)); }

  // A press that moves the focus somewhere else.
  bool padMovingFocus(const std::string& input)
  {
    const std::string before = focus() + "\n" + focusAt();
    return pad(input) && eventually([&] { return focus() + "\n" + focusAt() != before; }, 10s);
  }

private:
  bool tipNames(const std::string& app) const
  {
    for (const auto& l : tp_test::linesOf(report())) {
      if (l.rfind("text ", 0) == 0 && l.rfind("text appName ", 0) != 0 && endsWith(l, " : " + app)) {
        return true;
      }
    }
    return false;
  }

  // The driver takes the file's one line away when it has run it.
  bool padCommand(const std::string& text, const std::string& doneLine)
  {
    if (!eventually([&] { return !commandPending(); })) {
      return false;
    }
    command(text);
    return waitForLine(doneLine, 20s);
  }

  int m_Presses = 0;
};

// A stored value as the next run reads it.
std::string stored(const std::string& storeFile, const std::string& key)
{
  QSettings settings(QString::fromStdString(storeFile), QSettings::IniFormat);
  return settings.value(QString::fromStdString(key)).toString().toStdString();
}

class LegacyGamepad : public tp_test::PairedEngineTest {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    ASSERT_TRUE(tp_test::sharedSound().ok());
    tp_test::putDriverOnPath();
    m_Engine.set_apps_json(R"({"env":{},"apps":[{"name":"Sketchpad"},{"name":"Desktop"}]})");
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
    ASSERT_NO_FATAL_FAILURE(pairStore());
  }
};

TEST_F(LegacyGamepad, HostsAppsAndSettingsByPadAlone)
{
  PadRun run(m_Dir.file("run"), m_Store);
  ASSERT_TRUE(run.ready()) << run.output();
  ASSERT_TRUE(run.attachPad()) << run.output();

  // The hosts page came up before the pad: no tile is selected until the pad moves.
  ASSERT_TRUE(run.pad("dpright")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onTile(); })) << run.output();
  const std::string hostTile = run.focusAt();

  // X opens the host's menu on its first entry. Once the host is polled that is View All Apps;
  // a menu opened before is closed and opened again.
  ASSERT_TRUE(eventually(
      [&] {
        if (!run.pad("x") || !eventually([&] { return contains(run.focus(), "MenuItem"); }, 10s)) {
          return false;
        }
        if (eventually([&] { return run.onMenuEntry("View All Apps") && run.showsText("PC Status: Online"); }, 3s)) {
          return true;
        }
        run.pad("b");
        eventually([&] { return run.onTile(); }, 10s);
        return false;
      },
      90s))
      << run.output();
  // The D-pad walks the menu, and B closes it with the tile selected again.
  ASSERT_TRUE(run.pad("dpdown")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onMenuEntry("Test Network"); }, 10s)) << run.output();
  ASSERT_TRUE(run.pad("dpup")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onMenuEntry("View All Apps"); }, 10s)) << run.output();
  ASSERT_TRUE(run.pad("b")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onTile() && !run.showsText("PC Status: Online"); }, 10s)) << run.output();
  EXPECT_EQ(run.focusAt(), hostTile);
  EXPECT_EQ(run.line("page "), "page Computers depth 1");

  // Up from the top row reaches the tool bar; left and right walk it, down comes back.
  ASSERT_TRUE(run.padMovingFocus("dpup")) << run.output();
  EXPECT_TRUE(endsWith(run.focus(), " outside-stack : settings.svg")) << run.output();
  ASSERT_TRUE(run.padMovingFocus("dpleft")) << run.output();
  EXPECT_TRUE(contains(run.focus(), " outside-stack : ")) << run.output();
  EXPECT_FALSE(endsWith(run.focus(), ": settings.svg")) << run.output();
  ASSERT_TRUE(run.padMovingFocus("dpright")) << run.output();
  EXPECT_TRUE(endsWith(run.focus(), " outside-stack : settings.svg")) << run.output();
  ASSERT_TRUE(run.padMovingFocus("dpdown")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.output();
  EXPECT_EQ(run.focusAt(), hostTile);

  // A opens the host. With a pad connected the apps page starts on its first tile, which names
  // its app in a tool tip, the box art having no name written on it.
  const std::string appsPage = "page " + m_HostName + " depth 2";
  ASSERT_TRUE(run.pad("a")) << run.output();
  ASSERT_TRUE(run.waitForLine(appsPage)) << run.output();
  std::string firstName;
  ASSERT_TRUE(eventually([&] {
    firstName = run.selectedApp();
    return run.onTile() && !firstName.empty();
  })) << run.output();
  const std::string secondName = firstName == "Desktop" ? "Sketchpad" : "Desktop";
  const int firstApp = run.focusX();

  // The stick moves right to the next tile, the D-pad back and forth.
  const auto movesTo = [&](const std::string& input, const std::string& name) {
    return run.padMovingFocus(input) && run.onTile() && eventually([&] { return run.selectedApp() == name; }, 10s);
  };
  ASSERT_TRUE(movesTo("stick right", secondName)) << run.output();
  const int secondApp = run.focusX();
  EXPECT_GT(secondApp, firstApp) << run.output();
  ASSERT_TRUE(movesTo("dpleft", firstName)) << run.output();
  EXPECT_EQ(run.focusX(), firstApp) << run.output();
  ASSERT_TRUE(movesTo("dpright", secondName)) << run.output();
  EXPECT_EQ(run.focusX(), secondApp) << run.output();

  // The app's menu, walked and closed; the same tile keeps the selection.
  ASSERT_TRUE(run.pad("x")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onMenuEntry("Launch Game"); }, 10s)) << run.output();
  ASSERT_TRUE(run.pad("dpdown")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onMenuEntry("Direct Launch"); }, 10s)) << run.output();
  ASSERT_TRUE(run.pad("b")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.output();
  EXPECT_EQ(run.focusX(), secondApp) << run.output();
  EXPECT_EQ(run.line("page "), appsPage);

  // B goes back to the hosts, with the host's tile selected.
  ASSERT_TRUE(run.pad("b")) << run.output();
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.onTile() && run.focusAt() == hostTile; }, 10s)) << run.output();

  // Start opens the settings, with the first control focused for the pad.
  ASSERT_TRUE(run.pad("start")) << run.output();
  ASSERT_TRUE(run.waitForLine("page Settings depth 2")) << run.output();
  ASSERT_TRUE(eventually([&] { return contains(run.focus(), "ComboBox") && contains(run.focus(), " in-stack "); }))
      << run.output();
  const std::string resolutionList = run.focusAt();

  // Here the D-pad's up and down move as Tab and Backtab: down to the frame rate list and the
  // bitrate slider, up back to the list.
  ASSERT_TRUE(run.padMovingFocus("dpdown")) << run.output();
  ASSERT_TRUE(contains(run.focus(), "ComboBox")) << run.output();
  const std::string frameRateList = run.focusAt();
  ASSERT_TRUE(run.padMovingFocus("dpdown")) << run.output();
  ASSERT_TRUE(contains(run.focus(), "Slider")) << run.output();
  ASSERT_TRUE(run.padMovingFocus("dpup")) << run.output();
  ASSERT_TRUE(contains(run.focus(), "ComboBox")) << run.output();
  EXPECT_EQ(run.focusAt(), frameRateList);
  EXPECT_NE(frameRateList, resolutionList);

  // A opens the list; inside it the D-pad moves by the arrows again, up from 60 to 30 FPS, and
  // A takes that entry.
  ASSERT_TRUE(run.showsText("60 FPS")) << run.output();
  ASSERT_FALSE(run.showsText("30 FPS")) << run.output();
  ASSERT_TRUE(run.pad("a")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.showsText("30 FPS"); }, 10s)) << run.output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(run.pad("dpup")) << run.output();
  ASSERT_TRUE(run.pad("a")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.showsText("30 FPS") && !run.showsText("60 FPS"); }, 10s)) << run.output();
  ASSERT_TRUE(eventually([&] { return contains(run.focus(), "ComboBox") && run.focusAt() == frameRateList; }, 10s))
      << run.output();

  // On down to V-Sync, which A (Space here) turns off.
  bool onVsync = false;
  for (int i = 0; i < 6 && !onVsync; i++) {
    ASSERT_TRUE(run.padMovingFocus("dpdown")) << run.output();
    onVsync = endsWith(run.focus(), " in-stack : V-Sync");
  }
  ASSERT_TRUE(onVsync) << run.output();
  ASSERT_TRUE(run.pad("a")) << run.output();
  // Nothing is written before the page is left.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(stored(run.storePath(), "vsync"), "");

  // B leaves the page, which writes the store.
  ASSERT_TRUE(run.pad("b")) << run.output();
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.output();
  EXPECT_TRUE(eventually([&] { return stored(run.storePath(), "vsync") == "false"; })) << tp_test::readFile(run.storePath());
  EXPECT_EQ(stored(run.storePath(), "fps"), "30");

  // Back on the hosts the D-pad moves by the arrows again: up to the tool bar's settings
  // button, whose A opens the settings too, and B comes back.
  ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.output();
  ASSERT_TRUE(run.padMovingFocus("dpup")) << run.output();
  ASSERT_TRUE(endsWith(run.focus(), " outside-stack : settings.svg")) << run.output();
  ASSERT_TRUE(run.pad("a")) << run.output();
  ASSERT_TRUE(run.waitForLine("page Settings depth 2")) << run.output();
  ASSERT_TRUE(eventually([&] { return contains(run.focus(), "ComboBox") && run.focusAt() == resolutionList; }))
      << run.output();
  ASSERT_TRUE(run.pad("b")) << run.output();
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.output();
  EXPECT_EQ(stored(run.storePath(), "vsync"), "false");
  EXPECT_EQ(run.qmlComplaints(), "");
}

} // namespace
