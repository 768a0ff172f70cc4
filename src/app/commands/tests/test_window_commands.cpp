// The main window's small commands through the real bridge under Xvfb (with a window
// manager): the title bar's window state and maximise with the page told each time, links
// handed to the default browser, the account ID on the desktop clipboard read back by xclip,
// notice and card dismissals, and the clips a player handed over.

#include "commands/commands.h"

#include "clips/clips.h"
#include "clips/folders.h"
#include "cloud/cloud.h"
#include "core/files.h"
#include "session/record.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The desktop's opener: records what it is handed.
class RecordingOpener : public webshell::Opener {
public:
  std::string name() const override { return "opener"; }
  std::string init(const webshell::App&) override { return {}; }
  std::string open_url(const std::string& url) const override {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(url);
    return {};
  }
  std::string reveal_item_in_dir(const std::string&) const override { return "not here"; }
  std::vector<std::string> opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }

private:
  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_opened;
};

class WindowCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
    m_app.manage(m_cloud);
    m_app.manage(m_clips);
    // The app ends with its last window; this one outlives the main window.
    webshell::WindowOptions keeper;
    keeper.label = "keeper";
    keeper.url = "about:blank";
    keeper.visible = false;
    ASSERT_TRUE(m_app.build_window(std::move(keeper)));
    m_main = open("main");
    ASSERT_TRUE(m_main);
    // The page's hook records every window state it is told.
    ASSERT_TRUE(shelltest::eval(*m_main, "window.tallowfen = {onWindowState: s => (window.told ||= []).push(s)}; return 1;")
                    .json);
  }

  std::optional<webshell::Window> open(const std::string& label) {
    webshell::WindowOptions options;
    options.label = label;
    options.title = "Kestrove " + label;
    options.url = webshell::app_url("index.html");
    options.width = 640;
    options.height = 480;
    return m_fixture.open(options);
  }

  // Runs the calls in the main window's page; each answers its value or "error: <text>".
  json run(const std::string& body, const webshell::Window* window = nullptr) {
    const auto result = shelltest::eval(window ? *window : *m_main, R"JS(
      const ipc = window.__TALLOWFEN_IPC__;
      const call = async (...a) => { try { return await ipc.invoke(...a); } catch (e) { return 'error: ' + e; } };
      )JS" + body);
    EXPECT_TRUE(result.json) << result.error.value_or("") << " in " << body;
    return json::parse(result.json.value_or("null"));
  }

  shelltest::ShellFixture m_fixture;
  std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
  webshell::Builder m_builder = [this] {
    webshell::Builder builder;
    builder.invoke_handler(commands::invoke_handler).plugin(webshell::clipboard()).plugin(m_opener);
    return builder;
  }();
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
  std::shared_ptr<cloud::Cloud> m_cloud =
      std::make_shared<cloud::Cloud>("https://cloud.test.invalid", nullptr, nullptr, "Fen's desk");
  std::shared_ptr<clips::PlayerClips> m_clips =
      std::make_shared<clips::PlayerClips>(m_fixture.home() / "player-clips");
  std::optional<webshell::Window> m_main;
};

TEST_F(WindowCommands, TheTitleBarMaximisesAndTellsThePageEachTime) {
  const auto out = run(R"JS(
    const out = {};
    const state = await call('window_state');
    out.state = state;
    out.keys = Object.keys(state);
    out.toggles = [await call('window_toggle_maximize'), await call('window_toggle_maximize')];
    out.told = window.told;
    out.after = await call('window_state');
    return out;)JS");
  EXPECT_EQ(out, json::parse(R"({
    "state": {"mode": "macos", "maximized": false, "fullscreen": false},
    "keys": ["mode", "maximized", "fullscreen"],
    "toggles": [true, false],
    "told": [{"mode": "macos", "maximized": true, "fullscreen": false},
             {"mode": "macos", "maximized": false, "fullscreen": false}],
    "after": {"mode": "macos", "maximized": false, "fullscreen": false}})"));

  m_main->set_fullscreen(true);
  ASSERT_TRUE(shelltest::pump_until([&] { return m_main->is_fullscreen().value_or(false); }));
  EXPECT_EQ(run("return await call('window_state');"),
            json::parse(R"({"mode": "macos", "maximized": false, "fullscreen": true})"));
  m_main->set_fullscreen(false);
  ASSERT_TRUE(shelltest::pump_until([&] { return !m_main->is_fullscreen().value_or(true); }));

  EXPECT_EQ(run("return [await call('window_minimize'), await call('window_start_drag')];"),
            json::parse("[null, null]"));
  EXPECT_TRUE(shelltest::pump_until([&] { return m_main->is_minimized().value_or(false); }));
  // The page goes with its window: its answer may never arrive.
  m_main->eval("window.__TALLOWFEN_IPC__.invoke('window_close')");
  EXPECT_TRUE(shelltest::pump_until([&] { return !m_app.get_window("main"); }));
}

