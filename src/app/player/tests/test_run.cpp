// One player run against fake players: exit codes and signals to outcomes, break reasons,
// the first-picture and exit watches, the line bound, unreadable and unknown lines.

#include "player/run.h"

#include "player_clock.h"
#include "player_stage.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;
using player::BreakReason;
using player::Outcome;
using player::OutcomeKind;

const std::string connected = R"({"event":"connected","view":"fit"})";

std::string error_line(const std::string& message) {
  return R"({"event":"error","message":")" + message + R"("})";
}

class PlayerRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(stage.ok());
    stage.start();
    ASSERT_TRUE(stage.session);
  }

  Outcome run(std::vector<std::string> steps,
              std::optional<std::chrono::steady_clock::duration> watch = std::nullopt,
              playertest::PlayerClock* clock = nullptr) {
    if (clock != nullptr) {
      steps.insert(steps.begin(), clock->step());
    }
    auto context = stage.context(std::move(steps));
    context.picture_watch = watch;
    context.clock = clock;
    auto outcome = player::run(std::move(context));
    EXPECT_FALSE(stage.session->control->running()) << "the slot outlived the run";
    return outcome;
  }

  playertest::Stage stage;
};

TEST_F(PlayerRun, ExitStatusesGiveTheirTextKindAndBreakReason) {
  struct Case {
    std::string ending; // "exit <code>" or "signal"
    std::string text;
    BreakReason reason; // with a last error naming no decoder or display
  };
  const std::string unexpected = "Kestrove Player stopped unexpectedly.";
  const std::vector<Case> cases{
      {"exit 1", unexpected, BreakReason::stopped},
      {"exit 2", "Kestrove Player was started wrongly (please update Kestrove).", BreakReason::start},
      {"exit 3", "Kestrove Player couldn't load its identity.", BreakReason::none},
      {"exit 4", "The host couldn't be reached directly.", BreakReason::none},
      {"exit 5",
       "The host didn't recognise this computer, or its identity changed. Try connecting again.",
       BreakReason::none},
      {"exit 6", "The host has nothing to stream.", BreakReason::none},
      {"exit 7", "The stream couldn't start (video, ports or decoder).", BreakReason::start},
      {"exit 8", "The connection to the host was lost.", BreakReason::none},
      {"exit 9", "The host is already streaming something else.", BreakReason::none},
      {"exit 10", unexpected, BreakReason::stopped},
      {"exit 255", unexpected, BreakReason::stopped},
      {"signal", unexpected, BreakReason::stopped},
  };
  for (const auto& c : cases) {
    for (const bool was_connected : {false, true}) {
      for (const bool with_error : {false, true}) {
        std::vector<std::string> steps;
        if (was_connected) {
          steps.push_back(connected);
        }
        if (with_error) {
          steps.push_back(error_line("socket closed"));
        }
        steps.push_back(c.ending);
        const auto outcome = run(steps);
        const auto expected_text = with_error ? c.text + " (socket closed)" : c.text;
        EXPECT_EQ(outcome, (Outcome{was_connected ? OutcomeKind::lost : OutcomeKind::failed,
                                    expected_text, was_connected, c.reason}))
            << c.ending << (was_connected ? " connected" : "") << (with_error ? " error" : "");
      }
    }
  }
}

TEST_F(PlayerRun, ACleanExitTellsHowTheStreamEnded) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{R"({"event":"ended","reason":"host_ended"})"}, "The host ended the session."},
      {{R"({"event":"ended","reason":"connection_lost"})"}, "The connection to the host was lost."},
      {{R"({"event":"ended","reason":"user_quit"})"}, "Disconnected."},
      {{R"({"event":"ended","reason":"host_ended"})", R"({"event":"ended","reason":7})"},
       "Disconnected."},
      {{}, "Disconnected."},
  };
  for (const auto& [lines, text] : cases) {
    auto steps = lines;
    steps.insert(steps.begin(), connected);
    steps.push_back(error_line("ignored on a clean exit"));
    steps.push_back("exit 0");
    EXPECT_EQ(run(steps), (Outcome{OutcomeKind::normal, text, true, BreakReason::none})) << text;
  }
}

TEST_F(PlayerRun, DecoderAndDisplayErrorsInAnyLetterCase) {
  for (const std::string error : {"DECODER gave up", "could not PreSent frame", "ReNdEr pass",
                                  "VideoToolBox session", "METAL device lost", "d3D11 missing",
                                  "DxGi error", "Swap Chain broke"}) {
    EXPECT_EQ(run({connected, error_line(error), "exit 7"}).reason, BreakReason::decoder) << error;
    EXPECT_EQ(run({connected, error_line(error), "exit 8"}).reason, BreakReason::decoder) << error;
  }
  // Near misses: a word split, or letters outside ASCII folded.
  for (const std::string error : {"swapchain", "d3d 11", "MET\u0391L"}) {
    EXPECT_EQ(run({error_line(error), "exit 7"}).reason, BreakReason::start) << error;
    EXPECT_EQ(run({error_line(error), "exit 8"}).reason, BreakReason::none) << error;
  }
}

TEST_F(PlayerRun, TheLatestErrorLineDecidesTheLastError) {
  const auto cleared = run({error_line("Metal device lost"), R"({"event":"error"})", "exit 8"});
  EXPECT_EQ(cleared, (Outcome{OutcomeKind::failed, "The connection to the host was lost.", false,
                              BreakReason::none}));
  const auto replaced = run({error_line("first"), error_line("second"), "exit 4"});
  EXPECT_EQ(replaced.message, "The host couldn't be reached directly. (second)");
  const auto empty = run({error_line(""), "exit 4"});
  EXPECT_EQ(empty.message, "The host couldn't be reached directly.");
}

