// The classic interface's main window as a user meets it: "farrowick" without arguments on a
// private X desktop with a window manager, driven by xdotool keys. The driver reports what the
// window shows (its size, the current page, the visible texts, the keyboard focus); host
// polling is read from the log, and the update offer comes from a manifest on a loopback TLS
// server.

#include "legacy_run.h"
#include "player_run.h"
#include "support.h"
#include "tls_web_server.h"

#include "x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QSysInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1600, .height = 1000}};
  return x;
}

tf::testsupport::x_session_t& mutableDisplay()
{
  return const_cast<tf::testsupport::x_session_t&>(userDisplay());
}

using tp_test::eventually;
using tp_test::linesOf;
using namespace std::chrono_literals;

// One interactive start of the window in a portable folder of its own. Software decoding is
// chosen in the store, as on this machine's display no hardware decoder exists and the window
// would otherwise open its warning first.
class WindowRun : public tp_test::LegacyRun {
public:
  explicit WindowRun(const std::string& extraSettings = "", tp_test::Env extraEnv = {},
                     const std::string& decoderSetting = "videodec=2\n")
      : LegacyRun(userDisplay(), "",
                  {.argv = {tp_test::legacyDriverPath()},
                   .store = "[General]\n" + decoderSetting + extraSettings,
                   .commands = true,
                   .env = std::move(extraEnv)})
  {
    start();
  }

  bool waitForLogCount(const std::string& part, size_t n) const
  {
    return eventually([&] { return logCount(part) >= n; });
  }

  // The exit status once the program ends by itself.
  int exitStatus() { return LegacyRun::exitStatus(30000); }
};

using tp_test::ClosedPort;

class LegacyWindow : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(userDisplay().ok()) << userDisplay().error(); }
};

// The message dialog's focused button, moved to `label` with the arrow keys.
bool focusButton(const WindowRun& run, const std::string& label)
{
  // A button itself: before the dialog has opened, the focus is on the dialog, and a key sent
  // then would move it only after the report was read.
  const auto onDialogButton = [](const std::string& focus) {
    return focus.find(" outside-stack ") != std::string::npos && focus.find("Button") != std::string::npos;
  };
  const auto isLabel = [&](const std::string& focus) {
    return focus.size() >= label.size() && focus.compare(focus.size() - label.size(), label.size(), label) == 0;
  };
  // The question takes the focus as it opens; each Left moves it one button on, which the
  // report shows before the next key is sent. A dialog opened again shows its last focus at
  // once and focuses its last button only when it has opened, which may undo a Left sent in
  // between: the focus must hold on the label before the caller presses it.
  if (!eventually([&] { return onDialogButton(run.line("focus ")); })) {
    return false;
  }
  for (int i = 0; i < 8; i++) {
    const std::string focus = run.line("focus ");
    if (isLabel(focus)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (isLabel(run.line("focus "))) {
        return true;
      }
      continue;
    }
    run.key("Left");
    eventually(
        [&] {
          const std::string now = run.line("focus ");
          return now != focus && onDialogButton(now);
        },
        2000ms);
  }
  return false;
}

TEST_F(LegacyWindow, OpensAt1280By600AndAsksBeforeQuittingFromTheFirstPage)
{
  WindowRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  EXPECT_TRUE(run.waitFor("window 1280x600 active")) << run.diagnostics();
  const std::string geometry = userDisplay().xdotool({"getwindowgeometry", run.window()}).output;
  EXPECT_NE(geometry.find("Geometry: 1280x600"), std::string::npos) << geometry;

  // The question opens with its last button focused; No closes it and the keys go back to the
  // page stack.
  run.key("Escape");
  ASSERT_TRUE(run.waitForPrefix("text message ")) << run.diagnostics();
  EXPECT_NE(run.line("text message ").find(": Are you sure you want to quit?"), std::string::npos)
      << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return run.line("focus ").find(" outside-stack ") != std::string::npos; }))
      << run.diagnostics();
  ASSERT_TRUE(focusButton(run, ": No")) << run.diagnostics();
  run.key("Return");
  EXPECT_TRUE(eventually([&] { return run.line("text message ").empty(); })) << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return run.line("focus ").find(" in-stack ") != std::string::npos; }))
      << run.diagnostics();
  EXPECT_TRUE(run.shows("page Computers depth 1")) << run.diagnostics();

  // Escape works again from the page stack, and Yes ends the program with status 0.
  run.key("Escape");
  ASSERT_TRUE(run.waitForPrefix("text message ")) << run.diagnostics();
  ASSERT_TRUE(focusButton(run, ": Yes")) << run.diagnostics();
  run.key("Return");
  EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
  // The log took every line; the terminal gets nothing.
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.errors(), "");
  EXPECT_EQ(run.qmlComplaints(), "");
}

