// The in-stream commands against a fake player whose standard input the test reads: the marks
// and inputs lines and texts, the stats gauge, and quality changes made live, by starting the
// player again, refused while one is pending, and timed out on an injected clock.

#include "player/stream_commands.h"

#include "player/control.h"
#include "player/picture.h"
#include "player_stage.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class StreamStage : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(stage.ok());
    stage.start();
    ASSERT_TRUE(stage.session);
    shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, stage.dir.path() / "prefs.json");
    stage.app->manage(shell);
    set_card("player", "playing");
  }

  // A player still running is told to quit, so that its run ends.
  void TearDown() override {
    if (stage.session) {
      player::send_quit(*stage.session->control);
    }
  }

  void set_card(std::string mode, std::string phase) {
    stage.session->status.with([&](session::ConnectStatus& card) {
      card.mode = mode;
      card.phase = phase;
    });
  }

  // Starts the recording player and waits until its input is in the slot.
  void play() {
    record = stage.dir.path() / "stdin.txt";
    outcome = std::async(std::launch::async, player::run,
                         stage.context({"record " + record.string()}));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!stage.session->control->running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(stage.session->control->running());
  }

  // What the player has read so far, waiting until it ends with `tail`.
  std::string input_ending_with(const std::string& tail) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      text = std::filesystem::exists(record) ? test::read_text(record) : std::string{};
      if (text.ends_with(tail)) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(text.ends_with(tail)) << text;
    return text;
  }

  // The id of the change waiting in the session's slot.
  std::optional<session::QualityChange> pending() {
    return stage.session->quality_change.with(
        [](std::optional<session::QualityChange>& change) -> std::optional<session::QualityChange> {
          if (!change) {
            return std::nullopt;
          }
          session::QualityChange copy;
          copy.picture = change->picture;
          copy.request_id = change->request_id;
          copy.generation = change->generation;
          copy.live = change->live;
          return copy;
        });
  }

  // The player applied the pending change, as its status line would tell the session.
  void acknowledge(std::optional<std::string> error = std::nullopt) {
    const auto change = pending();
    ASSERT_TRUE(change);
    session::finish_quality_change(*stage.app, *stage.session, change->request_id,
                                   std::move(error));
  }

  playertest::Stage stage;
  std::shared_ptr<shell::Shell> shell;
  std::filesystem::path record;
  std::future<player::Outcome> outcome;
};

player::Capabilities caps_with(std::vector<std::string> caps, std::vector<std::string> tools) {
  player::Capabilities capabilities;
  capabilities.caps = std::move(caps);
  capabilities.stdin_commands = {"inputs gamepad on", "inputs gamepad off",
                                 "inputs keyboard_mouse on", "inputs keyboard_mouse off"};
  capabilities.tools = std::move(tools);
  return capabilities;
}

TEST_F(StreamStage, MarksAndInputsWriteTheirLinesOrSayWhyNot) {
  auto& session = *stage.session;
  const auto& app = *stage.app;
  const auto self_inputs = caps_with({"self_inputs", "coach"}, {});
  const auto tools = caps_with({}, {"my_controls"});
  struct Case {
    std::string what;
    std::function<void()> before;
    std::function<std::optional<std::string>()> call;
    std::optional<std::string> answer; // none: the line below reached the player
    std::string line;
  };
  const auto marks = [&](std::string action) {
    return [&app, action] { return player::connect_marks(app, action); };
  };
  const auto inputs = [&](std::string input, bool on) {
    return [&app, input, on] { return player::connect_inputs(app, input, on); };
  };
  const auto flags = [&](bool marks_on, bool inputs_on, std::optional<player::Capabilities> caps) {
    return [&session, marks_on, inputs_on, caps] {
      session.marks_flag = marks_on;
      session.own_inputs_flag = inputs_on;
      session.player_caps.set(caps);
    };
  };
  const std::vector<Case> cases{
      {"no marks", flags(false, false, std::nullopt), marks("draw"),
       "Update Kestrove Player to use marks.", ""},
      {"capital", flags(true, true, self_inputs), marks("Point"), "Unknown marks action.", ""},
      {"blank", flags(true, true, self_inputs), marks("draw "), "Unknown marks action.", ""},
      {"draw", flags(true, true, self_inputs), marks("draw"), std::nullopt, "marks draw"},
      {"ask", flags(true, true, self_inputs), marks("ask"), std::nullopt, "marks ask"},
      {"no inputs", flags(true, false, self_inputs), inputs("gamepad", true),
       "Update your Player to switch your controls.", ""},
      {"own off", flags(true, true, self_inputs), inputs("keyboard_mouse", false), std::nullopt,
       "inputs keyboard_mouse off"},
      {"own on", flags(true, true, self_inputs), inputs("gamepad", true), std::nullopt,
       "inputs gamepad on"},
      {"tools off", flags(false, true, tools), inputs("keyboard_mouse", false), std::nullopt,
       "controls mouse-keys off"},
      {"tools pad", flags(false, true, tools), inputs("gamepad", true), std::nullopt,
       "controls controller on"},
      {"touch", flags(false, true, self_inputs), inputs("touch", true), "Unknown input.", ""},
      {"browser marks", [&] { flags(true, true, self_inputs)(); set_card("browser", "playing"); },
       marks("draw"), "You're not playing right now.", ""},
      {"browser inputs", [] {}, inputs("gamepad", true), "You're not playing right now.", ""},
  };
  play();
  std::string expected;
  for (const auto& c : cases) {
    c.before();
    EXPECT_EQ(c.call(), c.answer) << c.what;
    if (!c.answer) {
      expected += c.line + "\n";
    }
  }
  EXPECT_EQ(input_ending_with(expected), expected);

  // The player's input closed: each command in its own words.
  set_card("player", "playing");
  player::send_quit(*session.control);
  EXPECT_EQ(marks("off")(), "Kestrove Player isn't running.");
  EXPECT_EQ(inputs("gamepad", false)(), "The Player isn't running.");
  EXPECT_EQ(input_ending_with("quit\n"), expected + "quit\n");

  // No session at all.
  session::finish(app, session, std::nullopt);
  EXPECT_EQ(marks("off")(), "You're not playing right now.");
  EXPECT_EQ(inputs("gamepad", false)(), "You're not playing right now.");
}

