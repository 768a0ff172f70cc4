// The page's account commands through the bridge, each reaching its own body with its own
// arguments; the computers reload against a scripted cloud (devices read only after the computers, the
// page told only after both), and the share link against a stand-in engine: refused without
// the engine's lease with the clipboard left alone, else the engine's link read back from the
// X clipboard by another client.

#include "commands/account_reload.h"
#include "commands/commands.h"
#include "commands/share_copy_link.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "hosting_fixture.h"
#include "webshell/plugins.h"

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class AccountReload : public hostingtest::HostingFixture {
protected:
  void SetUp() override {
    m_builder.invoke_handler(commands::invoke_handler);
    HostingFixture::SetUp();
    m_scripted.install(*m_cloud);
    m_app.manage(m_cloud);
  }

  std::string share(const char* label = "main") {
    std::variant<json, std::string> answer;
    run([&] { answer = commands::share_copy_link(m_app, label); });
    const auto* text = std::get_if<std::string>(&answer);
    return text ? "! " + *text : std::get<json>(answer).dump();
  }

  std::shared_ptr<cloud::Cloud> m_cloud = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr, std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{9}),
      "Fen-PC");
  cloudtest::ScriptedCloud m_scripted;
};

TEST_F(AccountReload, DevicesOnlyAfterTheComputersAndThePageOnlyAfterBoth) {
  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = m_shell.open(options);
  ASSERT_TRUE(main);
  ASSERT_TRUE(shelltest::eval(*main, R"(
    window.shell = {calls: 0, update(state) { this.calls++; this.last = state; }};
    return true;)")
                  .json);
  const auto updates = [&] { return shelltest::eval(*main, "return window.shell.calls").json; };

  const auto trouble = cloudtest::refused(500, "server", "Kestrove Cloud is having trouble.");
  const auto computers = cloudtest::ok(json::parse(
      R"({"mine": [{"id": "c-1", "name": "Attic"}], "friends": []})"));
  const auto devices = cloudtest::ok(json::parse(R"({"devices": [{"public_key": "pk1", "name": "Den"}]})"));
  struct case_t {
    std::string what;
    std::vector<std::pair<std::string, cloudtest::Answer>> script;
    std::optional<std::string> answer;
    std::vector<std::string> calls;
  };
  const std::vector<case_t> cases{
      {"computers unreadable", {{"GET /computers", trouble}, {"GET /devices", devices}},
       "Kestrove Cloud is having trouble.", {"GET /computers"}},
      {"devices unreadable", {{"GET /computers", computers}, {"GET /devices", trouble}},
       "Kestrove Cloud is having trouble.", {"GET /computers", "GET /devices"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_scripted.clear();
    for (const auto& [key, answer] : c.script) {
      m_scripted.script(key, answer);
    }
    std::optional<std::string> answer;
    run([&] { answer = commands::computers_reload(m_app, "main"); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(m_scripted.keys(), c.calls);
  }
  EXPECT_EQ(m_cloud->account_snapshot().devices_json, "[]");
  // Nothing was pushed: the first push with a main window reaches the page whatever it holds.
  shelltest::pump_for(300ms);
  EXPECT_EQ(updates(), "0");

  m_scripted.clear();
  m_scripted.script("GET /computers", computers);
  m_scripted.script("GET /devices", devices);
  std::optional<std::string> answer = "not run";
  run([&] { answer = commands::computers_reload(m_app, "main"); });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"GET /computers", "GET /devices"}));
  ASSERT_TRUE(shelltest::pump_until([&] { return updates() == "1"; }));
  EXPECT_EQ(shelltest::eval(*main, "return window.shell.last.account_devices.map(d => d.key)").json,
            R"(["pk1"])");

  m_scripted.clear();
  run([&] { answer = commands::computers_reload(m_app, "squad-1"); });
  EXPECT_EQ(answer, "not allowed from this window");
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(AccountReload, TheShareLinkNeedsTheLeaseAndComesFromTheEngine) {
  const auto clipboard = m_app.plugin<webshell::Clipboard>();
  ASSERT_TRUE(clipboard);
  run([&] { ASSERT_EQ(clipboard->write_text("before"), ""); });
  const std::string url = "https://fenlight.example/s/Ab12";
  answer({{"GET /api/tallowfen/invite-link", {200, json{{"url", url}}.dump()}}});

  // Without the lease nothing is asked or copied, linked or not.
  EXPECT_EQ(share(), "! Paused: this app isn't linked to the engine");
  m_lease->set(m_app, lease::Held{});
  EXPECT_EQ(share(), "! Kestrove isn't running on this PC.");
  link();
  m_lease->set(m_app, lease::Waiting{});
  EXPECT_EQ(share(), "! Paused: this app isn't linked to the engine");
  EXPECT_TRUE(take_requests().empty());
  EXPECT_EQ(clipboard_text(), "before");

  m_lease->set(m_app, lease::Held{});
  EXPECT_EQ(share("squad-1"), "! not allowed from this window");
  struct case_t {
    json reply;
    std::string answer;
  };
  const std::vector<case_t> cases{
      {{200, json{{"url", 5}}.dump()}, "! The engine didn't return a link."},
      {{200, json{{"link", url}}.dump()}, "! The engine didn't return a link."},
      {{500, json{{"error", "Not yet"}}.dump()}, "! Not yet"},
      {{200, json{{"url", url}}.dump()}, json{{"link", url}}.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    answer({{"GET /api/tallowfen/invite-link", c.reply}});
    EXPECT_EQ(share(), c.answer);
    EXPECT_EQ(take_requests(), std::vector<std::string>{"GET /api/tallowfen/invite-link "});
  }
  EXPECT_EQ(clipboard_text(), url);
}

TEST_F(AccountReload, ThePagesCommandsReachTheirBodies) {
  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = m_shell.open(options);
  ASSERT_TRUE(main);
  m_scripted.script("GET /devices", cloudtest::ok({{"devices", json::array()}}));
  // Each argument where its body reads it: a swapped key and name would rename "Den".
  const auto answers = shelltest::eval(*main, R"JS(
    const ipc = window.__TALLOWFEN_IPC__;
    const call = async (...a) => { try { return await ipc.invoke(...a); } catch (e) { return '! ' + e; } };
    return [await call('devices_list'),
            await call('device_rename', {key: 'pk/1', name: 'Den'}),
            await call('device_revoke', {key: 'pk 1'}),
            await call('session_revoke', {id: 's/1'}),
            await call('account_delete', {confirm: '482193'}),
            await call('recovery_sign_in', {account: '12345', code: 'abcd'}),
            await call('recovery_sign_in', {account: '123456', code: ' '}),
            await call('recovery_codes_save', {codes: ['abcd']}),
            await call('computers_reload'),
            await call('share_copy_link')];)JS");
  ASSERT_TRUE(answers.json) << answers.error.value_or("");
  EXPECT_EQ(json::parse(*answers.json), json::parse(R"([{"devices": []},
    "! That device or session isn't on your account.",
    "! That device or session isn't on your account.",
    "! That device or session isn't on your account.",
    "! You’re not signed in.", "! Your Kestrove ID has 6 digits.",
    "! Enter one of your recovery codes.", "! You’re not signed in.", "! Not found.",
    "! Paused: this app isn't linked to the engine"])"));
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"GET /devices", "GET /computers"}));
}

} // namespace
