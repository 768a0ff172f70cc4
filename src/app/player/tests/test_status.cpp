// A running player's status lines on a real session's connection card, in a real app under
// Xvfb: the card read back from the session and, where the push matters, from the shell.

#include "player/status.h"

#include "child_process.h"
#include "player/picture.h"
#include "session/record.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "start_request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using nlohmann::json;
using session::EntryKind;

class StatusLines : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
  }

  // A run of the new player over the LAN, generation 2, for a fresh current session.
  player::RunContext run(const std::string& computer = "pc-1") {
    if (const auto old = m_sessions->current()) {
      session::finish(m_app, *old, std::nullopt);
    }
    auto session = m_sessions->begin(playertest::start_request(computer, "Den"), false);
    EXPECT_TRUE(session);
    player::RunContext context{.program = {},
                               .arguments = {},
                               .picture_watch = std::nullopt,
                               .session = session,
                               .app = m_app,
                               .route = "lan",
                               .host_prefs = m_shell->player_prefs(),
                               .generation = 2,
                               .marks = true,
                               .own_inputs = true,
                               .clip_edits = {},
                               .host_name = "Den"};
    return context;
  }

  // A pending change for `context`'s session; its answers are collected in `answers`.
  void pend(const player::RunContext& context, std::uint64_t request_id, std::uint64_t generation,
            bool live, shell::Picture asked = {}) {
    context.session->quality_change.set(session::QualityChange{
        std::move(asked),
        {},
        request_id,
        generation,
        live,
        [this](std::optional<std::string> answer) { answers.push_back(std::move(answer)); }});
  }

  session::ConnectStatus card(const player::RunContext& context) {
    return context.session->status.get();
  }
  json pushed() {
    const auto card = m_shell->connect_card();
    return card ? *card : json(nullptr);
  }
  std::vector<std::pair<std::string, std::string>> toasts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& toast : m_shell->live_toasts()) {
      texts.emplace_back(toast.text, toast.tone);
    }
    return texts;
  }

  std::vector<std::optional<std::string>> answers;
  test::temp_dir_t m_dir;
  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
};

json parse(const char* text) {
  return json::parse(text);
}

TEST_F(StatusLines, ConnectedPutsTheCardToPlayingAndClosesTheBrowserView) {
  struct Case {
    const char* route;
    bool classic;
    const char* host_view;
    const char* line;
    const char* message;
    const char* player;
    const char* view;
    const char* view_choice;
  };
  const Case cases[] = {
      {"lan", false, "fill", R"({"event":"connected","codec":"hevc","view":"fill"})",
       "Connected via LAN", "kestrove", "fill", "fill"},
      {"tailscale", true, "stretch", R"({"event":"connected","view":7})", "Connected via Tailscale",
       "classic", "fit", "auto"},
      {"relay", false, "fit", R"({"event":"connected"})", "Connected via Internet", "kestrove",
       "fit", "fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto context = run();
    context.route = c.route;
    context.classic = c.classic;
    context.host_prefs.view = c.host_view;
    context.session->status.with([](session::ConnectStatus& status) {
      status.reason = "start";
      status.reason_code = "x";
      status.detail = "Kestrove Player is already starting.";
      status.retry = status.retrying = true;
    });
    context.session->codec.set("stale");

    player::on_connected(context, parse(c.line));
    const auto status = card(context);
    EXPECT_EQ(status.phase, "playing");
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.mode, "player");
    EXPECT_EQ(status.view, c.view);
    EXPECT_EQ(status.view_choice, c.view_choice);
    EXPECT_FALSE(status.reason || status.reason_code || status.detail);
    EXPECT_FALSE(status.retry || status.retrying);
    EXPECT_EQ(status.picture["now"], nullptr);
    EXPECT_EQ(status.picture["resolution"], "auto");
    EXPECT_EQ(pushed()["player"], c.player);
    EXPECT_EQ(pushed()["message"], c.message);
    const auto codec = json::parse(c.line).value("codec", json());
    EXPECT_EQ(context.session->codec.get(),
              codec.is_string() ? std::optional<std::string>{codec} : std::nullopt);
  }

  // The browser view's window goes once the player connects; the label is taken.
  m_fixture.pages["/view.html"] = "<!doctype html><title>view</title><p>browser view</p>";
  webshell::WindowOptions options;
  options.label = "browser-view";
  options.url = webshell::app_url("view.html");
  ASSERT_TRUE(m_fixture.open(options));
  ASSERT_TRUE(m_app.get_window("browser-view"));
  auto context = run();
  context.session->browser_window.set("browser-view");
  player::on_connected(context, parse(R"({"event":"connected"})"));
  EXPECT_FALSE(context.session->browser_window.get());
  EXPECT_TRUE(shelltest::pump_until([&] { return !m_app.get_window("browser-view"); }));
  // A label whose window is gone already changes nothing else.
  context.session->browser_window.set("gone");
  player::on_connected(context, parse(R"({"event":"connected"})"));
  EXPECT_EQ(card(context).phase, "playing");
}