TEST(PictureReading, ThePagesPictureAndItsQualityLine) {
  const auto read = player::read_picture(nlohmann::json::parse(
      R"({"resolution": "native", "rate": "60", "bitrate_kbps": 0, "codec": "hevc"})"));
  ASSERT_TRUE(std::holds_alternative<shell::Picture>(read));
  const auto& picture = std::get<shell::Picture>(read);
  EXPECT_EQ(picture.goal, "balanced");
  EXPECT_EQ(player::quality_line(7, picture), "prefs quality 7 source 60 auto");
  shell::Picture wide;
  wide.resolution = "1440";
  wide.rate = "native";
  wide.bitrate_kbps = 20000;
  EXPECT_EQ(player::quality_line(12, wide), "prefs quality 12 1440 source 20000");
  for (const char* bad : {R"({"rate": 60})", R"({"bitrate_kbps": -1})",
                          R"({"bitrate_kbps": 4294967296})", R"({"hdr": null})", "[]"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(player::read_picture(nlohmann::json::parse(bad))))
        << bad;
  }
}

// A picture that differs from the one in force only in bandwidth, and one in codec.
shell::Picture in_force() {
  shell::Picture picture;
  picture.resolution = "1080";
  picture.rate = "60";
  picture.bitrate_kbps = 20000;
  return picture;
}

TEST_F(StreamStage, ALiveChangeWaitsForItsAnswerAndRefusesASecond) {
  const auto& app = *stage.app;
  auto& session = *stage.session;
  ASSERT_EQ(shell->set_picture("c-1", in_force()), "");
  session.live_quality = true;
  session.generation = 3;
  play();

  // The picture in force: nothing to do, nothing written.
  EXPECT_EQ(player::connect_set_picture(app, in_force()), std::nullopt);
  EXPECT_FALSE(pending());

  auto wanted = in_force();
  wanted.bitrate_kbps = 0;
  auto first = std::async(std::launch::async, [&] { return player::connect_set_picture(app, wanted); });
  const auto text = input_ending_with(" 1080 60 auto\n");
  const auto change = pending();
  ASSERT_TRUE(change);
  EXPECT_EQ(text, "prefs quality " + std::to_string(change->request_id) + " 1080 60 auto\n");
  EXPECT_TRUE(change->live);
  EXPECT_EQ(change->generation, 3U);
  EXPECT_TRUE(session.status.get().quality_pending);
  EXPECT_EQ(session.status.get().message, "Applying quality…");

  auto other = in_force();
  other.resolution = "720";
  EXPECT_EQ(player::connect_set_picture(app, other), "A quality change is already being applied.");
  EXPECT_EQ(pending()->request_id, change->request_id) << "the first change stays";
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);

  acknowledge();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(shell->player_prefs().pictures.at("c-1"), wanted);
  EXPECT_FALSE(pending());

  // Each change takes a new id; a player error is the command's answer.
  set_card("player", "playing"); // as the player's answer leaves it
  auto second = std::async(std::launch::async, [&] { return player::connect_set_picture(app, other); });
  EXPECT_EQ(input_ending_with(" 720 60 20000\n"), "prefs quality " + std::to_string(change->request_id) +
                                                      " 1080 60 auto\nprefs quality " +
                                                      std::to_string(change->request_id + 2) +
                                                      " 720 60 20000\n")
      << "the refused call took an id too";
  ASSERT_TRUE(pending());
  EXPECT_GT(pending()->request_id, change->request_id);
  acknowledge("The host can't send 720p.");
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get(), "The host can't send 720p.");
  EXPECT_TRUE(session.status.get().quality_error);
  EXPECT_EQ(shell->player_prefs().pictures.at("c-1"), wanted) << "a failed change keeps the picture";
}

