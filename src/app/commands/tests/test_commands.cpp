// The main command handler through the real bridge under Xvfb: the shell state, the settings
// save, a dismissed notification, the guard and the texts of unknown or malformed calls, and
// every command of both tables reaching its body.

#include "commands/commands.h"

#include "context/permissions.h"
#include "host/router.h"
#include "pill/commands.h"

#include "child_process.h"
#include "core/app_state.h"
#include "core/files.h"
#include "engine/engine.h"
#include "host/engine_state.h"
#include "host/shell_hooks.h"
#include "https_peer.h"
#include "indicator/indicator.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// Launch at login as a switch in memory; counts its changes.
class RecordingAutostart : public webshell::Autostart {
public:
  std::string name() const override { return "autostart"; }
  std::string init(const webshell::App&) override { return {}; }
  webshell::Result<bool> is_enabled() const override { return webshell::Result<bool>::ok(on); }
  std::string enable() const override {
    ++changes;
    on = true;
    return {};
  }
  std::string disable() const override {
    ++changes;
    on = false;
    return {};
  }
  mutable std::atomic<bool> on{false};
  mutable std::atomic<int> changes{0};
};

TEST(MainCommands, AnswersThroughTheBridge) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  fixture.pages["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  auto app = fixture.build(builder);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = fixture.open(options);
  ASSERT_TRUE(main);
  // Added just before the page reads it: toasts live 7 seconds.
  shell->add_toast("Copied.", "info");
  const auto result = shelltest::eval(*main, R"JS(
    const ipc = window.__TALLOWFEN_IPC__;
    const out = {};
    const fail = async (...a) => { try { await ipc.invoke(...a); return 'ok'; } catch (e) { return e; } };
    const state = await ipc.invoke('shell_state');
    out.keys = Object.keys(state).length;
    out.toast = state.notifications.map(n => n.id);
    await ipc.invoke('notification_dismiss', {id: 'i-1'});
    out.after = (await ipc.invoke('shell_state')).notifications.length;
    out.fix = await fail('host_fix', {action: 'grant'});
    out.fixMissing = await fail('host_fix', {});
    out.unknown = await fail('no_such_command');
    out.theme = await fail('prefs_set', {prefs: {theme: 'Dark', sounds: true, autostart: false, fullscreen_join: false}});
    out.missing = await fail('prefs_set', {});
    out.saved = await ipc.invoke('prefs_set', {prefs: {theme: 'light', sounds: true, autostart: false, fullscreen_join: false, show_playing: false}});
    out.theme_now = (await ipc.invoke('shell_state')).prefs.theme;
    out.view = [await fail('connect_set_view', {view: 'stretch'}), await fail('connect_set_view', {view: 'fit'})];
    out.cancel = await ipc.invoke('connect_cancel');
    out.cloud = [await fail('identity_set_name', {name: ' '}), await fail('join_id', {id: '#01234'}),
                 await ipc.invoke('invite_send', {computerId: 'pc-1', friendIds: []})];
    return out;)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  EXPECT_EQ(nlohmann::json::parse(*result.json), nlohmann::json::parse(R"({
    "keys": 14, "toast": ["i-1"], "after": 0,
    "fix": "Only available on Windows and Linux.",
    "fixMissing": "command host_fix missing required key action",
    "unknown": "Command no_such_command not found",
    "theme": "Unknown theme.",
    "missing": "command prefs_set missing required key prefs",
    "saved": {"demoted": []},
    "theme_now": "light",
    "view": ["View must be auto, fit or fill.", "You're not playing right now."],
    "cancel": null,
    "cloud": ["Use 1–32 characters.", "A Kestrove ID is 6 digits, like #482193.", null]})"));
  EXPECT_FALSE(shell->prefs().show_playing);
  EXPECT_NE(core::read_file(dir.path() / "prefs.json").value_or("").find(R"("theme": "light")"),
            std::string::npos);

  options.label = "other";
  options.url = webshell::app_url("other.html");
  auto other = fixture.open(options);
  ASSERT_TRUE(other);
  const auto refused = shelltest::eval(*other, R"JS(
    const refusal = async (...a) => { try { await window.__TALLOWFEN_IPC__.invoke(...a); return 'ok'; } catch (e) { return e; } };
    return [await refusal('shell_state'), await refusal('connect_cancel'), await refusal('connect_set_view', {view: 'fit'}),
            await refusal('identity_set_name', {name: 'Fen'}), await refusal('computer_connect', {computerId: 'pc-1'}),
            await refusal('invite_send', {computerId: 'pc-1', friendIds: []}),
            await refusal('invite_join', {inviteId: 'v-1'}), await refusal('join_id', {id: '482193'})];)JS");
  EXPECT_EQ(nlohmann::json::parse(refused.json.value_or("null")),
            nlohmann::json(std::vector<std::string>(8, "not allowed from this window")));
}

