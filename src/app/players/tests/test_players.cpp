// Finding the players, their startup checks and the choice of player, with fake players:
// shell scripts that print a capabilities document (or don't) and count their runs.

#include "players/players.h"

#include "child_process.h"
#include "player_clock.h"
#include "logging/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string good_doc =
    R"({"commands": ["stream", "identity", "capabilities"], "options": ["--codec"],)"
    R"( "decoders": {"h264": {"yuv420": true}}, "display": {"width": 1920, "height": 1080}})";

void write_program(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class PlayersTest : public testing::Test {
protected:
  void SetUp() override {
    m_kestrove = dir() / "kestrove";
    m_classic = dir() / "classic";
    ::setenv("KESTROVE_PLAYER", m_kestrove.c_str(), 1);
    ::setenv("TALLOWFEN_PLAYER", m_classic.c_str(), 1);
    m_settings.kestrove_limit = 2s;
    m_settings.classic_limit = 2s;
    m_settings.sysctl = dir() / "sysctl";
    write_program(m_settings.sysctl, "printf ' Model 7 \\n\\n\\tCPU X  \\n23A\\n'\n");
    logging::Settings log;
    log.to_stdout = false;
    log.file_path = (dir() / "app.log").string();
    ASSERT_EQ(logging::configure(log), "");
  }
  void TearDown() override {
    logging::reset();
    ::unsetenv("KESTROVE_PLAYER");
    ::unsetenv("TALLOWFEN_PLAYER");
  }

  const fs::path& dir() const { return m_dir.path(); }
  fs::path record_path() const { return dir() / "data" / "player" / "players.json"; }
  std::string log() const { return test::read_text(dir() / "app.log"); }

  // A player that counts its runs in "<path>.runs", then runs `body`.
  void write_player(const fs::path& path, const std::string& body) {
    write_program(path, "echo run >> '" + path.string() + ".runs'\n" + body);
  }
  void write_player_printing(const fs::path& path, const std::string& doc) {
    write_player(path, "cat <<'DOC'\n" + doc + "\nDOC\n");
  }
  int runs(const fs::path& path) const {
    const auto text = test::read_text(path.string() + ".runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::unique_ptr<players::Players> fresh() const {
    return std::make_unique<players::Players>(players::load_players_record(record_path()),
                                              record_path(), m_settings);
  }
  std::string sha256(const fs::path& path) const {
    return test::shell_output("sha256sum '" + path.string() + "' | cut -d' ' -f1 | tr -d '\\n'");
  }

  test::temp_dir_t m_dir;
  fs::path m_kestrove;
  fs::path m_classic;
  players::CheckSettings m_settings;
};

TEST_F(PlayersTest, NewPlayerCheckJudgesInOrder) {
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> failure;
  } cases[] = {
      {"sleeps", "exec sleep 30\n", "Kestrove Player didn't answer its startup check"},
      {"fails", "echo '" + good_doc + "'\nexit 1\n", "Kestrove Player didn't answer its startup check"},
      {"no stream", R"(echo '{"options": [], "commands": ["identity"]}')" "\n",
       "This Kestrove Player can't stream yet"},
      {"no display", R"(echo '{"options": [], "commands": ["stream"], "decoders": {"h264": {"yuv420": true}}}')" "\n",
       "Kestrove Player couldn't check this computer's video"},
      {"no decoders", R"(echo '{"options": [], "commands": ["stream"], "display": {}}')" "\n",
       "Kestrove Player couldn't check this computer's video"},
      {"no 4:2:0", R"(echo '{"options": [], "commands": ["stream"], "display": {}, "decoders": {"hevc": {"yuv444": true}}}')" "\n",
       "Kestrove Player found no video decoder on this computer"},
      {"passes", "echo 'hello'\necho '" + good_doc + "'\n", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(record_path());
    write_player(m_kestrove, c.body);
    auto players = fresh();
    const auto answer = players::startup_check(*players, false);
    EXPECT_EQ(answer.has_value(), !c.failure) << c.name;
    EXPECT_TRUE(players->check_finished(false));
    EXPECT_EQ(players->check_passed(players::Kind::kestrove), !c.failure) << c.name;

    const auto key = sha256(m_kestrove) + " | Model 7 \u00b7 CPU X \u00b7 23A";
    const auto saved = players::load_players_record(record_path());
    EXPECT_EQ(saved, (players::PlayersRecord{key, c.failure, sha256(m_kestrove), 0, std::nullopt}))
        << c.name;
    EXPECT_EQ(players->record(), saved);
    const auto line = c.failure ? "[INFO] players: Kestrove Player failed its startup check (" +
                                      *c.failure + ") on " + key
                                : "[INFO] players: Kestrove Player passed its startup check on " + key;
    EXPECT_TRUE(test::contains(log(), line)) << c.name << "\n" << log();
  }
  // The file is indented, the keys in the record's order.
  const auto text = test::read_text(record_path());
  EXPECT_TRUE(text.starts_with("{\n  \"check_key\": ")) << text;
  EXPECT_LT(text.find("\"check_failed\": null"), text.find("\"build\""));
  EXPECT_LT(text.find("\"falls\": 0"), text.find("\"last_fall\": null"));
}

TEST_F(PlayersTest, RemembersAFailureUntilThePlayerChanges) {
  write_player(m_kestrove, R"(echo '{"options": []}')" "\n");
  EXPECT_FALSE(players::startup_check(*fresh(), false));
  EXPECT_EQ(runs(m_kestrove), 1);

  // The next run of the app skips the player and keeps the reason.
  auto second = fresh();
  EXPECT_FALSE(players::startup_check(*second, false));
  EXPECT_EQ(runs(m_kestrove), 1);
  EXPECT_TRUE(test::contains(log(), "[INFO] players: Kestrove Player failed its check on this "
                                    "computer before (This Kestrove Player can't stream yet); "
                                    "the classic player plays"))
      << log();
  EXPECT_EQ(second->record().check_failed, "This Kestrove Player can't stream yet");

  // Two breaks counted against that build, then a new build: the check runs again and the
  // count starts afresh.
  second->count_fall("no picture in 8 s");
  second->count_fall("its video decoder or display failed");
  auto record = players::load_players_record(record_path());
  EXPECT_EQ(record.falls, 2u);
  EXPECT_EQ(record.last_fall, "its video decoder or display failed");
  write_player(m_kestrove, "echo '" + good_doc + "'\n");
  auto third = fresh();
  EXPECT_TRUE(players::startup_check(*third, false));
  EXPECT_EQ(runs(m_kestrove), 2);
  record = players::load_players_record(record_path());
  EXPECT_EQ(record.falls, 0u);
  EXPECT_EQ(record.last_fall, std::nullopt);
  EXPECT_EQ(record.check_failed, std::nullopt);

  // A passed check is not remembered: the next run checks again.
  EXPECT_TRUE(players::startup_check(*fresh(), false));
  EXPECT_EQ(runs(m_kestrove), 3);

  // Another machine text runs a remembered failure's check again too.
  write_player(m_kestrove, R"(echo '{"options": []}')" "\n");
  EXPECT_FALSE(players::startup_check(*fresh(), false));
  write_program(m_settings.sysctl, "echo 'Model 8'\n");
  EXPECT_FALSE(players::startup_check(*fresh(), false));
  EXPECT_EQ(runs(m_kestrove), 5);
}

TEST_F(PlayersTest, AMissingPlayerIsNoErrorAndWritesNothing) {
  EXPECT_FALSE(players::startup_check(*fresh(), false));
  EXPECT_FALSE(players::startup_check(*fresh(), true));
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(PlayersTest, ConcurrentCallersShareOneCheck) {
  write_player(m_kestrove, "sleep 0.3\necho '" + good_doc + "'\n");
  auto players = fresh();
  std::vector<std::future<std::optional<player::Capabilities>>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(
        std::async(std::launch::async, [&] { return players::startup_check(*players, false); }));
  }
  for (auto& caller : callers) {
    EXPECT_TRUE(caller.get().has_value());
  }
  EXPECT_EQ(runs(m_kestrove), 1);
  // A filled cell never changes in this run, whatever the player does now.
  write_player(m_kestrove, "exit 1\n");
  EXPECT_TRUE(players::startup_check(*players, false));
  EXPECT_EQ(runs(m_kestrove), 1);
}

TEST_F(PlayersTest, ClassicPlayerCheckLogsWhatItFound) {
  write_player(m_classic, "exec sleep 30\n");
  EXPECT_FALSE(players::startup_check(*fresh(), true));
  EXPECT_TRUE(test::contains(
      log(), "[INFO] players: the classic player has no capabilities command (an older one)"));
  write_player_printing(m_classic, R"({"options": [], "tallowfen_version": "6.1",)"
                                   R"( "protocol_revision": 3, "tfcaps": "clips"})");
  const auto answer = players::startup_check(*fresh(), true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tallowfen_version, "6.1");
  EXPECT_TRUE(test::contains(
      log(), "[INFO] players: classic player 6.1 (protocol revision 3, caps clips)"));
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(PlayersTest, LimitsAreTheRealOnesUnlessGiven) {
  const players::CheckSettings defaults;
  EXPECT_EQ(defaults.kestrove_limit, 3500ms);
  EXPECT_EQ(defaults.classic_limit, 5s);
  EXPECT_EQ(defaults.sysctl.filename(), "sysctl");
  EXPECT_EQ(defaults.clock, nullptr);
  // At the real limit a player that sleeps on is given up on, not waited for; the limit goes by
  // a clock whose time passes while the player sleeps.
  m_settings = defaults;
  m_settings.sysctl = dir() / "sysctl";
  playertest::PlayerClock clock(dir());
  m_settings.clock = &clock;
  write_player(m_kestrove, clock.shell_sleep(60) + "exec sleep 60\n");
  const auto start = clock.now();
  EXPECT_FALSE(players::startup_check(*fresh(), false));
  const auto took = clock.now() - start;
  EXPECT_GE(took, 3400ms);
  EXPECT_LT(took, 40s);
}

TEST_F(PlayersTest, ChoosesThePlayerByTheRulesInOrder) {
  const std::string hevc_mic =
      R"({"commands": ["stream"], "options": ["--mic"], "caps": ["mic"],)"
      R"( "decoders": {"hevc": {"yuv420": true}}, "display": {}})";
  const std::string h264 = good_doc;
  const std::string no_stream = R"({"options": []})";
  const std::array<bool, 3> av1_only{false, false, true};
  const fs::path k = "/k";
  const fs::path c = "/c";
  const struct {
    const char* name;
    std::optional<std::string> kestrove_doc; // none: not checked yet
    std::optional<std::string> classic_doc;  // none: not checked yet
    std::uint32_t falls;
    std::optional<fs::path> kestrove;
    std::optional<fs::path> classic;
    const char* choice;
    const char* codec;
    player::HostEncoderCaps host;
    bool mic;
    std::optional<players::Choice> expected;
  } cases[] = {
      {"none installed", h264, {}, 0, {}, {}, "auto", "auto", {}, false, std::nullopt},
      {"only classic", h264, {}, 0, {}, c, "kestrove", "auto", {}, false, players::Choice{{}, true}},
      {"only new", no_stream, {}, 5, k, {}, "classic", "auto", {}, false, players::Choice{{}, false}},
      {"choice classic", h264, {}, 0, k, c, "classic", "auto", {}, false, players::Choice{{}, true}},
      {"not checked yet", {}, {}, 9, k, c, "auto", "hevc", {}, false, players::Choice{{}, false}},
      {"kestrove after a failure", no_stream, {}, 0, k, c, "kestrove", "auto", {}, false,
       players::Choice{{}, false}},
      {"auto after a failure", no_stream, {}, 0, k, c, "auto", "auto", {}, false,
       players::Choice{"This Kestrove Player can't stream yet", true}},
      {"two falls", h264, {}, 2, k, c, "auto", "auto", {}, false,
       players::Choice{"Kestrove Player stopped 2 times on this computer", true}},
      {"one fall", h264, {}, 1, k, c, "auto", "auto", {}, false, players::Choice{{}, false}},
      {"codec hevc", h264, {}, 0, k, c, "auto", "hevc", {}, false,
       players::Choice{"Kestrove Player can't decode HEVC on this computer", true}},
      {"codec av1", h264, {}, 0, k, c, "auto", "av1", {}, false,
       players::Choice{"Kestrove Player can't decode AV1 on this computer", true}},
      {"codec h264", hevc_mic, {}, 0, k, c, "auto", "h264", {}, false,
       players::Choice{"Kestrove Player can't decode H.264 on this computer", true}},
      {"host's codecs", h264, {}, 0, k, c, "auto", "auto", {av1_only, {}, {}, {}}, false,
       players::Choice{"Kestrove Player can't decode the host's video on this computer", true}},
      {"mic, classic unchecked", h264, {}, 0, k, c, "auto", "auto", {}, true,
       players::Choice{{}, false}},
      {"mic, classic without", h264, no_stream, 0, k, c, "auto", "auto", {}, true,
       players::Choice{{}, false}},
      {"mic, classic with", h264, hevc_mic, 0, k, c, "auto", "auto", {}, true,
       players::Choice{"Kestrove Player can't send your microphone yet", true}},
      {"mic, new with", hevc_mic, hevc_mic, 0, k, c, "auto", "hevc", {}, true,
       players::Choice{{}, false}},
  };
  for (const auto& t : cases) {
    fs::remove(record_path());
    auto players = fresh();
    if (t.kestrove_doc) {
      write_player_printing(m_kestrove, *t.kestrove_doc);
      players::startup_check(*players, false);
    }
    if (t.classic_doc) {
      write_player_printing(m_classic, *t.classic_doc);
      players::startup_check(*players, true);
    }
    auto record = players->record();
    record.falls = t.falls;
    players->replace_record(record);
    EXPECT_EQ(players->choose(t.kestrove, t.classic, t.choice, t.codec, t.host, t.mic), t.expected)
        << t.name;
  }
  // A failed check without a stored reason still names one.
  auto players = fresh();
  write_player_printing(m_kestrove, no_stream);
  players::startup_check(*players, false);
  players->replace_record({});
  EXPECT_EQ(players->choose(k, c, "auto", "auto", {}, false),
            (players::Choice{"Kestrove Player didn't answer its startup check", true}));
}

TEST_F(PlayersTest, CheckAtStartChecksTheClassicPlayerOnlyWhenItPlays) {
  write_player_printing(m_classic, R"({"options": []})");
  const struct {
    const char* name;
    std::string kestrove_doc;
    const char* choice;
    bool classic_checked;
  } cases[] = {
      {"new passes", good_doc, "auto", false},
      {"new fails", R"({"options": []})", "auto", true},
      {"classic chosen", good_doc, "classic", true},
  };
  for (const auto& c : cases) {
    fs::remove(record_path());
    write_player_printing(m_kestrove, c.kestrove_doc);
    auto players = fresh();
    int pushes = 0;
    players::check_at_start(
        *players, {[&] { return std::pair<std::string, std::string>{c.choice, "auto"}; },
                   [&] { ++pushes; }});
    EXPECT_TRUE(players->check_finished(false)) << c.name;
    EXPECT_EQ(players->check_finished(true), c.classic_checked) << c.name;
    EXPECT_EQ(pushes, 1) << c.name;
  }
}

TEST_F(PlayersTest, SaveReplacesTheFileWhole) {
  auto players = fresh();
  const players::PlayersRecord first{"k | m", "why", "b", 1, "no picture in 8 s"};
  players->save(first);
  EXPECT_EQ(players::load_players_record(record_path()), first);
  // The old file is replaced, never rewritten in place: a link to it keeps the old record
  // whole, as a crash in the middle of a write would find it.
  fs::create_hard_link(record_path(), dir() / "old.json");
  const players::PlayersRecord second{"k | m", std::nullopt, "b", 2, "no picture in 8 s"};
  players->save(second);
  EXPECT_EQ(players::load_players_record(record_path()), second);
  EXPECT_EQ(players::load_players_record(dir() / "old.json"), first);
  // No temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(record_path().parent_path()),
                          fs::directory_iterator{}),
            1);

  // A folder that can't be made: only logged, the record kept in memory.
  std::ofstream(dir() / "blocked") << "a file";
  players::Players blocked({}, dir() / "blocked" / "player" / "players.json", m_settings);
  blocked.count_fall("Kestrove Player stopped unexpectedly");
  EXPECT_EQ(blocked.record().falls, 1u);
  EXPECT_TRUE(test::contains(log(), "[WARN] players: couldn't save " +
                                        (dir() / "blocked" / "player" / "players.json").string() +
                                        " ("))
      << log();
}

TEST_F(PlayersTest, FindsPlayersByOverrideOrBesideTheApp) {
  const auto contents = dir() / "Kestrove.app" / "Contents";
  const auto app = (contents / "MacOS" / "tallowfen-app").string();
  const auto bundled_new = contents / "Helpers" / "Kestrove Player.app" / "Contents" / "MacOS" / "Kestrove Player";
  const auto bundled_classic = contents / "Helpers" / "Tallowfen Player.app" / "Contents" / "MacOS" / "Tallowfen Player";
  write_program(app, "");
  write_program(bundled_new, "");
  write_program(bundled_classic, "");
  write_player(m_kestrove, "");

  // An override that names something: only a regular file counts, and the bundle isn't tried.
  EXPECT_EQ(players::player_path(false, app), m_kestrove);
  EXPECT_EQ(players::player_path(true, app), std::nullopt);
  ::setenv("TALLOWFEN_PLAYER", dir().c_str(), 1);
  EXPECT_EQ(players::player_path(true, app), std::nullopt);

  ::unsetenv("KESTROVE_PLAYER");
  ::unsetenv("TALLOWFEN_PLAYER");
  EXPECT_EQ(players::player_path(false, app).value_or("").lexically_normal(), bundled_new);
  EXPECT_EQ(players::player_path(true, app).value_or("").lexically_normal(), bundled_classic);
  EXPECT_EQ(players::player_path(false, (dir() / "elsewhere" / "app").string()), std::nullopt);
  EXPECT_EQ(players::player_path(false, ""), std::nullopt);
  EXPECT_EQ(players::player_path(false, "tallowfen-app"), std::nullopt);
}

TEST_F(PlayersTest, ShellViewFollowsTheChecks) {
  using nlohmann::json;
  const std::string mic_screen =
      R"({"commands": ["stream"], "options": ["--mic"], "caps": ["mic"],)"
      R"( "decoders": {"hevc": {"yuv420": true}}, "display": {"width": 2560, "height": 1440, "refresh_hz": 120}})";
  const json everything = {{"codecs", {"auto", "h264", "hevc", "av1"}},
                           {"colours", {"auto", "420", "444"}},
                           {"hdr", {"auto", "off"}},
                           {"screen", nullptr}};
  const json from_new = {{"codecs", {"auto", "h264", "hevc"}},
                         {"colours", {"auto", "420"}},
                         {"hdr", {"auto"}},
                         {"screen", {{"width", 2560}, {"height", 1440}, {"refresh_hz", 120}}}};
  const fs::path k = "/k";
  const fs::path c = "/c";
  const struct {
    const char* name;
    bool check_new;
    bool check_classic;
    std::optional<fs::path> kestrove;
    std::optional<fs::path> classic;
    const char* choice;
    json players;
    json options;
  } cases[] = {
      {"auto while checking", false, false, k, c, "auto",
       {{"kestrove", true}, {"classic", true}, {"plays", nullptr}, {"why", nullptr},
        {"kestrove_mic", nullptr}, {"classic_mic", nullptr}},
       everything},
      {"kestrove while checking", false, false, k, c, "kestrove",
       {{"kestrove", true}, {"classic", true}, {"plays", "kestrove"}, {"why", nullptr},
        {"kestrove_mic", nullptr}, {"classic_mic", nullptr}},
       everything},
      {"only new, checking", false, false, k, {}, "auto",
       {{"kestrove", true}, {"classic", false}, {"plays", "kestrove"}, {"why", nullptr},
        {"kestrove_mic", nullptr}, {"classic_mic", nullptr}},
       everything},
      {"checked", true, false, k, c, "auto",
       {{"kestrove", true}, {"classic", true}, {"plays", "kestrove"}, {"why", nullptr},
        {"kestrove_mic", true}, {"classic_mic", nullptr}},
       from_new},
      {"classic chosen, checked", true, true, k, c, "classic",
       {{"kestrove", true}, {"classic", true}, {"plays", "classic"}, {"why", nullptr},
        {"kestrove_mic", true}, {"classic_mic", false}},
       everything},
      {"none", false, false, {}, {}, "auto",
       {{"kestrove", false}, {"classic", false}, {"plays", nullptr}, {"why", nullptr},
        {"kestrove_mic", nullptr}, {"classic_mic", nullptr}},
       everything},
  };
  write_player_printing(m_kestrove, mic_screen);
  write_player_printing(m_classic, R"({"options": [], "display": {"width": 800, "height": 600, "hdr": true}})");
  for (const auto& t : cases) {
    auto players = fresh();
    if (t.check_new) {
      players::startup_check(*players, false);
    }
    if (t.check_classic) {
      players::startup_check(*players, true);
    }
    const auto view = players::shell_view(*players, t.choice, "auto", t.kestrove, t.classic);
    EXPECT_EQ(view.installed, t.kestrove || t.classic) << t.name;
    EXPECT_EQ(view.players, t.players) << t.name;
    // The classic player's own screen once it is checked and plays.
    auto options = t.options;
    if (t.check_classic) {
      options["screen"] = {{"width", 800}, {"height", 600}, {"refresh_hz", 0}};
    }
    EXPECT_EQ(view.options, options) << t.name;
  }
}

} // namespace
