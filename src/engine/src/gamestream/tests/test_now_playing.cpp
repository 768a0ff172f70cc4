// Now-playing detection: the text helpers and VDF reader, the installed-games index over
// Steam and Epic libraries written here, the detection rules and the detector's rescans, and
// the game in front on a private X desktop.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "gamestream/now_playing.h"
#include "gamestream/process.h"
#include "core/utility.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace now_playing;
using namespace std::chrono_literals;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream{file, std::ios::binary} << text;
}

std::string manifest(const std::string& appid, const std::string& name,
                     const std::string& installdir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid +
         "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" +
         installdir + "\"\n}\n";
}

class scratch_t {
public:
  scratch_t() {
    std::string pattern = (fs::temp_directory_path() / "tf-now-playing-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~scratch_t() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

private:
  fs::path dir_;
};

TEST(now_playing, text_helpers) {
  struct case_t {
    std::string in, out;
  };
  for (const auto& c : std::vector<case_t>{{"C:\\Games\\Foo\\", "c:/games/foo"},
                                           {"/Users/A/Steam///", "/users/a/steam"},
                                           {"/", "/"},
                                           {"///", "/"},
                                           {"", ""},
                                           {"/Ünïcode/X", "/Ünïcode/x"}}) {
    EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
  }

  const std::string seventy(70, 'a');
  const std::string sixty_three(63, 'b');
  for (const auto& c : std::vector<case_t>{
           {"  \tFernhollow 2 \n", "Fernhollow 2"},
           {seventy, std::string(64, 'a')},
           // Bytes 64 and 65 are one two-byte character: it goes whole.
           {sixty_three + "\xc3\xa9" + "tail", sixty_three},
           {std::string(63, 'c') + " " + std::string(10, 'd'), std::string(63, 'c')},
           {"   ", ""}}) {
    EXPECT_EQ(clean_title(c.in), c.out) << c.in;
  }

  for (const auto& c :
       std::vector<case_t>{{"  Thistle-Down 2: Part One  ", "apps:thistle-down-2-part-one"},
                           {"!!!", ""},
                           {"", ""},
                           {"Café Déjà", "apps:caf-d-j"},
                           {"--Gloam--", "apps:gloam"},
                           {std::string(58, 'x') + " yz", "apps:" + std::string(58, 'x')},
                           {std::string(70, 'q'), "apps:" + std::string(59, 'q')}}) {
    EXPECT_EQ(app_key(c.in), c.out) << c.in;
  }

  EXPECT_EQ(to_json(std::nullopt), nullptr);
  EXPECT_EQ(
      to_json(game_t{"Fernhollow", "steam:90000401", source_e::display}),
      (nlohmann::json{{"title", "Fernhollow"}, {"key", "steam:90000401"}, {"source", "display"}}));
}

TEST(now_playing, vdf_tokens_read_quotes_escapes_comments_and_bare_words) {
  using kind_e = vdf_token_t::kind_e;
  auto tokens = vdf_tokens("// head comment\n\"a b\" {\n bare\"q\\\"x\\\\y\\n\\tz\" } "
                           "word{ // tail");
  std::vector<std::pair<kind_e, std::string>> got;
  for (auto& t : tokens) {
    got.emplace_back(t.kind, t.text);
  }
  const std::vector<std::pair<kind_e, std::string>> want{
      {kind_e::string, "a b"},  {kind_e::open, ""},
      {kind_e::string, "bare"}, {kind_e::string, "q\"x\\y\n\tz"},
      {kind_e::close, ""},      {kind_e::string, "word"},
      {kind_e::open, ""}};
  EXPECT_EQ(got, want);

  // An unterminated string runs to the end; a final backslash stays in it.
  auto open = vdf_tokens("\"abc\\");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].text, "abc\\");
}