TEST(MainCommands, SmallBodiesAsyncAnswersAndThePrefsSideEffects) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  auto autostart = std::make_shared<RecordingAutostart>();
  builder.plugin(autostart);
  auto app = fixture.build(builder);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  auto state = std::make_shared<core::AppState>();
  app.manage(state);
  auto status = std::make_shared<host::EngineStatus>();
  status->set(host::NotRunning{});
  app.manage(status);
  // A pill whose window could not be made stays away until its viewer setting changes.
  auto pill_state = std::make_shared<indicator::Indicator>();
  pill_state->set_hide({indicator::HideState::Kind::failed, "Couldn't open it"});
  app.manage(pill_state);
  auto hooks = std::make_shared<host::ShellHooks>();
  std::atomic<int> reports{0};
  hooks->report_presence = [&reports](bool force) {
    EXPECT_TRUE(force); // the user changed what may be shown: reported at once
    ++reports;
  };
  app.manage(hooks);
  state->pending_link.set("tallowfen://join?u=x");
  auto engine = apptest::start_fake_engine(dir.path(), *state);
  ASSERT_TRUE(engine);

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = fixture.open(options);
  ASSERT_TRUE(main);
  options.label = "indicator";
  auto pill = fixture.open(options);
  ASSERT_TRUE(pill);
  const auto result = shelltest::eval(*main, R"JS(
    const ipc = window.__TALLOWFEN_IPC__;
    const out = {};
    const fail = async (...a) => { try { return await ipc.invoke(...a); } catch (e) { return 'error: ' + e; } };
    out.status = await ipc.invoke('host_status');
    out.retry = await ipc.invoke('host_retry');
    out.checking = (await ipc.invoke('host_status')).state;
    out.link = [await ipc.invoke('take_pending_link'), await ipc.invoke('take_pending_link')];
    out.cancel = await ipc.invoke('join_cancel', {id: 'never'});
    out.cloud = await fail('account_overview');
    out.notBuilt = await fail('devices_lists');
    out.method = await fail('engine_call', {method: 'get', path: '/api/config'});
    out.args = await fail('engine_call', {path: '/api/config'});
    const order = [];
    const slow = ipc.invoke('engine_call', {method: 'GET', path: '/api/fake/slow'}).then(r => { order.push('slow'); return r; });
    const quick = ipc.invoke('engine_call', {method: 'GET', path: '/api/fake/ok'}).then(r => { order.push('quick'); return r; });
    out.replies = [await slow, await quick];
    out.order = order;
    out.hosting = await ipc.invoke('hosting_set', {enabled: false});
    out.busy = (await ipc.invoke('shell_state')).hosting.busy;
    const base = {theme: 'dark', sounds: true, autostart: true, fullscreen_join: false};
    out.first = await ipc.invoke('prefs_set', {prefs: {...base, show_playing: true, indicator: {mode: null, show_viewers: true}}});
    out.second = await ipc.invoke('prefs_set', {prefs: {...base, show_playing: false}});
    out.third = await ipc.invoke('prefs_set', {prefs: {...base}});
    out.autostart = (await ipc.invoke('shell_state')).prefs.autostart;
    return out;)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  EXPECT_EQ(nlohmann::json::parse(*result.json), nlohmann::json::parse(R"({
    "status": {"state": "not_running", "port": 0}, "retry": null, "checking": "checking",
    "link": ["tallowfen://join?u=x", null], "cancel": null,
    "cloud": "error: Can't reach Kestrove Cloud \u00b7 check your internet",
    "notBuilt": "error: Command devices_lists not found",
    "method": "error: Unsupported method.",
    "args": "error: command engine_call missing required key method",
    "replies": [{"status": 200, "body": {"slow": true}}, {"status": 200, "body": {"answer": 42}}],
    "order": ["quick", "slow"],
    "hosting": null, "busy": false,
    "first": {"demoted": []}, "second": {"demoted": []}, "third": {"demoted": []},
    "autostart": true})"));
  EXPECT_FALSE(shell->hosting_enabled);
  // Launch at login applied once and never stored; one presence report for the one change.
  EXPECT_TRUE(autostart->on);
  EXPECT_EQ(autostart->changes, 1);
  EXPECT_EQ(core::read_file(dir.path() / "prefs.json").value_or("").find("autostart"),
            std::string::npos);
  EXPECT_EQ(reports, 1);
  // The pill's viewer setting changed: its window is closed to be made again.
  EXPECT_TRUE(shelltest::pump_until([&] { return !app.get_window("indicator"); }, 5s));
  EXPECT_TRUE(shell->prefs().indicator.show_viewers);
  EXPECT_EQ(pill_state->hide(), indicator::HideState{});
}

} // namespace