TEST_F(WindowCommands, OnlyHttpsLinksGoToTheDefaultBrowser) {
  struct case_t {
    std::string url;
    json answer;
  };
  const std::vector<case_t> cases{
      {"https://help.kestrove.test/guides/hosting?from=app#share", nullptr},
      {"HTTPS://Help.Kestrove.TEST:443/a/../faq", nullptr},
      {"http://help.kestrove.test/", "error: Only https links open from here."},
      {"javascript:alert(1)", "error: Only https links open from here."},
      {"file:///etc/passwd", "error: Only https links open from here."},
      {"help.kestrove.test/guides", "error: That isn't a link."},
      {"https://", "error: That isn't a link."},
      {"", "error: That isn't a link."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("return await call('open_url', {url: " + json(c.url).dump() + "});"), c.answer) << c.url;
  }
  // The link as read, not as typed.
  EXPECT_EQ(m_opener->opened(),
            (std::vector<std::string>{"https://help.kestrove.test/guides/hosting?from=app#share",
                                      "https://help.kestrove.test/faq"}));
  EXPECT_EQ(run("return await call('open_url', {});"), "error: command open_url missing required key url");
}

TEST_F(WindowCommands, TheAccountIdGoesToTheDesktopClipboard) {
  EXPECT_EQ(run("return await call('identity_copy_id');"), "error: You're not signed in yet.");
  cloud::AccountSnapshot account;
  account.account = cloud::AccountRef{"482193", "Fen"};
  m_cloud->set_account_snapshot(account);
  EXPECT_EQ(run("return await call('identity_copy_id');"), nullptr);
  EXPECT_EQ(m_fixture.clipboard_text(), "#482193");
  // An account whose ID has not come yet has nothing to copy; the clipboard keeps its text.
  account.account = cloud::AccountRef{"", "Fen"};
  m_cloud->set_account_snapshot(account);
  EXPECT_EQ(run("return await call('identity_copy_id');"), "error: You're not signed in yet.");
  EXPECT_EQ(m_fixture.clipboard_text(), "#482193");
}