TEST_F(StatusLines, ViewChoiceFollowsOnlyTheUsersOwnSwitch) {
  struct Case {
    const char* name;
    std::optional<std::string> pending; // what the app asked the player to show
    const char* view_choice;
  };
  const Case cases[] = {
      {"switched in the player", std::nullopt, "fill"},
      {"the app asked for fill", "fill", "auto"},
      {"the app asked for something else", "fit", "fill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = run();
    player::on_connected(context, parse(R"({"event":"connected","view":"fit"})"));
    ASSERT_EQ(card(context).view_choice, "auto");
    context.session->pending_view.set(c.pending);
    player::on_connected(context, parse(R"({"event":"connected","view":"fill"})"));
    EXPECT_EQ(card(context).view, "fill");
    EXPECT_EQ(card(context).view_choice, c.view_choice);
    // A pending view the player now shows is done; another one still waits.
    EXPECT_EQ(context.session->pending_view.get(), c.pending == "fill" ? std::nullopt : c.pending);
  }
}

TEST_F(StatusLines, ConnectedFinishesAReplayOfThisRunOnly) {
  struct Case {
    std::uint64_t generation;
    bool live;
    bool finished;
  };
  const Case cases[] = {{2, false, true}, {1, false, false}, {3, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.generation << (c.live ? " live" : " replay"));
    answers.clear();
    auto context = run();
    pend(context, 11, c.generation, c.live);
    player::on_connected(context, parse(R"({"event":"connected"})"));
    EXPECT_EQ(answers.size(), c.finished ? 1u : 0u);
    if (c.finished) {
      EXPECT_EQ(answers[0], std::nullopt);
    }
    EXPECT_EQ(context.session->quality_change.get().has_value(), !c.finished);
  }
}

TEST_F(StatusLines, StatsMakeTheReadout) {
  struct Case {
    const char* codec;
    double mbps;
    const char* now;
  };
  const Case cases[] = {
      {"hevc", 23.4, "1080p60 \u00b7 23 Mbps \u00b7 HEVC"},
      {"hevc", 7.46, "1080p60 \u00b7 7.5 Mbps \u00b7 HEVC"},
      {"vp9", 23.4, "1080p60 \u00b7 23 Mbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    auto context = run();
    player::on_connected(context, json{{"event", "connected"}, {"codec", c.codec}});
    player::on_stats(context, json{{"event", "stats"},
                                   {"width", 1920u},
                                   {"height", 1080u},
                                   {"fps_rendered", 59.6},
                                   {"bitrate_mbps", c.mbps}});
    EXPECT_EQ(card(context).picture["now"], c.now);
    EXPECT_EQ(pushed()["picture"]["now"], c.now);
    EXPECT_EQ(card(context).stats, nullptr); // the gauge is off
  }
}

TEST_F(StatusLines, StatsLimitedLineAndWhatIsReported) {
  auto prefs = m_shell->prefs();
  prefs.player.resolution = "native";
  ASSERT_EQ(m_shell->save_prefs(prefs), "");
  auto context = run();
  context.session->picture_limits.set({0, 0, 7680, 4320, 60});

  // Before the player connects the card isn't in player mode: nothing happens.
  const auto host_limited = parse(R"({"event":"stats","width":3840,"height":2160,
    "fps_rendered":60,"budget":{"limit":"host","source_aspect":"32:9","screen_aspect":"16:9"}})");
  player::on_stats(context, host_limited);
  EXPECT_EQ(card(context).picture, nullptr);
  EXPECT_FALSE(context.session->aspects.get());

  player::on_connected(context, parse(R"({"event":"connected"})"));
  player::on_stats(context, host_limited);
  EXPECT_EQ(card(context).picture["limited"], "Limited to 4K \u00b7 host");
  EXPECT_EQ(pushed()["picture"]["limited"], "Limited to 4K \u00b7 host");
  EXPECT_EQ(context.session->aspects.get(), (std::pair<std::string, std::string>{"32:9", "16:9"}));

  // The same readout again with the gauge off reports nothing.
  m_shell->set_connect_card(nullptr);
  player::on_stats(context, host_limited);
  EXPECT_EQ(pushed(), nullptr);
  // The network's limit takes the line away: reported.
  player::on_stats(context, parse(R"({"event":"stats","width":3840,"height":2160,
    "fps_rendered":60,"budget":{"limit":"network"}})"));
  EXPECT_EQ(pushed()["picture"]["limited"], nullptr);
  EXPECT_EQ(pushed()["stats"], nullptr);

  // With the gauge on every line is reported with its statistics.
  context.session->stats_on = true;
  m_shell->set_connect_card(nullptr);
  player::on_stats(context, parse(R"({"event":"stats","width":3840,"height":2160,
    "fps_rendered":60,"budget":{"limit":"network"}})"));
  EXPECT_EQ(pushed()["stats"]["height"], 2160);
  EXPECT_EQ(card(context).stats["fps"], 60);
}

TEST_F(StatusLines, MarksAndInputsOnlyWithTheirFlags) {
  auto context = run();
  const auto marks = parse(R"({"event":"marks","available":true,"tool":"point",
    "people":[{"id":1,"name":"Ada","kind":"owner","colour":"#00ff00","you":true}]})");
  const auto inputs = parse(R"({"event":"inputs","granted":{"gamepad":true},"host":true})");
  const auto rights = parse(R"({"event":"input_rights","mouse_keys":true,"host":false})");

  context.marks = context.own_inputs = false;
  player::on_marks(context, marks);
  player::on_inputs(context, inputs);
  player::on_input_rights(context, rights);
  EXPECT_EQ(card(context).marks, nullptr);
  EXPECT_EQ(card(context).inputs, nullptr);

  context.marks = context.own_inputs = true;
  player::on_marks(context, marks);
  EXPECT_EQ(pushed()["marks"]["people"][0]["name"], "Ada");
  EXPECT_EQ(pushed()["marks"]["tool"], "point");
  player::on_inputs(context, inputs);
  EXPECT_EQ(pushed()["inputs"], parse(R"({"granted":{"gamepad":true,"keyboard_mouse":false},
    "off":{"gamepad":false,"keyboard_mouse":false},"host":true})"));
  player::on_input_rights(context, rights);
  EXPECT_EQ(pushed()["inputs"]["host"], true);
  EXPECT_EQ(pushed()["inputs"]["granted"]["keyboard_mouse"], true);
  // Marks no longer available, inputs no longer granted: both go.
  player::on_marks(context, parse(R"({"event":"marks","available":false})"));
  player::on_inputs(context, parse(R"({"event":"inputs","granted":{},"off":{"gamepad":true}})"));
  EXPECT_EQ(pushed()["marks"], nullptr);
  EXPECT_EQ(pushed()["inputs"], nullptr);
}

