// A host's apps page as a user meets it: "farrowick" without arguments on a private X display
// with a sound server, against our engine paired in-process first with the driver's
// settings-store identity, driven by xdotool keys, the driver reporting what the window shows.
// The hosts page's tile opens the engine's apps with their box art; the desktop app streams the
// engine's picture and comes back running after the disconnect keys; it is resumed, quit for
// another app that then streams, and quit; an app is hidden until View All Apps lists it again;
// a direct-launch app starts as the host is entered, once; a host that goes away takes the user
// back to the hosts.

#include "engine_host.h"
#include "legacy_pairing.h"
#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "x_session.h"

#include <QColor>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The covers' colours, which nothing else on the page has: Desktop's, and Sketchpad's of a
// placeholder's size.
const uint32_t k_ArtColour = 0xC83278;
const uint32_t k_PlaceholderColour = 0x3C5A46;

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  return x;
}

using tp_test::endsWith;
using tp_test::eventually;
using tp_test::linesOf;

// One interactive start in a portable folder that starts with the paired store.
class AppsRun : public tp_test::LegacyRun {
public:
  AppsRun(const std::string& cwd, const std::string& store)
      : LegacyRun(userDisplay(), cwd, {.argv = {"farrowick"}, .store = store, .sound = true})
  {
    {
      QSettings settings(QString::fromStdString(storePath()), QSettings::IniFormat);
      // Software decoding, as no hardware decoder exists here and the window would warn first.
      settings.setValue(QStringLiteral("videodec"), 2);
    }
    start();
  }

  bool waitForLine(const std::string& wanted, std::chrono::milliseconds limit = 60s) const
  {
    return eventually([&] { return line(wanted) == wanted; }, limit);
  }

  // The log's lines naming the apps page's files: QML warnings and errors name them.
  std::string qmlComplaints() const
  {
    return LegacyRun::qmlComplaints({"qrc:/gui/AppView.qml", "qrc:/gui/StreamSegue.qml", "qrc:/gui/QuitSegue.qml"});
  }

  // Both covers shown: Desktop's carries no name, Sketchpad's, of a placeholder's size, its
  // name. Until its cover has come, Desktop shows the player's own placeholder with its name.
  bool waitForCovers(const std::string& dumpFile) const
  {
    return eventually([&] {
      return pixelsOf(k_ArtColour, dumpFile) >= 200 * 267 * 9 / 10 &&
             pixelsOf(k_PlaceholderColour, dumpFile) >= 200 * 267 / 2 && showsText("Sketchpad") &&
             !showsText("Desktop");
    });
  }

  // On a new apps page with its covers, the first tile, Desktop, selected by the keyboard: tiles
  // have no text for the focus line, but the selected Desktop shows its name in a tool tip, its
  // cover having none.
  bool selectDesktop() const
  {
    key("Right");
    return waitForText("Desktop", 5s);
  }

  // The tile right of the selected Desktop, whose tool tip goes away.
  bool selectNextTile() const
  {
    if (!onTile()) {
      return false;
    }
    key("Right");
    return eventually([&] { return !showsText("Desktop"); }, 5s) && onTile();
  }

  // The host's apps page, entered by Return on its tile once the host is online and paired (a
  // tile of a host not yet polled opens its menu instead).
  bool openHost(const std::string& hostName) const
  {
    const std::string appsPage = "page " + hostName + " depth 2";
    return eventually(
        [&] {
          if (!selectFirstTile()) {
            return false;
          }
          key("Return");
          if (eventually([&] { return line(appsPage) == appsPage; }, 3s)) {
            return true;
          }
          key("Escape");
          std::this_thread::sleep_for(500ms);
          return false;
        },
        90s);
  }

  // The host's menu on the hosts page, and the entry so labelled chosen.
  bool chooseHostEntry(const std::string& label) const { return selectFirstTile() && chooseAppEntry(label); }

  // The selected tile's menu opened by the Menu key, and the entry so labelled chosen.
  bool chooseAppEntry(const std::string& label) const
  {
    if (!openTileMenu() || !focusEntry(label)) {
      return false;
    }
    key("Return");
    return true;
  }

