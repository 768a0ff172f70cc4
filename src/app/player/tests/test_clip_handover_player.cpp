// The hand-over of a clip from the real Kestrove Player to the app: the player streams from our
// engine recording for rewind, started with its identity folder where the app keeps it, its
// standard input in the session's control slot; its Clip chord and the card's Edit key hand
// the clip over, and its "clip" line goes to the app's hand-over as the run gives it. The app
// keeps its copy, opens the page's Clip editor on it and answers "clip done", on which the
// player deletes its own and has the host let go of the host's.

#include "player/clip_handover.h"

#include "clips/clips.h"
#include "logging/logging.h"
#include "player/command_line.h"
#include "player/probe.h"
#include "player/run.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "start_request.h"
#include "tools_rig.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The visible top-level windows of a desktop.
std::vector<std::string> windows(const tf::testsupport::x_session_t& x) {
  std::vector<std::string> ids;
  std::istringstream in(x.xdotool({"search", "--onlyvisible", "--name", "."}).output);
  for (std::string id; std::getline(in, id);)
    ids.push_back(id);
  return ids;
}

TEST(ClipHandoverPlayer, TheRealPlayersClipOpensInTheEditorAndItsCopyGoes) {
  std::signal(SIGPIPE, SIG_IGN);
  kp_tools_test::Rig rig;
  ASSERT_EQ(rig.error(), "");

  // The app's side, as in its run: the page with the Clip editor, the player clips folder, the
  // toasts, and the run's context with the folder the app expects the player's files in.
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = (dir.path() / "app.log").string();
  settings.max_file_bytes = 1 << 20;
  ASSERT_EQ(logging::configure(settings), "");
  fixture.pages["/index.html"] =
      "<!doctype html><title>Kestrove</title><script src=\"clip.js\"></script><p>main</p>";
  fixture.pages["/clip.js"] = "window.opened = []; window.tallowfen = {refresh() {}, "
                              "openPlayerClip(clip) { window.opened.push(clip); }};";
  webshell::Builder builder;
  auto app = fixture.build(builder);
  auto held = std::make_shared<clips::PlayerClips>(dir.path() / "player-clips");
  app.manage(held);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  const auto main = fixture.open(options);
  ASSERT_TRUE(main);

  // The player as the app starts it: its capabilities asked, the command line built from them
  // for a windowed stream, and the run following it on a task of its own. Its window opens on
  // the app's desktop and its sound goes to the players' sound server.
  ::setenv("PULSE_SERVER", kp_test::shared_sound().server().c_str(), 1);
  const auto capabilities = player::probe_capabilities(kp_test::player_path(), 30s);
  ASSERT_TRUE(capabilities);
  player::CommandLineInputs inputs;
  inputs.address = "127.0.0.1";
  inputs.https_port = static_cast<std::uint16_t>(rig.host().https_port());
  inputs.http_port = static_cast<std::uint16_t>(rig.host().http_port());
  inputs.app = "Desktop";
  inputs.identity_dir = rig.identity();
  inputs.server_cert = rig.server_cert();
  inputs.host_name = "Den";
  inputs.prefs.fullscreen = false;
  inputs.capabilities = capabilities;
  inputs.entry = "own";
  const auto line_of_run = player::build_command_line(inputs);
  ASSERT_TRUE(line_of_run.flags.clip_editor);
  const auto before = windows(fixture.x());
  auto session = std::make_shared<session::Session>(1, playertest::start_request("c1", "Den"));
  auto run = std::async(std::launch::async, [&] {
    return player::run(
        player::RunContext{.program = kp_test::player_path(),
                           .arguments = line_of_run.arguments,
                           .picture_watch = std::nullopt,
                           .session = session,
                           .app = app,
                           .route = "lan",
                           .host_prefs = inputs.prefs,
                           .clip_editor = line_of_run.flags.clip_editor,
                           .clip_edits = player::clip_edits_folder(inputs.identity_dir, false),
                           .host_name = "Den"});
  });
  const auto diagnostics = [&] {
    return "app log:\n" + text_of(dir.path() / "app.log") + "\nengine:\n" +
           kp_tools_test::tail(rig.host().output());
  };
  // The player's window is the one the desktop gained that shows the stream with the tools'
  // tab; the keys go to it once it does: the bar, its Clip chord, and the card's Edit once the
  // clip is ready, until the run has handed a clip to the page.
  const auto& x = fixture.x();
  std::string window;
  ASSERT_TRUE(shelltest::pump_until(
      [&] {
        for (const auto& id : windows(x)) {
          if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
          const auto shot = kp_tools_test::screenshot(x.display(), id);
          if (shot && kp_tools_test::shows_tools_tab(*shot))
            window = id;
        }
        return !window.empty();
      },
      180s))
      << diagnostics();
  x.xdotool({"windowactivate", "--sync", window});
  ASSERT_TRUE(kp_tools_test::open_bar(x, window, 30s)) << diagnostics();
  const auto opened_now = [&] {
    const auto result = shelltest::eval(*main, "return window.opened;");
    return result.json ? json::parse(*result.json) : json::array();
  };
  // The GTK loop runs between the keys so that the page takes the run's call.
  ASSERT_TRUE(kp_tools_test::clip_until(
      x, window, "e",
      [&] {
        shelltest::pump_for(50ms);
        return !opened_now().empty();
      },
      180s))
      << diagnostics();
  // The run took the player's line to the hand-over: the page opened the clip, of the length,
  // size and host the player reported, and the app keeps its own copy, which plays.
  const auto opened = opened_now();
  ASSERT_EQ(opened.size(), 1u) << opened.dump();
  const std::string id = opened[0].value("id", "");
  ASSERT_EQ(id.size(), 32u) << opened.dump();
  EXPECT_EQ(opened[0].value("host", ""), "Den") << opened.dump();
  EXPECT_GT(opened[0].value("duration_ms", 0), 0) << opened.dump();
  EXPECT_GT(opened[0].value("width", 0), 0) << opened.dump();
  EXPECT_GT(opened[0].value("height", 0), 0) << opened.dump();
  EXPECT_TRUE(opened[0]["title"].is_null()) << opened.dump();
  ASSERT_TRUE(std::holds_alternative<clips::PlayerClip>(held->get(id))) << diagnostics();
  const auto kept = clips::clip_path(held->folder(), id);
  EXPECT_GT(kp_tools_test::probe_ms(kept), 0) << kept;
  const auto toasts = shell->live_toasts(0);
  EXPECT_TRUE(toasts.empty()) << toasts.back().text << "\n" << diagnostics();

  // The app's "clip done" reached the player, which deleted the file it had written.
  const fs::path copy = player::clip_edits_folder(inputs.identity_dir, false) / (id + ".mp4");
  EXPECT_TRUE(shelltest::pump_until([&] { return !fs::exists(copy); }, 60s)) << diagnostics();
  EXPECT_TRUE(fs::exists(kept));
  // The app holds its own copy from then on, so the player had the host let go of its one:
  // the engine's memory is the next clip's.
  const auto held_at_host = [&] {
    std::size_t n = 0;
    const auto list = rig.api("GET", "/api/tallowfen/clips");
    if (list.is_object() && list["clips"].is_array())
      for (const auto& clip : list["clips"])
        n += clip.value("id", "") == id ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(shelltest::pump_until([&] { return held_at_host() == 0; }, 60s))
      << rig.api("GET", "/api/tallowfen/clips").dump() << "\n" << diagnostics();

  EXPECT_EQ(session->control->write_line("quit"), std::nullopt);
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << diagnostics();
  const auto outcome = run.get();
  EXPECT_EQ(outcome.kind, player::OutcomeKind::normal) << outcome.message;
  EXPECT_TRUE(outcome.connected);
}

} // namespace