TEST(now_playing, library_manifest_and_epic_readers) {
  const std::string current = R"("libraryfolders"
{
  "contentstatsid" "-123"
  "0" { "path" "/Volumes/One" "apps" { "90000228" "123" } }
  "1" { "PATH" "/Volumes/Two" "label" "" }
})";
  EXPECT_EQ(parse_library_folders(current),
            (std::vector<std::string>{"/Volumes/One", "/Volumes/Two"}));
  const std::string older =
      R"("LibraryFolders" { "TimeNextStatsReport" "1" "1" "D:\\Games" "2" "" })";
  EXPECT_EQ(parse_library_folders(older), (std::vector<std::string>{"D:\\Games"}));

  auto app = parse_app_manifest(manifest("90000401", "Fernhollow", "Fernhollow"));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->appid, "90000401");
  EXPECT_EQ(app->name, "Fernhollow");
  EXPECT_EQ(app->installdir, "Fernhollow");
  // Keys in any case; a later pair wins; only the top level counts.
  auto later = parse_app_manifest(
      R"("AppState" { "APPID" "1" "Name" "Old" "name" "New" "InstallDir" "Dir" "x" { "appid" "9" } })");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->appid, "1");
  EXPECT_EQ(later->name, "New");
  for (const auto& bad :
       {manifest("90000401", "Fernhollow", "../x"), manifest("12a", "Fernhollow", "F"),
        manifest("", "Fernhollow", "F"), manifest("1", "", "F"), manifest("1", "Fernhollow", "")}) {
    EXPECT_FALSE(parse_app_manifest(bad)) << bad;
  }

  auto epic = parse_epic_item(
      R"({"AppName":"Mirelight7","DisplayName":"Mirelight Caverns","InstallLocation":"/Games/Mirelight","X":1})");
  ASSERT_TRUE(epic);
  EXPECT_EQ(epic->app_name, "Mirelight7");
  EXPECT_EQ(epic->display_name, "Mirelight Caverns");
  EXPECT_EQ(epic->install_location, "/Games/Mirelight");
  for (const std::string bad :
       {R"({"AppName":"A","DisplayName":"B"})",
        R"({"AppName":"A","DisplayName":"B","InstallLocation":7})", R"(["AppName"])", "not json",
        "// c\n{\"AppName\":\"A\",\"DisplayName\":\"B\",\"InstallLocation\":\"/c\"}"}) {
    EXPECT_FALSE(parse_epic_item(bad)) << bad;
  }
}

TEST(now_playing, index_matches_the_most_specific_install_folder) {
  index_t index;
  index.add("/Lib/steamapps/common/Foo", "Foo", "steam:1");
  index.add("/Lib/steamapps/common/Foo/Bar", "Bar", "steam:2");
  index.add("C:\\Games\\Baz\\", "Baz", "epic:baz");
  index.add("/Lib/x", "Dropped", "epic:mirelight 7"); // a space in the key
  index.add("/Lib/y", "   ", "steam:3");           // no title
  index.add("/", "Root", "steam:4");               // no folder
  index.add("/Lib/z", "Long key", std::string(65, 'k'));
  ASSERT_EQ(index.size(), 3u);

  struct case_t {
    std::string path;
    std::optional<std::string> key;
  };
  for (const auto& c : std::vector<case_t>{{"/Lib/steamapps/common/Foo/Bar/bin/game", "steam:2"},
                                           {"/lib/STEAMAPPS/common/foo/bin/game", "steam:1"},
                                           {"/Lib/steamapps/common/Foo", std::nullopt},
                                           {"/Lib/steamapps/common/Foo/", std::nullopt},
                                           {"/Lib/steamapps/common/Foobar/x", std::nullopt},
                                           {"c:/games/baz/Baz.exe", "epic:baz"},
                                           {"", std::nullopt}}) {
    auto hit = index.match(c.path);
    EXPECT_EQ(hit ? std::optional{hit->second} : std::nullopt, c.key) << c.path;
  }
  EXPECT_TRUE(unknown("/elsewhere/x", index));
  EXPECT_FALSE(unknown("", index));
  EXPECT_FALSE(unknown("/Lib/steamapps/common/Foo/x", index));

  // Equal lengths keep their order: the first added wins.
  index_t twins;
  twins.add("/a/one", "First", "steam:1");
  twins.add("/a/one", "Second", "steam:2");
  EXPECT_EQ(twins.match("/a/one/x")->first, "First");
}