  // The number of the main window's pixels of that colour, -1 without a picture.
  long pixelsOf(uint32_t colour, const std::string& dumpFile) const
  {
    int width = 0;
    int height = 0;
    const std::vector<uint32_t> shot =
        tp_test::windowPixels(userDisplay(), tp_test::streamWindow(userDisplay(), pid()), dumpFile, width, height);
    if (shot.empty()) {
      return -1;
    }
    long count = 0;
    for (uint32_t pixel : shot) {
      count += pixel == colour ? 1 : 0;
    }
    return count;
  }
};

class LegacyApps : public tp_test::PairedEngineTest {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    ASSERT_TRUE(tp_test::sharedSound().ok());
    tp_test::putDriverOnPath();
    const std::string cover = m_Dir.file("desktop-cover.png");
    QImage art(300, 400, QImage::Format_RGB32);
    art.fill(QColor::fromRgb(k_ArtColour));
    ASSERT_TRUE(art.save(QString::fromStdString(cover)));
    // Sketchpad's cover has the size of the placeholder older hosts serve: the page writes the
    // name on it.
    const std::string placeholder = m_Dir.file("sketchpad-cover.png");
    QImage blank(628, 888, QImage::Format_RGB32);
    blank.fill(QColor::fromRgb(k_PlaceholderColour));
    ASSERT_TRUE(blank.save(QString::fromStdString(placeholder)));
    m_Engine.set_apps_json(R"({"env":{},"apps":[{"name":"Sketchpad","image-path":")" + placeholder +
                           R"("},{"name":"Desktop","image-path":")" + cover + R"("}]})");
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
    ASSERT_NO_FATAL_FAILURE(pairStore());
  }

  std::string appsPage() const { return "page " + m_HostName + " depth 2"; }

  // The stream of the app shows the engine's picture with the main window hidden (its hide
  // number `shown`); the disconnect keys end it and the apps page is back.
  void streamUntilDisconnected(AppsRun& run, int shown, const std::string& dumpFile)
  {
    ASSERT_TRUE(run.waitForLine("shown no " + std::to_string(shown), 90s)) << run.diagnostics();
    EXPECT_GE(run.picturePsnr(dumpFile), 25.0) << run.diagnostics();
    ASSERT_TRUE(run.pressDisconnectKeys()) << run.diagnostics();
    ASSERT_TRUE(run.waitForLine("shown yes " + std::to_string(shown + 1), 60s)) << run.diagnostics();
    ASSERT_TRUE(run.waitForLine(appsPage(), 30s)) << run.diagnostics();
    ASSERT_TRUE(run.activate()) << run.diagnostics();
  }

  // The selected tile's menu names the app running, or not.
  void expectRunning(AppsRun& run, bool running)
  {
    ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.diagnostics();
    run.key("Menu");
    ASSERT_TRUE(eventually([&] { return run.focus().find("MenuItem") != std::string::npos; }, 10s)) << run.diagnostics();
    EXPECT_EQ(run.showsText("Resume Game"), running) << run.diagnostics();
    EXPECT_EQ(run.showsText("Quit Game"), running) << run.diagnostics();
    EXPECT_EQ(run.showsText("Launch Game"), !running) << run.diagnostics();
    run.key("Escape");
    ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.diagnostics();
  }
};