TEST_F(LegacyWindow, SettingsAreNeverStackedTwice)
{
  WindowRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();

  run.key("Menu");
  ASSERT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();
  EXPECT_TRUE(eventually([&] {
    const std::string report = run.report();
    return report.find(" : Version 6.2.0\n") != std::string::npos;
  })) << run.diagnostics();

  // On the settings page the settings button changes nothing.
  run.key("Menu");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();

  // One back step returns to the first page.
  run.key("Escape");
  EXPECT_TRUE(run.waitFor("page Computers depth 1")) << run.diagnostics();
  EXPECT_TRUE(run.line("text message ").empty()) << run.diagnostics();
  EXPECT_EQ(run.qmlComplaints(), "");
}

struct TitleCase {
  int width;
  bool centred;
};

TEST_F(LegacyWindow, TitleMovesIntoTheRowAt700PixelsOrLess)
{
  WindowRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  const std::vector<TitleCase> cases = {{1280, true}, {701, true}, {700, false}, {520, false}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    userDisplay().xdotool({"windowsize", run.window(), std::to_string(c.width), "600"});
    ASSERT_TRUE(run.waitFor("window " + std::to_string(c.width) + "x600 active")) << run.diagnostics();
    const auto titleShown = [&] {
      const std::string centred = run.line("text centredTitle ");
      const std::string row = run.line("text rowTitle ");
      const std::string shown = c.centred ? centred : row;
      const std::string hidden = c.centred ? row : centred;
      return shown.size() > 12 && shown.substr(shown.size() - 12) == " : Computers" && hidden.empty();
    };
    EXPECT_TRUE(eventually(titleShown)) << run.diagnostics();
    // The row's label starts right of the left margin; the centred one spans the bar.
    if (!c.centred) {
      EXPECT_NE(run.line("text rowTitle ").find("text rowTitle x=10 "), std::string::npos) << run.diagnostics();
    } else {
      EXPECT_NE(run.line("text centredTitle ").find("text centredTitle x=0 w=" + std::to_string(c.width) + " "),
                std::string::npos)
          << run.diagnostics();
    }
  }
}

const std::string k_Started = "Host polling started";
const std::string k_Stopped = "Host polling stopped";

TEST_F(LegacyWindow, PollingStopsOnlyAfterTheInactivityTimeOut)
{
  WindowRun run("", {{"TP_WINDOW_INACTIVITY_MS", "1500"}});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.waitForLogCount(k_Started, 1)) << run.logs();
  EXPECT_EQ(run.logCount(k_Stopped), 0U) << run.logs();

  // Another window takes the focus: polling goes on until the time-out, then stops.
  const unsigned long other = mutableDisplay().create_window({.x = 0, .y = 0, .width = 200, .height = 200,
                                                              .rgb = 0x3050a0, .title = "elsewhere"});
  ASSERT_NE(other, 0UL);
  userDisplay().xdotool({"windowactivate", "--sync", std::to_string(other)});
  ASSERT_TRUE(run.waitForPrefix("window 1280x600 inactive")) << run.diagnostics();
  EXPECT_TRUE(run.waitForLogCount(k_Stopped, 1)) << run.logs();

  // Back to the window: polling starts again at once.
  run.activate();
  EXPECT_TRUE(run.waitForLogCount(k_Started, 2)) << run.logs();
  EXPECT_EQ(run.logCount(k_Stopped), 1U) << run.logs();
  mutableDisplay().destroy_window(other);
}

TEST_F(LegacyWindow, ReactivationBeforeTheTimeOutKeepsPolling)
{
  WindowRun run("", {{"TP_WINDOW_INACTIVITY_MS", "5000"}});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.waitForLogCount(k_Started, 1)) << run.logs();

  const unsigned long other = mutableDisplay().create_window({.x = 0, .y = 0, .width = 200, .height = 200,
                                                              .rgb = 0xa05030, .title = "elsewhere"});
  ASSERT_NE(other, 0UL);
  userDisplay().xdotool({"windowactivate", "--sync", std::to_string(other)});
  ASSERT_TRUE(run.waitForPrefix("window 1280x600 inactive")) << run.diagnostics();
  run.activate();
  ASSERT_TRUE(run.waitForPrefix("window 1280x600 active")) << run.diagnostics();

  // Well past the time-out: the cancelled timer stopped nothing, and nothing restarted.
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  EXPECT_EQ(run.logCount(k_Stopped), 0U) << run.logs();
  EXPECT_EQ(run.logCount(k_Started), 1U) << run.logs();
  mutableDisplay().destroy_window(other);
}