namespace {

// Every command of both tables reaches its body through the app's own router: called with an
// argument array instead of an object, each answers its argument complaint (never "not
// found"); the account bodies that the cloud client owns answer its offline message.
TEST(MainCommands, EveryCommandReachesItsBody) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  fixture.pages["/indicator.html"] = "<!doctype html><title>Pill</title><p>pill</p>";
  webshell::Builder builder;
  builder.invoke_handler(host::command_router(indicator::invoke_handler, commands::invoke_handler));
  auto app = fixture.build(builder);
  app.manage(std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json"));

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = fixture.open(options);
  ASSERT_TRUE(main);
  options.label = "indicator";
  options.url = webshell::app_url("indicator.html");
  auto pill = fixture.open(options);
  ASSERT_TRUE(pill);

  const auto answers = [](shelltest::EvalResult result) {
    return nlohmann::json::parse(result.json.value_or("null"));
  };
  const char* probe = R"JS(
    const out = {};
    for (const name of NAMES) {
      try { await window.__TALLOWFEN_IPC__.invoke(name, ARGS); out[name] = 'ok'; } catch (e) { out[name] = String(e); }
    }
    return out;)JS";
  const auto run = [&](webshell::Window& window, const std::vector<std::string>& names,
                       const std::string& args) {
    std::string script = probe;
    script.replace(script.find("NAMES"), 5, nlohmann::json(names).dump());
    script.replace(script.find("ARGS"), 4, args);
    return answers(shelltest::eval(window, script));
  };

  std::vector<std::string> main_names;
  std::vector<std::string> pill_names;
  for (const auto& name : context::app_commands()) {
    (name.rfind("indicator_", 0) == 0 ? pill_names : main_names).push_back(name);
  }
  ASSERT_EQ(main_names.size(), 80U);
  ASSERT_EQ(pill_names.size(), 7U);

  const auto main_answers = run(*main, main_names, "[]");
  for (const auto& name : main_names) {
    const auto answer = main_answers.value(name, std::string{"missing"});
    EXPECT_NE(answer, webshell::unknown_command(name)) << name;
    if (name != "player_clip_save") { // raw bytes: no argument object to read
      EXPECT_EQ(answer, "invalid args for command `" + name +
                            "`: expected an argument object, found array")
          << name;
    }
  }
  const auto pill_answers = run(*pill, pill_names, "[]");
  for (const auto& name : pill_names) {
    EXPECT_NE(pill_answers.value(name, std::string{"missing"}), webshell::unknown_command(name))
        << name;
  }

  // The account page's own commands reach their bodies, which need the cloud client: this
  // app has none, so each answers what an unreachable cloud does.
  const std::vector<std::string> account_page{"account_overview", "account_export",
                                              "device_link_requests", "recovery_codes_new",
                                              "sessions_revoke_others"};
  const auto offline = run(*main, account_page, "{}");
  for (const auto& name : account_page) {
    EXPECT_EQ(offline.value(name, std::string{}),
              "Can't reach Kestrove Cloud \u00b7 check your internet")
        << name;
  }
}

} // namespace