TEST_F(StreamStage, NoAnswerWithinTheLimitTimesOut) {
  const auto& app = *stage.app;
  auto& session = *stage.session;
  ASSERT_EQ(shell->set_picture("c-1", in_force()), "");
  session.live_quality = true;
  play();
  std::atomic<std::chrono::steady_clock::duration> offset{0s};
  const auto start = std::chrono::steady_clock::now();
  const player::Clock clock = [&] { return start + offset.load(); };

  auto wanted = in_force();
  wanted.bitrate_kbps = 8000;
  auto call = std::async(std::launch::async,
                         [&] { return player::connect_set_picture(app, wanted, clock); });
  input_ending_with(" 1080 60 8000\n");
  const auto change = pending();
  ASSERT_TRUE(change);
  offset = 44s;
  EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout);
  offset = 45s;
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get(),
            "The Player did not acknowledge the quality change in time. Retry or disconnect.");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(session.status.get().quality_error);

  // The late answer finds nothing; the picture in force stays.
  session::finish_quality_change(app, session, change->request_id, std::nullopt);
  EXPECT_EQ(shell->player_prefs().pictures.at("c-1"), in_force());
  EXPECT_TRUE(session.status.get().quality_error);

  // After the failure the same picture in force is a retry, and not playing does not stop it.
  set_card("player", "connecting");
  auto retry = std::async(std::launch::async, [&] { return player::connect_set_picture(app, in_force()); });
  input_ending_with(" 1080 60 20000\n");
  acknowledge();
  ASSERT_EQ(retry.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(retry.get(), std::nullopt);
}

TEST_F(StreamStage, OtherChangesStartThePlayerAgain) {
  const auto& app = *stage.app;
  auto& session = *stage.session;
  ASSERT_EQ(shell->set_picture("c-1", in_force()), "");
  session.live_quality = true;
  session.generation = 5;
  play();

  auto wanted = in_force();
  wanted.codec = "hevc";
  wanted.bitrate_kbps = 0;
  auto call = std::async(std::launch::async, [&] { return player::connect_set_picture(app, wanted); });
  // The player is told to quit; no quality line goes first. The next run's connection answers.
  EXPECT_EQ(input_ending_with("quit\n"), "quit\n");
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(session.picture_changed.load());
  const auto change = pending();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->live);
  EXPECT_EQ(change->generation, 6U);
  EXPECT_EQ(change->picture, wanted);
  acknowledge();
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_EQ(shell->player_prefs().pictures.at("c-1"), wanted);
}

TEST_F(StreamStage, QualityRefusalsAndEnds) {
  const auto& app = *stage.app;
  auto& session = *stage.session;
  auto wanted = in_force();
  wanted.goal = "fastest";
  EXPECT_EQ(player::connect_set_picture(app, wanted), "Goal must be performance, balanced or quality.");
  wanted = in_force();

  const std::vector<std::pair<std::string, std::string>> not_playing{
      {"browser", "playing"}, {"player", "connecting"}, {"player", "asking"}};
  for (const auto& [mode, phase] : not_playing) {
    set_card(mode, phase);
    EXPECT_EQ(player::connect_set_picture(app, wanted),
              "You're not playing in Kestrove Player right now.")
        << mode << " " << phase;
  }
  EXPECT_FALSE(pending());

  // Without live quality a bandwidth change is a replay; the player's input is already gone.
  set_card("player", "playing");
  auto call = std::async(std::launch::async, [&] { return player::connect_set_picture(app, wanted); });
  ASSERT_TRUE(shelltest::pump_until([&] { return session.picture_changed.load(); }, 30s));
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->live);
  session::finish(app, session, std::nullopt);
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get(), "The session ended before the quality change completed.");

  // No session.
  EXPECT_EQ(player::connect_set_picture(app, wanted),
            "You're not playing in Kestrove Player right now.");
}

TEST_F(StreamStage, ALiveLineToAClosedInputAnswersAtOnce) {
  const auto& app = *stage.app;
  stage.session->live_quality = true;
  auto wanted = in_force();
  EXPECT_EQ(player::connect_set_picture(app, wanted), "Kestrove Player isn't running.");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(stage.session->status.get().quality_error);
}

} // namespace