TEST_F(LegacyApps, TheDesktopStreamsComesBackRunningIsResumedQuitForAnotherAppAndQuit)
{
  AppsRun run(folder("run"), m_Store);
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.openHost(m_HostName)) << run.diagnostics();

  // Both covers arrive: Desktop's carries no name, Sketchpad's, of a placeholder's size, its
  // name.
  ASSERT_TRUE(run.waitForCovers(folder("page.xwd"))) << run.diagnostics();

  // Desktop is launched, and the disconnect keys bring back the page with it running.
  ASSERT_TRUE(run.selectDesktop()) << run.diagnostics();
  run.key("Return");
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, 1, folder("first.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Desktop"));
  ASSERT_NO_FATAL_FAILURE(expectRunning(run, true));

  // Resumed from its menu.
  ASSERT_TRUE(run.chooseAppEntry("Resume Game")) << run.diagnostics();
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, 2, folder("resumed.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Desktop"));

  // Sketchpad while Desktop runs: the question names Desktop; Yes quits it and Sketchpad streams.
  ASSERT_TRUE(run.selectNextTile()) << run.diagnostics();
  run.key("Return");
  const std::string question = "Are you sure you want to quit Desktop? Any unsaved progress will be lost.";
  ASSERT_TRUE(run.waitForText(question, 10s)) << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("Yes")) << run.diagnostics();
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, 3, folder("sketchpad.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Sketchpad"));
  // The stream's pages left the stack: back goes to the hosts.
  EXPECT_EQ(run.line("page "), appsPage());
  ASSERT_NO_FATAL_FAILURE(expectRunning(run, true));

  // Quit from its menu, through the quit page.
  ASSERT_TRUE(run.chooseAppEntry("Quit Game")) << run.diagnostics();
  ASSERT_TRUE(run.waitForText("Are you sure you want to quit Sketchpad? Any unsaved progress will be lost.", 10s))
      << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("Yes")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.line("page ") == appsPage() && run.onTile(); })) << run.diagnostics();
  EXPECT_EQ(engineCurrentGame(), 0);
  ASSERT_NO_FATAL_FAILURE(expectRunning(run, false));
  EXPECT_EQ(run.qmlComplaints(), "");
}

TEST_F(LegacyApps, AHiddenAppIsListedOnlyByViewAllAppsAndADirectLaunchAppStartsOnEntryOnce)
{
  AppsRun run(folder("run"), m_Store);
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.openHost(m_HostName)) << run.diagnostics();
  ASSERT_TRUE(run.waitForCovers(folder("page.xwd"))) << run.diagnostics();

  // Hidden, Sketchpad stays on this page (dimmed) until the page is made anew.
  ASSERT_TRUE(run.selectDesktop()) << run.diagnostics();
  ASSERT_TRUE(run.selectNextTile()) << run.diagnostics();
  ASSERT_TRUE(run.chooseAppEntry("Hide Game")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.diagnostics();
  EXPECT_TRUE(run.showsText("Sketchpad")) << run.diagnostics();
  run.key("Escape");
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.diagnostics();
  ASSERT_TRUE(run.openHost(m_HostName)) << run.diagnostics();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(run.showsText("Sketchpad")) << run.diagnostics();
  run.key("Escape");
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.diagnostics();
  ASSERT_TRUE(run.chooseHostEntry("View All Apps")) << run.diagnostics();
  ASSERT_TRUE(run.waitForLine(appsPage())) << run.diagnostics();
  EXPECT_TRUE(run.waitForText("Sketchpad")) << run.diagnostics();
  // The host keeps the mark in the store.
  EXPECT_NE(tp_test::readFile(run.storePath()).find("hidden=true"), std::string::npos);
  run.key("Escape");
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.diagnostics();

  // Desktop marked for direct launch: entering the host streams it at once, and the page it
  // comes back to stays on the grid.
  ASSERT_TRUE(run.openHost(m_HostName)) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.pixelsOf(k_ArtColour, folder("page.xwd")) >= 200 * 267 * 9 / 10; }))
      << run.diagnostics();
  ASSERT_TRUE(run.selectDesktop()) << run.diagnostics();
  ASSERT_TRUE(run.chooseAppEntry("Direct Launch")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.onTile(); }, 10s)) << run.diagnostics();
  run.key("Escape");
  ASSERT_TRUE(run.waitForLine("page Computers depth 1")) << run.diagnostics();
  ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
  run.key("Return");
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, 1, folder("direct.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Desktop"));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(run.line("shown "), "shown yes 2") << run.diagnostics();
  EXPECT_EQ(run.line("page "), appsPage()) << run.diagnostics();
  EXPECT_EQ(run.qmlComplaints(), "");
}

TEST_F(LegacyApps, AHostThatGoesAwayTakesTheUserBackToTheHosts)
{
  AppsRun run(folder("run"), m_Store);
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.openHost(m_HostName)) << run.diagnostics();
  ASSERT_TRUE(run.waitForText("Sketchpad")) << run.diagnostics();
  static_cast<void>(m_Engine.stop());
  EXPECT_TRUE(run.waitForLine("page Computers depth 1", 90s)) << run.diagnostics();
  EXPECT_EQ(run.qmlComplaints(), "");
}

} // namespace