TEST_F(StatusLines, MicrophoneToasts) {
  using Toasts = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    Toasts toasts;
  };
  const Case cases[] = {
      {R"({"event":"mic","state":"refused"})",
       {{"Den didn't accept your microphone. Turn on Settings \u2192 Host \u2192 Talk through "
         "this PC there.",
         "info"}}},
      {R"({"event":"mic","state":"unavailable"})",
       {{"Kestrove Player couldn't open your microphone. Check that Kestrove Player may use it "
         "in your system's privacy settings.",
         "info"}}},
      {R"({"event":"mic","state":"on"})", {}},
      {R"({"event":"mic","state":["refused"]})", {}},
      {R"({"event":"mic"})", {}},
  };
  for (const auto& c : cases) {
    auto context = run();
    const auto before = m_shell->live_toasts().size();
    player::on_mic(context, parse(c.line));
    auto all = toasts();
    EXPECT_EQ(Toasts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.toasts)
        << c.line;
  }
}

TEST_F(StatusLines, QualityAnswersKeepToTheirRequestAndRun) {
  shell::Picture asked;
  asked.resolution = "2160";
  const std::string applied = R"({"event":"prefs","native_quality":true,"applied":true,
    "max_height":2160,"requested_fps":0,"requested_bitrate_kbps":0,"request_id":)";
  struct Case {
    const char* name;
    std::uint64_t run_generation;
    std::string line;
    std::vector<std::optional<std::string>> answers;
  };
  const Case cases[] = {
      {"acknowledged", 2, applied + "7}", {std::nullopt}},
      {"another request", 2, applied + "8}", {}},
      {"another run", 3, applied + "7}", {}},
      {"not native quality",
       2,
       R"({"event":"prefs","native_quality":false,"applied":true,"max_height":2160,
          "requested_fps":0,"requested_bitrate_kbps":0,"request_id":7})",
       {}},
      {"player error",
       2,
       R"({"event":"quality_error","request_id":7,"message":"No 4K here."})",
       {"No 4K here."}},
      {"player error without text",
       2,
       R"({"event":"quality_error","request_id":7})",
       {"Quality change failed."}},
      {"stale player error", 2, R"({"event":"quality_error","request_id":6,"message":"old"})", {}},
      {"player error of its own", 2, R"({"event":"quality_error","message":"own"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    auto context = run();
    context.generation = c.run_generation;
    pend(context, 7, 2, true, asked);
    session::begin_quality_change(*context.session, m_app);
    const auto line = json::parse(c.line);
    if (line["event"] == "prefs") {
      player::on_prefs(context, line);
    } else {
      player::on_quality_error(context, line);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(context.session->quality_change.get().has_value(), c.answers.empty());
    const auto status = card(context);
    EXPECT_EQ(status.quality_pending, c.answers.empty());
    EXPECT_EQ(status.quality_error, !c.answers.empty() && c.answers[0].has_value());
    if (!c.answers.empty() && c.answers[0]) {
      EXPECT_EQ(status.message, c.answers[0]);
    }
  }
}