TEST_F(WindowCommands, NoticesAndFinishedCardsAreDismissed) {
  m_shell->add_toast("Copied.", "info");
  const auto notices = run(R"JS(
    return [await call('notification_dismiss', {id: 'i-1'}), await call('notification_dismiss', {id: 'cr-later'}),
            await call('invite_dismiss', {inviteId: 'v-77'}), await call('invite_dismiss', {})];)JS");
  EXPECT_EQ(notices, json::parse(R"([null, null, null, "error: command invite_dismiss missing required key inviteId"])"));
  EXPECT_TRUE(m_shell->live_toasts().empty());
  // An id of no current notice still keeps that notice away when it comes.
  EXPECT_EQ(m_shell->dismissed(), (std::set<std::string>{"cr-later", "i-1", "inv-v-77"}));

  const json finished = {{"phase", "ended"}, {"message", "The host ended the stream."}};
  shell::set_connection(m_app, finished);
  const auto playing = m_sessions->begin(session::StartRequest{}, false);
  ASSERT_TRUE(playing);
  EXPECT_EQ(run("return await call('connect_dismiss');"), nullptr);
  ASSERT_TRUE(m_shell->connect_card());
  EXPECT_EQ(*m_shell->connect_card(), finished); // the session still plays
  // The session's gauge and retry, against a session playing in the player.
  EXPECT_EQ(run("return [await call('connect_stats', {on: true}), await call('connect_retry_player')];"),
            json::parse(R"([null, "error: Nothing is playing in the browser view."])"));
  ASSERT_TRUE(m_shell->connect_card());
  EXPECT_EQ((*m_shell->connect_card())["stats_on"], true);
  EXPECT_TRUE(playing->stats_on.load());

  ASSERT_TRUE(m_sessions->clear_if_current(*playing));
  EXPECT_EQ(run("return [await call('connect_dismiss'), await call('connect_stats', {on: false})];"),
            json::parse(R"([null, "error: You're not playing right now."])"));
  EXPECT_FALSE(m_shell->connect_card());
}

TEST_F(WindowCommands, PlayerClipsAreReadOnceHeldAndGoneAfterTheDiscard) {
  const std::string bytes{"\x00\x00\x00\x18" "ftypmp42\xff\x01", 14};
  ASSERT_FALSE(core::replace_file(clips::clip_path(m_clips->folder(), "0a1b"), bytes));
  m_clips->insert({"0a1b", "127.0.0.1", "Raid", 2000, 1280, 720});
  // A file beside the clips that no held id names.
  ASSERT_FALSE(core::replace_file(m_clips->folder() / "secret.mp4", "not a clip"));

  const auto out = run(R"JS(
    const bytes = async (id) => { const got = await call('player_clip_read', {id});
                                  return typeof got === 'string' ? got : Array.from(new Uint8Array(got)); };
    return {held: await bytes('0a1b'), other: await bytes('secret'), climb: await bytes('../player-clips/0a1b'),
            discard: await call('player_clip_discard', {id: '0a1b'}), again: await call('player_clip_discard', {id: '0a1b'}),
            after: await bytes('0a1b')};)JS");
  std::vector<int> expected;
  for (const unsigned char c : bytes) {
    expected.push_back(c);
  }
  const json gone = "error: That clip is no longer here.";
  EXPECT_EQ(out, (json{{"held", expected}, {"other", gone}, {"climb", gone}, {"discard", nullptr},
                       {"again", nullptr}, {"after", gone}}));
  EXPECT_FALSE(std::filesystem::exists(clips::clip_path(m_clips->folder(), "0a1b")));
  EXPECT_TRUE(std::filesystem::exists(m_clips->folder() / "secret.mp4"));

  // Held but its file lost: the same answer.
  m_clips->insert({"0c0d", "127.0.0.1", std::nullopt, 1000, 640, 360});
  EXPECT_EQ(run("return await call('player_clip_read', {id: '0c0d'});"), gone);

  const auto folder = clips::videos_dir();
  ASSERT_TRUE(folder);
  EXPECT_EQ(run("return await call('clip_folder_default');"), folder->string());
  EXPECT_EQ(folder->filename(), "Kestrove");
}

TEST_F(WindowCommands, OtherWindowsAreRefused) {
  const auto other = open("squad-1");
  ASSERT_TRUE(other);
  const auto out = run(R"JS(
    return [await call('window_state'), await call('window_minimize'), await call('window_toggle_maximize'),
            await call('window_close'), await call('window_start_drag'), await call('identity_copy_id'),
            await call('open_url', {url: 'https://help.kestrove.test/'}), await call('connect_dismiss'),
            await call('invite_dismiss', {inviteId: 'v-1'}), await call('notification_dismiss', {id: 'i-1'}),
            await call('clip_folder_default'), await call('player_clip_read', {id: '0a1b'}),
            await call('player_clip_discard', {id: '0a1b'}), await call('squad_open', {id: 'sq-1'})];)JS",
                       &*other);
  EXPECT_EQ(out, json(std::vector<std::string>(14, "error: not allowed from this window")));
  EXPECT_TRUE(m_opener->opened().empty());
  EXPECT_TRUE(m_shell->dismissed().empty());
  EXPECT_TRUE(m_app.get_window("squad-1"));
  EXPECT_FALSE(m_app.get_window("squad-1")->is_maximized().value_or(true));
}

} // namespace