TEST_F(PlayerRun, AProgramThatCannotStartFails) {
  auto context = stage.context({});
  context.program = stage.dir.path() / "no-such-player";
  EXPECT_EQ(player::run(std::move(context)),
            (Outcome{OutcomeKind::failed, "Kestrove Player didn't start (No such file or directory).",
                     false, BreakReason::stopped}));
  EXPECT_FALSE(stage.session->control->running());
}

// The player's pauses pass on a clock of its own, which the watch goes by.
TEST_F(PlayerRun, TheFirstPictureWatch) {
  const auto watch = 1500ms;
  const auto run = [this](std::vector<std::string> steps,
                          std::optional<std::chrono::steady_clock::duration> watch = std::nullopt) {
    playertest::PlayerClock clock(stage.dir.path());
    return PlayerRun::run(std::move(steps), watch, &clock);
  };
  const std::string no_picture = R"({"event":"stats","fps_rendered":0})";
  // Fires: connected, then no rendered frames (zero, a text or a boolean are no picture).
  for (const auto& stats : {no_picture, std::string{R"({"event":"stats","fps_rendered":"5"})"},
                            std::string{R"({"event":"stats","fps_rendered":true})"}}) {
    EXPECT_EQ(run({connected, stats, "sleep 30", "exit 0"}, watch),
              (Outcome{OutcomeKind::lost, "Kestrove Player showed no picture.", true,
                       BreakReason::no_picture}))
        << stats;
  }
  // Disarmed for good by rendered frames of any number type; a later "connected" doesn't arm
  // it again.
  for (const auto& stats : {std::string{R"({"event":"stats","fps_rendered":0.5})"},
                            std::string{R"({"event":"stats","fps_rendered":3})"}}) {
    EXPECT_EQ(run({connected, no_picture, stats, connected, "sleep 3",
                   R"({"event":"ended","reason":"host_ended"})", "exit 0"},
                  watch),
              (Outcome{OutcomeKind::normal, "The host ended the session.", true, BreakReason::none}))
        << stats;
  }
  // Armed only by "connected", and only when the context carries a watch.
  EXPECT_EQ(run({no_picture, "sleep 3", "exit 0"}, watch).kind, OutcomeKind::normal);
  EXPECT_EQ(run({connected, no_picture, "sleep 3", "exit 0"}).kind, OutcomeKind::normal);
}

TEST_F(PlayerRun, APlayerThatClosedItsOutputIsKilledFiveSecondsLater) {
  playertest::PlayerClock clock(stage.dir.path());
  const auto started = clock.now();
  EXPECT_EQ(run({connected, "close", "sleep 60", "exit 0"}, std::nullopt, &clock),
            (Outcome{OutcomeKind::lost, "Kestrove Player stopped responding.", true,
                     BreakReason::stopped}));
  const auto took = clock.now() - started;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 40s);
}

TEST_F(PlayerRun, ALineThatIsNotUtf8EndsTheReading) {
  // The run waits for the exit after it; the error that follows it is never read.
  for (const std::string bad : {"hex 7b22ff227d0a", "hex c0af0a", "hex eda0800a"}) {
    EXPECT_EQ(run({error_line("first"), bad, error_line("second"), "exit 4"}).message,
              "The host couldn't be reached directly. (first)")
        << bad;
  }
  EXPECT_EQ(run({error_line("caf\u00e9 \U0001F600"), "exit 4"}).message,
            "The host couldn't be reached directly. (caf\u00e9 \U0001F600)");
}

TEST_F(PlayerRun, LinesPastOneMebibyteAreSkippedWhole) {
  const std::string lost = R"({"event":"ended","reason":"connection_lost"})";
  const std::string ended = R"({"event":"ended","reason":"host_ended"})";
  const std::size_t mib = 1024 * 1024;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      // At the bound the line is read.
      {{"pad " + std::to_string(mib) + " " + lost}, "The connection to the host was lost."},
      // Past it the line has no effect, yet the next one is read.
      {{"pad " + std::to_string(mib + 1) + " " + lost}, "Disconnected."},
      {{"pad " + std::to_string(mib + 1) + " " + lost, ended}, "The host ended the session."},
      {{ended, "pad " + std::to_string(3 * mib) + " " + lost}, "The host ended the session."},
  };
  for (const auto& [steps, text] : cases) {
    auto all = steps;
    all.push_back("exit 0");
    EXPECT_EQ(run(all).message, text) << steps.front().substr(0, 20);
  }
}

TEST_F(PlayerRun, UnknownAndUnreadableLinesChangeNothing) {
  stage.session->status.with([](session::ConnectStatus& card) {
    card.phase = "playing";
    card.mode = "player";
    card.view = "fit";
  });
  const auto before = stage.session->status.get().to_json();
  const auto outcome = run({R"({"event":"budget","kbps":900})", R"({"event":"visibility","hidden":true})",
                            R"({"event":"Connected"})", R"({"event":7})", R"(["connected"])",
                            "not json", R"({"event":"connected")", "", "exit 0"},
                           1s);
  EXPECT_EQ(outcome, (Outcome{OutcomeKind::normal, "Disconnected.", false, BreakReason::none}));
  EXPECT_EQ(stage.session->status.get().to_json(), before);
}

} // namespace