TEST_F(StatusLines, QualityErrorOfItsOwnFailsTheCard) {
  auto context = run();
  player::on_connected(context, parse(R"({"event":"connected"})"));
  context.session->status.with([](session::ConnectStatus& status) {
    status.stats = json{{"fps", 60}};
    status.marks = json::object();
    status.inputs = json::object();
    status.picture["now"] = "1080p60";
  });
  // With a request id that nothing waits for, the line is a late answer: nothing happens.
  for (const auto* line : {R"({"event":"quality_error","request_id":3,"message":"late"})",
                           R"({"event":"quality_error","request_id":"x","message":"odd"})"}) {
    player::on_quality_error(context, parse(line));
    EXPECT_EQ(card(context).phase, "playing") << line;
  }
  player::on_quality_error(context, parse(R"({"event":"quality_error","message":"No decoder."})"));
  const auto status = card(context);
  EXPECT_EQ(status.phase, "connecting");
  EXPECT_EQ(status.message, "No decoder.");
  EXPECT_TRUE(status.quality_error);
  EXPECT_FALSE(status.quality_pending);
  EXPECT_EQ(status.stats, nullptr);
  EXPECT_EQ(status.marks, nullptr);
  EXPECT_EQ(status.inputs, nullptr);
  EXPECT_EQ(status.picture["now"], nullptr);
  EXPECT_EQ(pushed()["quality_error"], true);
}

