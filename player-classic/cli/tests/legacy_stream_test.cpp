// "farrowick stream 127.0.0.1:<port> <app>" as users type it, through the test driver on a
// private X display with a sound server, against our engine, with the driver's settings-store
// identity paired in-process first: the engine's picture in the stream window while the main
// window is hidden, the end by the disconnect keys ending the program without the window coming
// back; an app the host does not have, another app an earlier stream left running on the host
// (No, and Yes with the stream that follows), and a launch the engine refuses, each with its
// dialog; a connection stage that fails on a port the network drops, named with its ports.

#include "engine_host.h"
#include "child_process.h"
#include "legacy_pairing.h"
#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Sketchpad"}]})";

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  return x;
}

using tp_test::eventually;
using tp_test::putDriverOnPath;

// One stream run of the driver in a portable folder that starts with the paired store.
class StreamRun : public tp_test::LegacyRun {
public:
  StreamRun(const std::string& cwd, const std::string& store, const std::vector<std::string>& args)
      : LegacyRun(userDisplay(), cwd,
                  {.argv = tp_test::legacyCommand("stream", args), .store = store, .sound = true})
  {
    start();
  }

  bool waitForLine(const std::string& wanted, std::chrono::milliseconds limit = 60s) const
  {
    return waitFor(wanted, limit);
  }

  // Waits until the window shows exactly this text.
  bool waitForText(const std::string& text, std::chrono::milliseconds limit = 60s) const
  {
    return eventually(
        [&] {
          for (const std::string& shown : texts()) {
            if (shown == text) {
              return true;
            }
          }
          return false;
        },
        limit);
  }

  // The texts the window shows that start so.
  std::string textStartingWith(const std::string& prefix) const
  {
    for (const std::string& shown : texts()) {
      if (shown.rfind(prefix, 0) == 0) {
        return shown;
      }
    }
    return "";
  }

  int status() { return playerStatus(90000); }
};

class LegacyStream : public tp_test::PairedEngineTest {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    ASSERT_TRUE(tp_test::sharedSound().ok());
    putDriverOnPath();
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
    ASSERT_NO_FATAL_FAILURE(pairStore());
  }

  // The stream runs until the disconnect keys end the program, which ends with 0 without the
  // main window coming back.
  void streamUntilDisconnected(StreamRun& run, const std::string& dumpFile)
  {
    // The main window makes way for the stream window.
    ASSERT_TRUE(run.waitForLine("shown no 1", 90s)) << run.diagnostics();
    EXPECT_GE(run.picturePsnr(dumpFile), 25.0) << run.diagnostics();
    ASSERT_TRUE(run.pressDisconnectKeys()) << run.diagnostics();
    EXPECT_EQ(run.status(), 0) << run.diagnostics();
    EXPECT_EQ(run.line("shown "), "shown no 1") << run.diagnostics();
  }
};

TEST_F(LegacyStream, StreamsTheEnginesPictureWithTheMainWindowHiddenAndEndsOnTheDisconnectKeys)
{
  // The name in other letter case than the host's title.
  StreamRun run(folder("run"), m_Store, {address(), "dESKTOP"});
  ASSERT_TRUE(run.started());
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, folder("shot.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Desktop"));
}