TEST(now_playing, scan_reads_steam_libraries_and_epic_manifests) {
  scratch_t scratch;
  const auto root = scratch.dir() / "Steam";
  const auto second = scratch.dir() / "Second";
  // The second library is listed again with a trailing slash and in other letter case.
  std::string other_case = second.string();
  for (auto& c : other_case) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  write(root / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\" { \"0\" { \"path\" \"" + root.string() + "\" } \"1\" { \"path\" \"" +
            second.string() + "\" } \"2\" { \"path\" \"" + second.string() +
            "/\" } \"3\" { \"path\" \"" + other_case + "\" } \"4\" { \"path\" \"" +
            (scratch.dir() / "Missing").string() + "\" } }");
  write(root / "steamapps" / "appmanifest_90000401.acf",
        manifest("90000401", "Fernhollow", "Fernhollow"));
  write(root / "steamapps" / "appmanifest_1.acf", manifest("1", "Escape", "../x"));
  write(root / "steamapps" / "appmanifest_2.acf", manifest("12a", "Bad id", "Bad"));
  write(root / "steamapps" / "appmanifest_3.acf", manifest("3", "Absolute", "/etc"));
  write(root / "steamapps" / "appmanifest_4.acf.bak", manifest("4", "Backup", "Backup"));
  write(root / "steamapps" / "other_5.acf", manifest("5", "Other", "Other"));
  write(second / "steamapps" / "appmanifest_90000402.acf",
        manifest("90000402", "Fernhollow 2", "Fernhollow 2"));

  const auto epic = scratch.dir() / "Manifests";
  write(epic / "a.item",
        R"({"AppName":"Mirelight7","DisplayName":"Mirelight Caverns","InstallLocation":")" +
            (scratch.dir() / "Epic" / "Mirelight").string() + R"("})");
  write(epic / "b.item",
        R"({"AppName":"Mirelight 7","DisplayName":"Spaced","InstallLocation":"/e/s"})");
  write(epic / "c.item.bak", R"({"AppName":"Old","DisplayName":"Old","InstallLocation":"/e/o"})");
  write(epic / "d.item", "{broken");

  auto index = index_t::scan(roots_t{{root}, {epic, scratch.dir() / "NoEpic"}});
  const auto common = root / "steamapps" / "common";
  EXPECT_EQ(index.size(), 4u); // Fernhollow, Absolute, Fernhollow 2 once, Mirelight Caverns
  EXPECT_EQ(index.match((common / "Fernhollow" / "fernhollow_mac").string()),
            (std::pair<std::string, std::string>{"Fernhollow", "steam:90000401"}));
  EXPECT_EQ(
      index.match((second / "steamapps" / "common" / "Fernhollow 2" / "bin").string())->second,
      "steam:90000402");
  EXPECT_EQ(index.match((scratch.dir() / "Epic" / "Mirelight" / "M.app").string())->second,
            "epic:mirelight7");
  // An absolute installdir is not taken as the game's folder.
  EXPECT_FALSE(index.match("/etc/passwd"));
}

TEST(now_playing, scan_stops_after_32_libraries) {
  scratch_t scratch;
  const auto root = scratch.dir() / "Steam";
  std::string vdf = "\"libraryfolders\" {";
  for (int i = 1; i <= 40; ++i) {
    const auto lib = scratch.dir() / ("lib" + std::to_string(i));
    vdf += " \"" + std::to_string(i) + "\" { \"path\" \"" + lib.string() + "\" }";
    write(lib / "steamapps" / ("appmanifest_" + std::to_string(i) + ".acf"),
          manifest(std::to_string(i), "Game " + std::to_string(i), "G"));
  }
  write(root / "steamapps" / "libraryfolders.vdf", vdf + " }");
  auto index = index_t::scan(roots_t{{root}, {}});
  EXPECT_EQ(index.size(), 31u); // the root itself is the first of the 32
  EXPECT_TRUE(index.match((scratch.dir() / "lib31/steamapps/common/G/x").string()));
  EXPECT_FALSE(index.match((scratch.dir() / "lib32/steamapps/common/G/x").string()));
}