TEST_F(StatusLines, ThePlayersOwnQualityChoice) {
  const std::string head = R"({"event":"prefs","native_quality":true,"applied":true,)";
  auto context = run("pc-own");
  auto prefs = m_shell->prefs();
  prefs.player.codec = "hevc";
  prefs.player.resolution = "1080";
  prefs.player.bitrate_kbps = 20000;
  ASSERT_EQ(m_shell->save_prefs(prefs), "");
  player::on_connected(context, parse(R"({"event":"connected"})"));
  context.session->status.with(
      [](session::ConnectStatus& status) { status.picture["now"] = "1080p60"; });

  // A line the player couldn't fill in: a toast, nothing saved.
  player::on_prefs(context, json::parse(head + R"("max_height":4294967295,"requested_fps":0})"));
  EXPECT_EQ(toasts().back(),
            (std::pair<std::string, std::string>{
                "Couldn't read the Player's quality choice: Player omitted requested_bitrate_kbps",
                "danger"}));
  EXPECT_FALSE(m_shell->player_prefs().pictures.contains("pc-own"));

  // A choice under way in the player.
  player::on_prefs(context, parse(R"({"event":"prefs","native_quality":true,"applied":false})"));
  EXPECT_EQ(card(context).message, "Applying quality in the Player\u2026");
  EXPECT_EQ(card(context).phase, "connecting");
  EXPECT_TRUE(card(context).quality_pending);

  // The applied choice is saved as this computer's own: native, auto, bandwidth Auto.
  player::on_prefs(context, json::parse(head + R"("max_height":4294967295,"requested_fps":0,
    "requested_bitrate_kbps":0,"request_id":null})"));
  shell::Picture saved;
  saved.resolution = "native";
  saved.codec = "hevc";
  const auto pictures = m_shell->player_prefs().pictures;
  ASSERT_TRUE(pictures.contains("pc-own"));
  EXPECT_EQ(pictures.at("pc-own"), saved);
  EXPECT_EQ(context.session->committed_picture.get(), saved);
  const auto status = card(context);
  EXPECT_FALSE(status.quality_pending);
  EXPECT_EQ(status.message, "Applying quality in the Player\u2026"); // until the reconnection
  EXPECT_EQ(status.picture["resolution"], "native");
  EXPECT_EQ(status.picture["own"], true);
  EXPECT_EQ(pushed()["picture"]["bitrate_kbps"], 0);

  // While a change is pending, the player's own lines change nothing.
  pend(context, 5, 2, true);
  player::on_prefs(context, json::parse(head + R"("max_height":720,"requested_fps":30,
    "requested_bitrate_kbps":0})"));
  EXPECT_EQ(m_shell->player_prefs().pictures.at("pc-own"), saved);
  context.session->quality_change.set(std::nullopt);

  // A choice that can't be saved: told, and the card keeps its picture.
  std::filesystem::remove(m_shell->prefs_path());
  std::filesystem::create_directories(m_shell->prefs_path() / "in-the-way");
  player::on_prefs(context, json::parse(head + R"("max_height":720,"requested_fps":30,
    "requested_bitrate_kbps":0})"));
  const auto [text, tone] = toasts().back();
  EXPECT_EQ(text.rfind("Player quality changed, but the choice couldn't be saved: ", 0), 0u)
      << text;
  EXPECT_EQ(tone, "danger");
  EXPECT_EQ(context.session->committed_picture.get(), saved);
  EXPECT_EQ(card(context).picture["resolution"], "native");
  std::filesystem::remove_all(m_shell->prefs_path());
}

} // namespace
