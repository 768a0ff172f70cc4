// The launcher's side of the desktop app's control before a stream connects: the command lines
// it carries out, the window events it watches and the engine messages it receives change
// nothing and write nothing unless they are wrong, and then exactly one warning each.

#include "child_process.h"
#include "playerlauncher.h"
#include "stdincommand.h"
#include "stdout_capture.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

PlayerOptions micStreamOptions(bool mic)
{
  PlayerOptions options;
  options.command = PlayerOptions::CommandStream;
  options.host = QStringLiteral("127.0.0.1");
  const int base = test::free_base_port();
  options.httpPort = static_cast<unsigned short>(base);
  options.httpsPort = static_cast<unsigned short>(base - 5);
  options.name = options.host;
  options.mic = mic;
  return options;
}

bool run(PlayerLauncher& launcher, const std::string& text, bool overlong = false)
{
  StdinCommand::Line line;
  line.bytes = QByteArray::fromStdString(text);
  line.overlong = overlong;
  return launcher.runStdinLine(line);
}

int windowEvent(PlayerLauncher& launcher, Uint8 what)
{
  SDL_Event event = {};
  event.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return PlayerLauncher::sdlEventWatch(&launcher, &event);
}

TEST(LauncherControl, BeforeTheStreamConnectsOnlyWrongLinesWriteAnything)
{
  PlayerLauncher launcher(micStreamOptions(true), QSslCertificate(), nullptr);
  StdoutCapture capture;

  // The window minimised and restored: no stream, so no message and no line; every event goes
  // on to the session.
  EXPECT_EQ(windowEvent(launcher, SDL_WINDOWEVENT_MINIMIZED), 1);
  EXPECT_EQ(windowEvent(launcher, SDL_WINDOWEVENT_HIDDEN), 1);
  EXPECT_EQ(windowEvent(launcher, SDL_WINDOWEVENT_RESTORED), 1);
  // An engine message with no launcher receiving them.
  const unsigned char ack[13] = {1, 0, 0, 0, 0, 0, 0x39, 0x30, 0, 0, 0x08, 0x85, 0};
  PlayerLauncher::onTallowfenMessage(0x5612, ack, sizeof(ack));

  // The microphone only remembers the wish; views wait for a stream; the rest is posted.
  for (const char* line : {"mic on", "MIC MUTE", "mic unmute", "mic off", "view fill", "view toggle", "marks point",
                           "controls controller on", "tools open", "tools close", ""}) {
    EXPECT_TRUE(run(launcher, line)) << line;
  }
  EXPECT_TRUE(run(launcher, "mic up"));
  EXPECT_TRUE(run(launcher, std::string(250, ' ') + "quit", true));
  EXPECT_FALSE(run(launcher, " Quit "));

  const std::string out = capture.stop();
  EXPECT_EQ(out, "{\"event\":\"warning\",\"message\":\"Invalid mic command: up\"}\n"
                 "{\"event\":\"warning\",\"message\":\"Unknown stdin command: quit\"}\n");
}

TEST(LauncherControl, TheMicrophoneStatusLineAndMicCommandsWithoutMic)
{
  {
    PlayerLauncher launcher(micStreamOptions(false), QSslCertificate(), nullptr);
    StdoutCapture capture;
    EXPECT_TRUE(run(launcher, "mic on"));
    EXPECT_TRUE(run(launcher, "mic whatever"));
    EXPECT_EQ(capture.stop(), "{\"event\":\"warning\",\"message\":\"mic commands need --mic\"}\n"
                              "{\"event\":\"warning\",\"message\":\"mic commands need --mic\"}\n");
  }
  PlayerLauncher launcher(micStreamOptions(true), QSslCertificate(), nullptr);
  StdoutCapture capture;
  PlayerMic::Ack ack;
  ack.hostDelayUs = 12345;
  ack.flags = 0x01;
  ack.fecHint = 0x85;
  launcher.onMicStatus(PlayerMic::Muted, &ack);
  // A refusal stops the sender, which was not running: nothing more is said.
  launcher.onMicStatus(PlayerMic::Refused, nullptr);
  EXPECT_EQ(capture.stop(), "{\"event\":\"mic\",\"host_delay_ms\":12.3,\"loss_pct\":5,\"state\":\"muted\","
                            "\"virtual_mic\":true}\n"
                            "{\"event\":\"mic\",\"host_delay_ms\":null,\"loss_pct\":null,\"state\":\"refused\","
                            "\"virtual_mic\":null}\n");
}

TEST(LauncherControl, TheEndOfTheLauncherEndsTheReaderThatWaitsForInput)
{
  EXPECT_EXIT(
      {
        int input[2];
        if (pipe(input) != 0 || dup2(input[0], STDIN_FILENO) < 0) {
          std::exit(3);
        }
        {
          PlayerLauncher launcher(micStreamOptions(false), QSslCertificate(), nullptr);
          launcher.startStdinControl();
          // The reader is waiting on the empty pipe when the launcher ends.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Nothing reads standard input any more: a line written now stays in the pipe.
        const char quit[] = "quit\n";
        if (write(input[1], quit, sizeof(quit) - 1) != static_cast<ssize_t>(sizeof(quit) - 1)) {
          std::exit(4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fcntl(input[0], F_SETFL, O_NONBLOCK);
        char left[16] = {};
        std::exit(read(input[0], left, sizeof(left)) == static_cast<ssize_t>(sizeof(quit) - 1) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace

// The abrupt end (the display gone) writes the internal error only when no final line was
// written yet, and ends with the code of the one final line either way.
TEST(LauncherControl, AnAbruptEndKeepsTheOneFinalLine)
{
  struct Case {
    const char* name;
    void (*before)(PlayerLauncher&);
    int code;
    std::string out;
  };
  const std::string internal = "{\"code\":\"internal\",\"event\":\"error\",\"exit_code\":1,\"message\":\"gone\"}\n";
  const std::vector<Case> cases = {
      {"nothing before", [](PlayerLauncher&) {}, 1, internal},
      {"ended before", [](PlayerLauncher& l) { l.finishWithEvent("quit_requested"); }, 0,
       "{\"event\":\"ended\",\"exit_code\":0,\"reason\":\"quit_requested\"}\n"},
      {"error before",
       [](PlayerLauncher& l) { l.finishWithError(PlayerStatus::ExitConnectionLost, QStringLiteral("lost")); }, 8,
       "{\"code\":\"connection_lost\",\"event\":\"error\",\"exit_code\":8,\"message\":\"lost\"}\n"},
      {"abrupt before", [](PlayerLauncher& l) { l.finishBeforeAbruptExit(PlayerStatus::ExitInternal, QStringLiteral("gone")); },
       1, internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerLauncher launcher(micStreamOptions(false), QSslCertificate(), nullptr);
    StdoutCapture capture;
    c.before(launcher);
    EXPECT_EQ(launcher.finishBeforeAbruptExit(PlayerStatus::ExitInternal, QStringLiteral("gone")), c.code);
    EXPECT_EQ(launcher.exitCode(), c.code);
    EXPECT_EQ(capture.stop(), c.out);
  }
}