TEST_F(LegacyWindow, HidingTheWindowStopsPollingAtOnce)
{
  // A time-out longer than the test: only the hiding itself can stop polling.
  WindowRun run("", {{"TP_WINDOW_INACTIVITY_MS", "600000"}});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(run.waitForLogCount(k_Started, 1)) << run.logs();

  run.command("hide");
  EXPECT_TRUE(run.waitForLogCount(k_Stopped, 1)) << run.logs();
  EXPECT_EQ(run.logCount(k_Started), 1U) << run.logs();

  // Shown again and active: polling starts again.
  run.command("show");
  ASSERT_TRUE(eventually([&] { return !tp_test::streamWindow(userDisplay(), run.pid()).empty(); }))
      << run.diagnostics();
  run.activate();
  EXPECT_TRUE(run.waitForLogCount(k_Started, 2)) << run.logs();
  EXPECT_EQ(run.logCount(k_Stopped), 1U) << run.logs();
}

TEST_F(LegacyWindow, AddHostDialogHandsTheTrimmedAddressToTheHostList)
{
  WindowRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();

  // An empty field calls nothing.
  run.key("ctrl+n");
  ASSERT_TRUE(eventually([&] {
    return run.report().find(" : Enter the IP address of your host PC:\n") != std::string::npos &&
           run.line("focus ").find("outside-stack") != std::string::npos;
  })) << run.diagnostics();
  run.key("Return");
  EXPECT_TRUE(eventually([&] {
    return run.report().find("Enter the IP address of your host PC:") == std::string::npos;
  })) << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return run.line("focus ").find(" in-stack ") != std::string::npos; }))
      << run.diagnostics();

  // Blanks around an address are trimmed away before the host list gets it.
  run.key("ctrl+n");
  ASSERT_TRUE(eventually([&] {
    return run.report().find(" : Enter the IP address of your host PC:\n") != std::string::npos &&
           run.line("focus ").find("outside-stack") != std::string::npos;
  })) << run.diagnostics();
  const ClosedPort port;
  ASSERT_NE(port.number(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(port.number());
  run.type("  " + address + "  ");
  ASSERT_TRUE(run.waitForPrefix("text addressField ")) << run.diagnostics();
  run.key("Return");
  EXPECT_TRUE(eventually([&] {
    return run.logs().find("Processing new PC at \"" + address + "\" from user") != std::string::npos;
  })) << run.logs();
  EXPECT_EQ(tp_test::countOf(run.logs(), "Processing new PC"), 1U) << run.logs();

  // The field is empty the next time, once the hosts page's report of the failed add is closed.
  ASSERT_TRUE(eventually([&] {
    return run.report().find("Enter the IP address of your host PC:") == std::string::npos;
  })) << run.diagnostics();
  ASSERT_TRUE(eventually([&] {
    const std::string focus = run.line("focus ");
    return run.line("text message ").find(": Unable to connect to the specified PC.") != std::string::npos &&
           focus.find(" outside-stack ") != std::string::npos && focus.size() > 5 &&
           focus.compare(focus.size() - 5, 5, " : OK") == 0;
  })) << run.diagnostics();
  run.key("Return");
  // Closed once the page stack has the keys again.
  ASSERT_TRUE(eventually([&] {
    return run.line("text message ").empty() && run.line("focus ").find(" in-stack ") != std::string::npos;
  })) << run.diagnostics();
  run.key("ctrl+n");
  ASSERT_TRUE(eventually([&] {
    return run.report().find(" : Enter the IP address of your host PC:\n") != std::string::npos;
  })) << run.diagnostics();
  EXPECT_TRUE(run.line("text addressField ").empty()) << run.diagnostics();
}

// The tool bar's visible buttons in their order.
std::vector<std::string> buttons(const WindowRun& run)
{
  std::vector<std::string> shown;
  for (const auto& l : linesOf(run.report())) {
    if (l.rfind("button ", 0) == 0) {
      shown.push_back(l.substr(7));
    }
  }
  return shown;
}

using Buttons = std::vector<std::string>;

struct AddressCase {
  std::string settings;
  Buttons hostsPage;
  Buttons settingsPage;
};

// The wiki and the community chat have no address until one is set: their buttons stay hidden
// until then, and an address that is no web page counts as none.
TEST_F(LegacyWindow, HelpAndCommunityButtonsNeedTheirAddresses)
{
  const std::vector<AddressCase> cases = {
      {"", {"ic_add_to_queue_white_48px.svg", "settings.svg"}, {"arrow_left.svg", "settings.svg"}},
      {"documentationwiki=https://wiki.tallowfen.invalid/docs\ncommunitychat=https://chat.tallowfen.invalid/join\n",
       {"ic_add_to_queue_white_48px.svg", "question_mark.svg", "settings.svg"},
       {"arrow_left.svg", "community.svg", "question_mark.svg", "settings.svg"}},
      {"documentationwiki=file:///etc\ncommunitychat=javascript:alert(1)\n",
       {"ic_add_to_queue_white_48px.svg", "settings.svg"},
       {"arrow_left.svg", "settings.svg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    WindowRun run(c.settings);
    ASSERT_TRUE(run.ready()) << run.diagnostics();
    EXPECT_TRUE(eventually([&] { return buttons(run) == c.hostsPage; })) << run.diagnostics();
    run.key("Menu");
    ASSERT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();
    EXPECT_TRUE(eventually([&] { return buttons(run) == c.settingsPage; })) << run.diagnostics();
    EXPECT_EQ(run.qmlComplaints(), "");
  }
}

// A stand-in browser first on PATH that records the addresses it is given.
class RecordingBrowser {
public:
  RecordingBrowser()
  {
    tp_test::writeFile(m_Bin.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_Opened + "'\n");
    chmod(m_Bin.file("xdg-open").c_str(), 0700);
  }
  std::pair<std::string, std::string> pathEntry() const
  {
    const char* path = std::getenv("PATH");
    return {"PATH", m_Bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  }
  std::string opened() const { return tp_test::readFile(m_Opened); }

private:
  tp_test::TempDir m_Bin;
  std::string m_Opened = m_Bin.file("opened");
};

// Help (F1) hands the wiki's setup guide to the system browser.
TEST_F(LegacyWindow, HelpOpensTheSetupGuide)
{
  const RecordingBrowser browser;
  WindowRun run("documentationwiki=https://wiki.tallowfen.invalid/docs\n", {browser.pathEntry()});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  run.key("F1");
  const std::string guide = "https://wiki.tallowfen.invalid/docs/Setup-Guide\n";
  EXPECT_TRUE(eventually([&] { return browser.opened() == guide; })) << browser.opened() << run.diagnostics();
}

// By keyboard alone: Tab reaches the tool bar, Right walks along it, Return on the community
// button opens the chat, and Down hands the keys back to the page.
TEST_F(LegacyWindow, ToolBarByKeyboardOpensTheCommunityChat)
{
  const RecordingBrowser browser;
  WindowRun run("communitychat=https://chat.tallowfen.invalid/join\n", {browser.pathEntry()});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  run.key("Menu");
  ASSERT_TRUE(run.waitFor("page Settings depth 2")) << run.diagnostics();

  run.key("Tab");
  ASSERT_TRUE(eventually([&] { return run.line("focus ").find(" outside-stack ") != std::string::npos; }))
      << run.diagnostics();
  // Each Right moves the focus one button on, which the report shows before the next key is
  // sent: a key sent while the last one is still on its way would step past the button.
  const auto onCommunity = [](const std::string& focus) { return focus.find(" : community.svg") != std::string::npos; };
  std::string focus = run.line("focus ");
  for (int i = 0; i < 20; i++) {
    std::this_thread::sleep_for(300ms);
    const std::string now = run.line("focus ");
    if (now == focus) {
      break;
    }
    focus = now;
  }
  for (int i = 0; i < 6 && !onCommunity(focus); i++) {
    const std::string before = focus;
    run.key("Right");
    eventually(
        [&] {
          focus = run.line("focus ");
          return focus != before;
        },
        5000ms);
  }
  ASSERT_TRUE(onCommunity(focus)) << run.diagnostics();
  run.key("Return");
  EXPECT_TRUE(eventually([&] { return browser.opened() == "https://chat.tallowfen.invalid/join\n"; }))
      << browser.opened() << run.diagnostics();

  run.key("Down");
  EXPECT_TRUE(eventually([&] { return run.line("focus ").find(" in-stack ") != std::string::npos; }))
      << run.diagnostics();
  // The page has the keys again: Escape steps back.
  run.key("Escape");
  EXPECT_TRUE(run.waitFor("page Computers depth 1")) << run.diagnostics();
}

struct DecoderCase {
  std::string settings;
  std::string message;
};

// Without a hardware decoder, and with software decoding not chosen, the window warns once the
// system facts are in; the help text and its button come only with the wiki's address.
TEST_F(LegacyWindow, MissingHardwareDecoderIsReported)
{
  const std::string warning = "No functioning hardware accelerated video decoder was detected by Farrowick. Your "
                              "streaming performance may be severely degraded in this configuration.";
  const std::vector<DecoderCase> cases = {
      {"", warning},
      {"documentationwiki=https://wiki.tallowfen.invalid/docs\n",
       warning + " Click the Help button for more information on solving this problem."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    WindowRun run(c.settings, {}, "videodec=0\n");
    ASSERT_TRUE(run.waitFor("page Computers depth 1")) << run.diagnostics();
    EXPECT_TRUE(eventually([&] {
      const std::string shown = run.line("text message ");
      return shown.size() > c.message.size() &&
             shown.compare(shown.size() - c.message.size(), c.message.size(), c.message) == 0;
    })) << run.diagnostics();
    EXPECT_EQ(run.report().find(" : Help\n") != std::string::npos, c.message != warning) << run.diagnostics();
  }
}

TEST_F(LegacyWindow, UpdateButtonAppearsWithItsTooltipOnlyForANewerVersion)
{
  struct UpdateCase {
    std::string version;
    bool offered;
    bool wraps; // the tooltip is wider than 400 pixels unwrapped
  };
  std::string longVersion = "7";
  for (int i = 0; i < 40; i++) {
    longVersion += ".0";
  }
  const std::vector<UpdateCase> cases = {{"6.2.0", false, false}, {"6.10.1", true, false}, {longVersion, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    tp_test::TempDir dir;
    tp_backend_test::TestCa ca(dir);
    ASSERT_TRUE(ca.ok);
    const std::string root = dir.file("www");
    std::filesystem::create_directories(root + "/updates");
    const std::string manifest = R"([{"platform":"osx","arch":")" + QSysInfo::buildCpuArchitecture().toStdString() +
                                 R"(","version":")" + c.version +
                                 R"(","browser_url":"https://downloads.tallowfen.invalid/player"}])";
    tp_test::writeFile(root + "/updates/qt.json", tp_backend_test::okReply(manifest, "application/json"));
    tp_backend_test::WebServer server(ca, root);
    ASSERT_NE(server.port(), 0) << server.output();

    WindowRun run("updateserverhost=127.0.0.1:" + std::to_string(server.port()) + "\n", {{"TP_TRUST_CA", ca.ca}});
    ASSERT_TRUE(run.ready()) << run.diagnostics();
    const std::string verdict = c.offered ? "Update available" : "Update manifest version equal to current version";
    ASSERT_TRUE(eventually([&] { return run.logs().find(verdict) != std::string::npos; })) << run.logs();
    const std::string tooltip = " : Update available for Farrowick: Version " + c.version;
    if (c.offered) {
      std::string shown;
      EXPECT_TRUE(eventually([&] {
        for (const auto& l : linesOf(run.report())) {
          if (l.size() > tooltip.size() && l.compare(l.size() - tooltip.size(), tooltip.size(), tooltip) == 0) {
            shown = l;
            return true;
          }
        }
        return false;
      })) << run.diagnostics();
      const Buttons withUpdate = {"ic_add_to_queue_white_48px.svg", "update.svg", "settings.svg"};
      EXPECT_TRUE(eventually([&] { return buttons(run) == withUpdate; })) << run.diagnostics();
      // Long tooltips wrap at 400 pixels; short ones keep their own width.
      const size_t at = shown.find(" w=");
      ASSERT_NE(at, std::string::npos) << shown;
      const int width = std::stoi(shown.substr(at + 3));
      if (c.wraps) {
        EXPECT_EQ(width, 400) << shown;
      } else {
        EXPECT_LT(width, 400) << shown;
        EXPECT_GT(width, 0) << shown;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(run.report().find("Update available"), std::string::npos) << run.diagnostics();
      EXPECT_EQ(buttons(run), (Buttons{"ic_add_to_queue_white_48px.svg", "settings.svg"})) << run.diagnostics();
    }
  }
}

} // namespace