index_t game_index() {
  index_t index;
  index.add("/Games/Foo", "Foo", "steam:1");
  index.add("/Games/Bar", "Bar", "steam:2");
  return index;
}

TEST(now_playing, detect_prefers_shared_window_then_full_screen_then_app) {
  const auto index = game_index();
  struct case_t {
    const char* name;
    facts_t facts;
    std::optional<std::string> key;
    source_e source;
  };
  const case_t cases[] = {
      {"shared game window",
       {true, "/Games/Foo/foo", "/Games/Bar/bar", true, "Patience"},
       "steam:1",
       source_e::window},
      {"shared other window hides the full-screen game",
       {true, "/Apps/Editor", "/Games/Bar/bar", true, ""},
       std::nullopt,
       source_e::window},
      {"shared other window, launched app",
       {true, "/Apps/Editor", "/Games/Bar/bar", true, " Patience "},
       "apps:patience",
       source_e::app},
      {"full-screen game",
       {false, "", "/Games/Bar/bar", true, "Patience"},
       "steam:2",
       source_e::display},
      {"windowed game", {false, "", "/Games/Bar/bar", false, ""}, std::nullopt, source_e::window},
      // The product's own programs are never the game, wherever they were installed.
      {"full-screen engine", {false, "", "/Games/Bar/Tallowfen-Engine", true, ""}, std::nullopt,
       source_e::window},
      {"full-screen link client",
       {false, "", "/Games/Bar/tallowfen-link-client", true, ""},
       std::nullopt,
       source_e::window},
      {"full-screen system shell", {false, "", "/Games/Bar/Explorer.EXE", true, ""}, std::nullopt,
       source_e::window},
      {"app whose name has no letters",
       {false, "", "", false, "!!!"},
       std::nullopt,
       source_e::window},
      {"nothing", {}, std::nullopt, source_e::window},
  };
  for (const auto& c : cases) {
    auto game = detect(c.facts, index);
    EXPECT_EQ(game ? std::optional{game->key} : std::nullopt, c.key) << c.name;
    if (game && c.key) {
      EXPECT_EQ(game->source, c.source) << c.name;
    }
  }
  auto app = detect({false, "", "", false, "  Thistle-Down 2: Part One  "}, index);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->title, "Thistle-Down 2: Part One");
}