TEST_F(LegacyStream, AnAppTheHostLacksEndsInItsDialogAfterTenSeconds)
{
  const auto started = std::chrono::steady_clock::now();
  // A part of the title is no match.
  StreamRun run(folder("run"), m_Store, {address(), "Desk"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForText("Failed to find application Desk", 60s)) << run.diagnostics();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(run.line("shown "), "shown yes 1");
  ASSERT_TRUE(run.press("Return")) << run.diagnostics();
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
  EXPECT_EQ(engineCurrentGame(), 0);
}

TEST_F(LegacyStream, AnotherRunningAppIsNamedNoEndsTheProgramAndYesQuitsItAndStreams)
{
  // An earlier stream left its app running on the host.
  {
    StreamRun earlier(folder("earlier"), m_Store, {address(), "Sketchpad"});
    ASSERT_TRUE(earlier.started());
    ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(earlier, folder("earlier.xwd")));
  }
  ASSERT_EQ(engineCurrentGame(), appId("Sketchpad"));
  const std::string question = "Are you sure you want to quit Sketchpad? Any unsaved progress will be lost.";
  {
    StreamRun run(folder("no"), m_Store, {address(), "Desktop"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForText(question)) << run.diagnostics();
    ASSERT_TRUE(run.pressDialogButton("No")) << run.diagnostics();
    EXPECT_EQ(run.status(), 0) << run.diagnostics();
    EXPECT_EQ(engineCurrentGame(), appId("Sketchpad"));
  }
  StreamRun run(folder("yes"), m_Store, {address(), "Desktop"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForText(question)) << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("Yes")) << run.diagnostics();
  ASSERT_TRUE(run.waitForText("Quitting Sketchpad...", 30s)) << run.diagnostics();
  ASSERT_NO_FATAL_FAILURE(streamUntilDisconnected(run, folder("shot.xwd")));
  EXPECT_EQ(engineCurrentGame(), appId("Desktop"));
}

TEST_F(LegacyStream, ALaunchTheEngineRefusesBringsTheWindowBackWithItsErrorAndClosingItEnds)
{
  // Without the desktop app's lease the engine refuses to launch.
  m_Engine.release_lease();
  StreamRun run(folder("run"), m_Store, {address(), "Desktop"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(eventually([&] { return !run.textStartingWith("Host returned error: ").empty(); }, 90s)) << run.diagnostics();
  // The page stays behind the dialog with its hint; no gamepad is connected.
  EXPECT_TRUE(run.waitForText("Tip: Press Ctrl+Alt+Shift+Q to disconnect your session", 5s)) << run.diagnostics();
  EXPECT_EQ(run.line("shown "), "shown yes 1") << run.diagnostics();
  ASSERT_TRUE(run.press("Return")) << run.diagnostics();
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
}

// In a network namespace of its own, where the RTSP port's packets are dropped: the page names
// the stage while it waits, and once the session is over the window, never hidden, shows the
// stage's failure with the ports to check. No connectivity test service is set, so its result
// is inconclusive and nothing is said of this network blocking the player.
class LegacyStreamBlockedPort : public LegacyStream {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(test::enter_loopback_namespace());
    const std::string port = std::to_string(m_Engine.rtsp_port());
    for (const std::vector<std::string>& rule : std::vector<std::vector<std::string>>{
             {"nft", "add", "table", "inet", "tp_stream"},
             {"nft", "add", "chain", "inet", "tp_stream", "input", "{ type filter hook input priority 0; }"},
             {"nft", "add", "rule", "inet", "tp_stream", "input", "tcp", "dport", port, "drop"}}) {
      const tp_test::RunResult r = tp_test::run(rule);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    LegacyStream::SetUp();
  }
};

TEST_F(LegacyStreamBlockedPort, AStageFailureNamesTheStageAndItsPortsOnceTheSessionIsOver)
{
  StreamRun run(folder("run"), m_Store, {address(), "Desktop"});
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(run.waitForText("Starting RTSP handshake...", 60s)) << run.diagnostics();
  std::string shown;
  ASSERT_TRUE(eventually([&] { return !(shown = run.textStartingWith("Starting RTSP handshake failed: ")).empty(); }, 90s))
      << run.diagnostics();
  EXPECT_TRUE(std::regex_match(shown, std::regex(R"(Starting RTSP handshake failed: Error -?[0-9]+\\n\\n)"
                                                 R"(Check your firewall and port forwarding rules for port\(s\): .*[0-9].*)")))
      << shown;
  EXPECT_EQ(shown.find("blocking"), std::string::npos) << shown;
  EXPECT_EQ(run.line("shown "), "shown yes 1") << run.diagnostics();
  ASSERT_TRUE(run.press("Return")) << run.diagnostics();
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
}

} // namespace
