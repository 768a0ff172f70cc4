// Control lines to a running fake player: the own-inputs line, the automatic view, whole
// lines from many writers, and the view and disconnect commands.

#include "player/control.h"

#include "player/run.h"
#include "player_stage.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

player::Capabilities caps_with(std::vector<std::string> caps, std::vector<std::string> stdin_commands,
                               std::vector<std::string> tools) {
  player::Capabilities capabilities;
  capabilities.caps = std::move(caps);
  capabilities.stdin_commands = std::move(stdin_commands);
  capabilities.tools = std::move(tools);
  return capabilities;
}

TEST(ControlLines, TheOwnInputsLineFollowsWhatThePlayerSwitches) {
  const auto self_inputs =
      caps_with({"self_inputs"},
                {"inputs gamepad on", "inputs gamepad off", "inputs keyboard_mouse on",
                 "inputs keyboard_mouse off"},
                {});
  const auto classic = caps_with({}, {}, {"my_controls"});
  const auto half = caps_with({"self_inputs"}, {"inputs gamepad on", "inputs gamepad off"}, {});
  struct Case {
    std::optional<player::Capabilities> capabilities;
    std::string input;
    bool on;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases{
      {self_inputs, "gamepad", true, "inputs gamepad on"},
      {self_inputs, "keyboard_mouse", false, "inputs keyboard_mouse off"},
      {self_inputs, "mouse", true, std::nullopt},
      {classic, "keyboard_mouse", true, "controls mouse-keys on"},
      {classic, "gamepad", false, "controls controller off"},
      {classic, "touch", true, std::nullopt},
      {half, "gamepad", true, std::nullopt},
      {half, "keyboard_mouse", false, std::nullopt},
      {std::nullopt, "gamepad", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::inputs_line(c.capabilities, c.input, c.on), c.line)
        << c.input << " " << c.on << " " << c.line.value_or("none");
  }
}

TEST(ControlLines, AspectsAndTheAutomaticView) {
  const std::vector<std::pair<std::string, std::optional<double>>> aspects{
      {"16:9", 16.0 / 9}, {"21.5:9", 21.5 / 9}, {"1e1:5", 2.0},  {"0:9", std::nullopt},
      {"16:0", std::nullopt}, {"-16:9", std::nullopt}, {"wide", std::nullopt},
      {"16:9:1", std::nullopt}, {" 16:9", std::nullopt}, {"16:", std::nullopt},
      {"inf:1", std::nullopt}, {"nan:1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, ratio] : aspects) {
    const auto read = player::parse_aspect(text);
    ASSERT_EQ(read.has_value(), ratio.has_value()) << text;
    if (ratio) {
      EXPECT_DOUBLE_EQ(*read, *ratio) << text;
    }
  }
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> views{
      {"32:9", "16:9", "fill"},
      {"16:10", "16:9", "fit"},
      {"24:9", "16:9", "fill"}, // exactly one and a half times as wide
      {"23.9:9", "16:9", "fit"},
      {"16:9", "0:9", std::nullopt},
      {"wide", "16:9", std::nullopt},
  };
  for (const auto& [source, screen, view] : views) {
    EXPECT_EQ(player::auto_view(source, screen), view) << source << " on " << screen;
  }
}

// A stage whose fake player records its standard input until the end of it.
class PlayingStage : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(stage.ok());
    stage.start();
    ASSERT_TRUE(stage.session);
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

  // What the player read, once it has ended.
  std::string recorded() {
    EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(outcome.get().message, "Disconnected.");
    return test::read_text(record);
  }

  playertest::Stage stage;
  std::filesystem::path record;
  std::future<player::Outcome> outcome;
};

TEST_F(PlayingStage, LinesFromManyWritersArriveWholeAndThenQuit) {
  play();
  constexpr int writers = 8;
  constexpr int lines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < lines; ++i) {
        const auto line = "marks draw " + std::to_string(t) + " " + std::to_string(i) +
                          std::string(static_cast<std::size_t>(i % 37) * 200, 'x');
        EXPECT_EQ(stage.session->control->write_line(line), std::nullopt);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  player::send_quit(*stage.session->control);
  const auto text = recorded();

  std::istringstream read(text);
  std::map<int, int> next; // each writer's lines arrive in its order
  std::string line;
  std::size_t bytes = 0;
  int count = 0;
  while (std::getline(read, line)) {
    bytes += line.size() + 1;
    if (++count == writers * lines + 1) {
      EXPECT_EQ(line, "quit");
      break;
    }
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "marks draw %d %d", &t, &i), 2) << line.substr(0, 40);
    ASSERT_EQ(i, next[t]++) << "writer " << t;
    ASSERT_TRUE(line == "marks draw " + std::to_string(t) + " " + std::to_string(i) +
                            std::string(static_cast<std::size_t>(i % 37) * 200, 'x'))
        << "line " << count << " is mixed: " << line.substr(0, 60) << "…";
  }
  EXPECT_EQ(count, writers * lines + 1);
  EXPECT_EQ(bytes, text.size()) << "the input ends with the quit line";
  EXPECT_EQ(stage.session->control->write_line("view fit"), "Kestrove Player isn't running.");
}