TEST(now_playing, detector_rescans_at_most_once_a_minute_for_unknown_programs) {
  int built = 0;
  detector_t detector{[&] {
    ++built;
    auto index = game_index();
    if (built > 1) {
      index.add("/Games/New", "New", "steam:3"); // installed after the first scan
    }
    return index;
  }};
  const auto t0 = detector_t::clock_t::time_point{} + 1000h;
  const facts_t unknown_front{false, "", "/Games/New/new", true, ""};
  const facts_t known_front{false, "", "/Games/Foo/foo", true, ""};
  const facts_t nothing{};

  EXPECT_FALSE(detector.current(unknown_front, t0)); // first use scans
  EXPECT_EQ(detector.scans(), 1);
  EXPECT_FALSE(detector.current(unknown_front, t0 + 59s)); // within the minute: never
  EXPECT_FALSE(detector.current(unknown_front, t0 + 59'999'999'999ns));
  EXPECT_EQ(detector.scans(), 1);
  EXPECT_TRUE(detector.current(known_front, t0 + 2min)); // known program: no rescan
  EXPECT_FALSE(detector.current(nothing, t0 + 2min));    // no program: no rescan
  EXPECT_EQ(detector.scans(), 1);
  // A window that does not fill its display still asks for the rescan, then matches.
  const facts_t windowed_new{false, "", "/Games/New/new", false, ""};
  EXPECT_FALSE(detector.current(windowed_new, t0 + 2min));
  EXPECT_EQ(detector.scans(), 2);
  auto game = detector.current(unknown_front, t0 + 2min + 1s);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->key, "steam:3");
  EXPECT_EQ(detector.scans(), 2);
}

TEST(now_playing, default_roots_are_existing_folders_under_home) {
  scratch_t scratch;
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", scratch.dir().c_str(), 1);
  const auto support = scratch.dir() / "Library" / "Application Support";
  EXPECT_TRUE(default_roots().steam.empty());
  fs::create_directories(support / "Steam");
  fs::create_directories(support / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests");
  auto roots = default_roots();
  EXPECT_EQ(roots.steam, (std::vector<fs::path>{support / "Steam"}));
  EXPECT_EQ(roots.epic,
            (std::vector<fs::path>{support / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests"}));
  ::unsetenv("HOME");
  EXPECT_TRUE(default_roots().steam.empty());
  if (saved) {
    ::setenv("HOME", saved_home.c_str(), 1);
  }
}

// Before the test below: the detector keeps its first index for a minute, and this one
// must hold the game.
TEST(now_playing, current_names_the_game_whose_window_fills_the_display) {
  tf::testsupport::x_session_t x{{.width = 640, .height = 480}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  macsim::display::setBackend(macsim::display::makeXBackend(x.display()));
  const auto release_backend = util::fail_guard([] { macsim::display::setBackend(nullptr); });
  scratch_t scratch;
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", scratch.dir().c_str(), 1);
  const auto restore_home = util::fail_guard([&] { ::setenv("HOME", saved_home.c_str(), 1); });

  // A game installed in the Steam library, its program a window of another process.
  const auto steamapps = scratch.dir() / "Library" / "Application Support" / "Steam" / "steamapps";
  write(steamapps / "appmanifest_90004242.acf",
        manifest("90004242", "Wickerlamp Quest", "Wickerlamp Quest"));
  const auto program = steamapps / "common" / "Wickerlamp Quest" / "lantern";
  fs::create_directories(program.parent_path());
  fs::copy_file(TF_WINDOW_HELPER, program);
  ASSERT_GT(x.spawn({program.string(), "--title", "lantern", "--geometry", "300x200+40+40"}), 0);
  const auto found = x.xdotool({"search", "--sync", "--name", "^lantern$"});
  ASSERT_EQ(found.status, 0);
  const auto window = found.output.substr(0, found.output.find('\n'));
  ASSERT_FALSE(window.empty());
  x.xdotool({"windowactivate", "--sync", window});

  const auto playing = [] {
    for (int i = 0; i < 200; ++i) {
      if (const auto game = current()) {
        return to_json(game);
      }
      std::this_thread::sleep_for(50ms);
    }
    return to_json(current());
  };
  // In front but not filling its display: not taken for a game.
  EXPECT_EQ(to_json(current()), nullptr);
  x.wmctrl({"-i", "-r", window, "-b", "add,fullscreen"});
  EXPECT_EQ(playing(),
            (nlohmann::json{
                {"title", "Wickerlamp Quest"}, {"key", "steam:90004242"}, {"source", "display"}}));
}

TEST(now_playing, current_names_the_running_app_unless_it_is_the_plain_desktop) {
  scratch_t scratch;
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", scratch.dir().c_str(), 1); // no game libraries
  // Nothing is shared and there is no frontmost window here; only the running app counts.
  EXPECT_EQ(to_json(current()), nullptr);

  proc::ctx_t desktop;
  desktop.name = "Desktop";
  desktop.id = "11";
  proc::ctx_t game;
  game.name = "  Patience Parlour: Gold ";
  game.id = "22";
  game.cmd = "sleep 30";
  proc::proc.update_apps_and_env(proc::proc_t{{{"PATH", "/usr/bin:/bin"}}, {desktop, game}});

  ASSERT_EQ(proc::proc.execute(11, nullptr), 0);
  EXPECT_EQ(proc::proc.running(), 11);
  EXPECT_FALSE(current());

  ASSERT_EQ(proc::proc.execute(22, nullptr), 0);
  EXPECT_EQ(to_json(current()), (nlohmann::json{{"title", "Patience Parlour: Gold"},
                                                {"key", "apps:patience-parlour-gold"},
                                                {"source", "app"}}));
  proc::proc.terminate();
  EXPECT_FALSE(current());
  ::setenv("HOME", saved_home.c_str(), 1);
}

} // namespace