TEST_F(PlayingStage, TheViewCommand) {
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, stage.dir.path() / "prefs.json");
  stage.app->manage(shell);
  const auto& app = *stage.app;
  auto& session = *stage.session;
  using Aspects = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string shown;   // the card's view
    Aspects aspects;     // remembered by the last stats line
    std::string choice;  // the page's argument
    std::optional<std::string> sent; // the line the player gets
  };
  const std::vector<Case> cases{
      {"fit", std::pair{"32:9", "16:9"}, "auto", "view fill"},
      {"fill", std::pair{"16:10", "16:9"}, "auto", "view fit"},
      {"fill", std::pair{"32:9", "16:9"}, "auto", std::nullopt}, // shows it already
      {"fit", std::pair{"32:9", "0:9"}, "auto", std::nullopt},
      {"fill", std::pair{"wide", "16:9"}, "auto", std::nullopt},
      {"fill", std::nullopt, "auto", std::nullopt},
      {"fit", std::nullopt, "fit", std::nullopt},
      {"fit", std::nullopt, "fill", "view fill"},
      {"fill", std::pair{"16:10", "16:9"}, "fit", "view fit"},
  };

  // Not playing: no session, then a session showing the browser view.
  EXPECT_EQ(player::connect_set_view(app, "stretch"), "View must be auto, fit or fill.");
  EXPECT_EQ(player::connect_set_view(app, "Fit"), "View must be auto, fit or fill.");
  session.status.with([](session::ConnectStatus& card) { card.mode = "browser"; });
  EXPECT_EQ(player::connect_set_view(app, "fit"), "You're not playing right now.");
  session.status.with([](session::ConnectStatus& card) {
    card.phase = "playing";
    card.mode = "player";
  });

  play();
  std::string expected_input;
  for (const auto& c : cases) {
    const auto label = c.shown + " " + c.choice;
    session.status.with([&](session::ConnectStatus& card) {
      card.view = c.shown;
      card.view_choice = "before";
    });
    session.aspects.set(c.aspects);
    session.pending_view.set(std::nullopt);
    EXPECT_EQ(player::connect_set_view(app, c.choice), std::nullopt) << label;
    EXPECT_EQ(session.status.get().view_choice, c.choice) << label;
    EXPECT_EQ(shell->player_prefs().view, c.choice) << label;
    EXPECT_EQ(session.pending_view.get(),
              c.sent ? std::optional<std::string>{c.sent->substr(5)} : std::nullopt)
        << label;
    if (c.sent) {
      expected_input += *c.sent + "\n";
    }
  }
  EXPECT_NE(test::read_text(stage.dir.path() / "prefs.json").find(R"("view": "fit")"),
            std::string::npos);

  // A preference that can't be saved only costs the memory of it.
  std::filesystem::remove(stage.dir.path() / "prefs.json");
  std::filesystem::create_directories(stage.dir.path() / "prefs.json" / "in-the-way");
  session.status.with([](session::ConnectStatus& card) { card.view = "fit"; });
  EXPECT_EQ(player::connect_set_view(app, "fill"), std::nullopt);
  EXPECT_EQ(session.status.get().view_choice, "fill");
  expected_input += "view fill\n";

  player::send_quit(*session.control);
  EXPECT_EQ(recorded(), expected_input + "quit\n");

  // The player is gone: the failure is answered and nothing changes.
  session.status.with([](session::ConnectStatus& card) { card.view = "fill"; });
  EXPECT_EQ(player::connect_set_view(app, "fit"), "Kestrove Player isn't running.");
  EXPECT_EQ(session.status.get().view_choice, "fill");
  EXPECT_EQ(session.pending_view.get(), std::nullopt);
}

TEST_F(PlayingStage, DisconnectEndsTheSessionAndItsPlayer) {
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, stage.dir.path() / "prefs.json");
  stage.app->manage(shell);
  const auto& app = *stage.app;
  webshell::WindowOptions options;
  options.label = "browser-view";
  options.url = webshell::app_url("index.html");
  ASSERT_TRUE(stage.fixture.open(options));
  stage.session->browser_window.set("browser-view");
  stage.session->status.with([](session::ConnectStatus& card) {
    card.phase = "playing";
    card.mode = "player";
  });

  play();
  player::connect_cancel(app);
  EXPECT_EQ(stage.sessions->current(), nullptr);
  EXPECT_TRUE(stage.session->is_cancelled());
  EXPECT_EQ(shell->connect_card(), nullptr);
  EXPECT_TRUE(shelltest::pump_until([&] { return !app.get_window("browser-view"); }));
  EXPECT_EQ(recorded(), "quit\n");
  EXPECT_EQ(stage.session->control->write_line("marks off"), "Kestrove Player isn't running.");
  EXPECT_EQ(player::connect_set_view(app, "fit"), "You're not playing right now.");

  // Without a session a terminal card goes.
  shell->set_connect_card(
      session::ConnectStatus::make("c-1", "Den", session::EntryKind::own, "failed", "Oops.").to_json());
  player::connect_cancel(app);
  EXPECT_EQ(shell->connect_card(), nullptr);
}

} // namespace
