// The host's actions against a scripted engine, their outcomes read back from a notification
// service on a private session bus: stopping sharing, the tray's hosting switch (with this
// computer's own engine when there is no link), the rewind, the share link and its decisions
// in order (the link read back from the X clipboard), and the guest decisions counted in
// `guests_rev` and sent with lower-case ids, the supervisor's timed-out denials included, and
// a switch of the app's own that a tick's older reading of hosting does not undo.

#include "hosting_fixture.h"
#include "unix_time.h"

#include "engine/engine.h"
#include "host/engine_state.h"
#include "host/guest_actions.h"
#include "host/supervisor.h"
#include "hosting/actions.h"
#include "machost/machost.h"
#include "tls/fingerprint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using hostingtest::Notice;
using nlohmann::json;
namespace fs = std::filesystem;

using hostingtest::unix_now;

// An answer of the scripted engine.
json ok(const json& body) {
  return json::array({200, body.dump()});
}
json failed(int status, const std::string& error) {
  return json::array({status, json{{"error", error}}.dump()});
}

class HostingActions : public hostingtest::HostingFixture {
protected:
  // Takes a pending wake-up of the supervisor, if any.
  bool woken() { return m_state->engine_wake.wait_for(0s); }

  // Waits for the main window's page to count `count` clips opened.
  bool clips_opened(int count) {
    return shelltest::pump_until(
        [&] {
          const auto main = m_app.get_window("main");
          return main &&
                 shelltest::eval(*main, "return window.clips || 0").json == std::to_string(count);
        },
        30s);
  }
};

TEST_F(HostingActions, SharingHostingAndRewindReportTheirOutcome) {
  // Without an engine link these do nothing at all; the share link says why it can't.
  run([&] {
    host::stop_sharing(m_app);
    host::toggle_hosting(m_app); // no engine of this computer's own either
    host::rewind_action(m_app, true);
    host::rewind_action(m_app, false);
    host::copy_share_link(m_app);
  });
  std::vector<Notice> expected{
      {"Couldn't copy your share link", "Kestrove's engine isn't running."}};
  EXPECT_EQ(notices(1), expected);
  EXPECT_TRUE(take_requests().empty());

  link();
  const std::string hosting = "/api/tallowfen/hosting";
  const struct {
    const char* what;
    json answers;
    std::function<void(const webshell::App&)> action;
    std::vector<std::string> requests;
    std::optional<Notice> notice;
    bool wakes;
    bool hosting_after;
  } cases[] = {
      {"stop",
       {{"POST " + hosting, ok({{"status", true}})}},
       host::stop_sharing,
       {"POST " + hosting + R"( {"enabled":false})"},
       Notice{"Sharing stopped", "Everyone was disconnected."},
       true,
       false},
      {"stop refused",
       {{"POST " + hosting, failed(500, "The switch is stuck")}},
       host::stop_sharing,
       {"POST " + hosting + R"( {"enabled":false})"},
       Notice{"Couldn't stop sharing", "The switch is stuck. Quit Kestrove to stop sharing."},
       true,
       true},
      {"hosting unreadable",
       {{"GET " + hosting, failed(503, "Busy")}},
       host::toggle_hosting,
       {"GET " + hosting + " "},
       Notice{"Couldn't change hosting", "Busy. Open Kestrove to try again."},
       false,
       true},
      // An answer without `enabled` counts as on.
      {"hosting on to off",
       {{"GET " + hosting, ok({{"streaming", 2}})}, {"POST " + hosting, ok(json::object())}},
       host::toggle_hosting,
       {"GET " + hosting + " ", "POST " + hosting + R"( {"enabled":false})"},
       Notice{"Hosting is off",
              "Everyone was disconnected. Your link still works once you turn hosting back on."},
       true,
       true},
      {"hosting off to on",
       {{"GET " + hosting, ok({{"enabled", false}})}, {"POST " + hosting, ok(json::object())}},
       host::toggle_hosting,
       {"GET " + hosting + " ", "POST " + hosting + R"( {"enabled":true})"},
       std::nullopt,
       true,
       true},
      {"hosting change refused",
       {{"GET " + hosting, ok({{"enabled", true}})}, {"POST " + hosting, failed(500, "No")}},
       host::toggle_hosting,
       {"GET " + hosting + " ", "POST " + hosting + R"( {"enabled":false})"},
       Notice{"Couldn't change hosting", "No. Open Kestrove to try again."},
       true,
       true},
      {"clip",
       {{"POST /api/tallowfen/clips", ok({{"id", "c1"}})}},
       [](const webshell::App& app) { host::rewind_action(app, true); },
       {R"(POST /api/tallowfen/clips {"seconds":30})"},
       Notice{"Clip taken", "Click to trim and save it · in memory until then."},
       false,
       true},
      {"clear",
       {{"POST /api/tallowfen/rewind/clear", ok(json::object())}},
       [](const webshell::App& app) { host::rewind_action(app, false); },
       {"POST /api/tallowfen/rewind/clear {}"},
       Notice{"Rewind cleared", "Everyone is back to live."},
       false,
       true},
      {"clip refused",
       {{"POST /api/tallowfen/clips", failed(409, "The rewind is off.")}},
       [](const webshell::App& app) { host::rewind_action(app, true); },
       {R"(POST /api/tallowfen/clips {"seconds":30})"},
       Notice{"Rewind", "The rewind is off."},
       false,
       true},
      {"clear failed",
       {{"POST /api/tallowfen/rewind/clear", json::array({500, ""})}},
       [](const webshell::App& app) { host::rewind_action(app, false); },
       {"POST /api/tallowfen/rewind/clear {}"},
       Notice{"Rewind", "HTTP 500"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.answers);
    m_shell_state->hosting_enabled = true;
    while (woken()) {
    }
    run([&] { c.action(m_app); });
    EXPECT_EQ(take_requests(), c.requests);
    EXPECT_EQ(woken(), c.wakes);
    EXPECT_EQ(m_shell_state->hosting_enabled.load(), c.hosting_after);
    if (c.notice) {
      expected.push_back(*c.notice);
      // In order, and nothing in between from the cases that show none.
      EXPECT_EQ(notices(expected.size()), expected);
    }
  }
}

TEST_F(HostingActions, ClipTakenOpensTheClipInTheMainWindow) {
  link();
  answer({{"POST /api/tallowfen/clips", ok({{"id", "c1"}})}});
  // Once into a main window built by the click, once into the one already open.
  for (int clip = 1; clip <= 2; ++clip) {
    run([&] { host::rewind_action(m_app, true); });
    const auto shown = m_service->wait_for_shown(static_cast<std::size_t>(clip), 20s);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(clip));
    EXPECT_EQ(shown.back().title, "Clip taken");
    ASSERT_TRUE(m_service->invoke(shown.back().id, "default"));
    EXPECT_TRUE(clips_opened(clip)) << clip;
  }
}

TEST_F(HostingActions, ClipTakenWaitsForThePageToInstallItsHooks) {
  // As the shell's page does: its hooks come with a module that loads after the page's own
  // load finished.
  m_shell.pages["/main.js"] =
      "window.clips = 0; window.addEventListener('load', () => setTimeout(() => {"
      " window.tallowfen = {refresh() {}, openLatestClip() { window.clips += 1; }}; }, 300));";
  link();
  answer({{"POST /api/tallowfen/clips", ok({{"id", "c1"}})}});
  run([&] { host::rewind_action(m_app, true); });
  const auto shown = m_service->wait_for_shown(1, 20s);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(m_service->invoke(shown.back().id, "default"));
  EXPECT_TRUE(clips_opened(1));
}

TEST_F(HostingActions, TrayHostingWithoutALinkStartsThisComputersEngine) {
  const auto contents = m_dir.path() / "Kestrove.app" / "Contents";
  const auto engine = machost::engine_executable(contents);
  fs::create_directories(engine.parent_path());
  machost::Tools tools;
  for (auto* tool : {&tools.plutil, &tools.sw_vers, &tools.launchctl}) {
    *tool = m_dir.path() / tool->filename();
    std::ofstream(*tool) << (tool == &tools.sw_vers ? "#!/bin/sh\necho 15\n"
                                                    : "#!/bin/sh\nexit 1\n");
    fs::permissions(*tool, fs::perms::owner_all);
  }
  auto mac = std::make_shared<machost::MacHost>(contents, tools);
  m_app.manage(mac);
  std::ofstream(engine) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(engine, fs::perms::owner_all);

  // Started and remembered, not notified; with hosting on the item then does nothing.
  run([&] { host::toggle_hosting(m_app); });
  ASSERT_TRUE(mac->state().child);
  EXPECT_TRUE(m_shell_state->prefs().mac_host.enabled);
  const auto pid = mac->state().child->pid;
  run([&] { host::toggle_hosting(m_app); });
  EXPECT_EQ(mac->state().child->pid, pid);
  run([&] { host::copy_share_link(m_app); });
  std::vector<Notice> expected{
      {"Couldn't copy your share link", "Kestrove's engine isn't running."}};
  EXPECT_EQ(notices(1), expected);

  // Off again, and an engine that cannot be started: its error is the body.
  EXPECT_EQ(machost::set_hosting(*mac, false), std::nullopt);
  fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
  run([&] { host::toggle_hosting(m_app); });
  expected.emplace_back("Couldn't start hosting", "Couldn't start the engine (Permission denied).");
  EXPECT_EQ(notices(2), expected);
  EXPECT_FALSE(mac->state().child);
  EXPECT_TRUE(take_requests().empty());
  EXPECT_EQ(machost::set_hosting(*mac, false), std::nullopt);
}

TEST_F(HostingActions, ShareLinkDecisionsComeInOrder) {
  link();
  const json down = failed(500, "Down");
  const json none = json::array({404, ""});
  const auto reach = [](const char* value) { return ok({{"webrtc_allowed", value}}); };
  const json online = ok({{"state", "online"}, {"public_url", "https://fenlight.example/p"}});
  const json offline = ok({{"state", "offline"}, {"public_url", "https://fenlight.example/p"}});
  const json url = ok({{"url", "https://fenlight.example/s/Ab12"}});
  const std::string refused = "Couldn't copy your share link";
  const struct {
    const char* what;
    bool lease_held, hosting;
    json config, invites, link, invite_link;
    Notice notice;
  } cases[] = {
      {"no lease",
       false,
       false,
       reach("pc"),
       reach("wan"),
       online,
       url,
       {refused, "This app isn't linked to the engine, so nothing can be shared."}},
      {"hosting off",
       true,
       false,
       reach("pc"),
       reach("wan"),
       online,
       url,
       {refused, "Hosting is off. Turn hosting on first."}},
      {"reach changed",
       true,
       true,
       reach("wan"),
       reach("lan"),
       online,
       url,
       {refused, "Guest access was changed. Restart the engine first."}},
      // The nested configuration comes first.
      {"this pc only",
       true,
       true,
       ok({{"config", {{"webrtc_allowed", "pc"}}}, {"webrtc_allowed", "wan"}}),
       none,
       online,
       url,
       {refused, "Guest access is limited to this PC. Change it in Network settings."}},
      // A value that is none of the three does not count: the invites answer gives the reach.
      {"reach from invites",
       true,
       true,
       reach("everyone"),
       ok({{"webrtc_allowed", "pc"}, {"suggested_host", "fenlight.example"}}),
       online,
       url,
       {refused, "Guest access is limited to this PC. Change it in Network settings."}},
      {"runtime reach unavailable",
       true,
       true,
       reach("wan"),
       ok({{"invite_link_policy", "runtime_reach"}, {"invite_link_available", "true"}}),
       online,
       url,
       {refused, "No shareable guest address. Check remote access in Network settings."}},
      {"lan with internet link",
       true,
       true,
       reach("lan"),
       none,
       online,
       url,
       {refused, "Internet guest links are off. Allow internet guests in Network settings."}},
      // No reach anywhere is "lan"; a link without its address is not online.
      {"lan without one",
       true,
       true,
       down,
       none,
       ok({{"state", "online"}, {"public_url", ""}}),
       url,
       {refused, "This engine needs an update for private-network share links."}},
      {"remote access off",
       true,
       true,
       reach("wan"),
       ok({{"suggested_host", ""}}),
       offline,
       url,
       {refused, "Remote access isn't connected. Check Network settings."}},
      {"no link returned",
       true,
       true,
       reach("wan"),
       none,
       online,
       ok({{"url", ""}}),
       {refused, "The engine didn't return a link."}},
      {"link refused",
       true,
       true,
       reach("wan"),
       none,
       online,
       failed(503, "Not yet"),
       {refused, "Not yet."}},
      // The configuration fails: the invites answer's "wan" is the reach, no mismatch.
      {"copied",
       true,
       true,
       down,
       ok({{"webrtc_allowed", "wan"}, {"suggested_host", "fen.example"}}),
       down,
       url,
       {"Share link copied", "Friends will ask to join. You decide who gets in."}},
      // The runtime reach is asked before the private-network rules.
      {"runtime reach",
       true,
       true,
       reach("lan"),
       ok({{"invite_link_policy", "runtime_reach"}, {"invite_link_available", true}}),
       offline,
       ok({{"url", "https://fenlight.example/s/Cd34"}}),
       {"Share link copied", "Friends will ask to join. You decide who gets in."}},
  };
  std::vector<Notice> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lease_held) {
      m_lease->set(m_app, lease::Held{});
    } else {
      m_lease->set(m_app, lease::Waiting{});
    }
    m_shell_state->hosting_enabled = c.hosting;
    answer({{"together", true},
            {"GET /api/config", c.config},
            {"GET /api/webrtc/invites", c.invites},
            {"GET /api/tallowfen/link", c.link},
            {"GET /api/tallowfen/invite-link", c.invite_link}});
    run([&] { host::copy_share_link(m_app); });
    expected.push_back(c.notice);
    EXPECT_EQ(notices(expected.size()), expected);

    // The three together (none waited in vain), then the link itself when it was wanted.
    auto requests = take_requests();
    const bool asked = c.notice.second == "The engine didn't return a link." ||
                       c.notice.second == "Not yet." || c.notice.first == "Share link copied";
    ASSERT_EQ(requests.size(), asked ? 4u : 3u) << ::testing::PrintToString(requests);
    std::sort(requests.begin(), requests.begin() + 3);
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              (std::vector<std::string>{"GET /api/config ", "GET /api/tallowfen/link ",
                                        "GET /api/webrtc/invites "}));
    if (asked) {
      EXPECT_EQ(requests[3], "GET /api/tallowfen/invite-link ");
    }
    if (c.notice.first == "Share link copied") {
      EXPECT_EQ(clipboard_text(), json::parse(c.invite_link[1].get<std::string>())["url"]);
    }
  }
}

TEST_F(HostingActions, GuestDecisionsAreCountedAndSentInLowerCase) {
  link();
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789";
  const std::string mixed = "0123456789abcdefABCDEF0123456789";
  const std::string path = "POST /api/tallowfen/guests/";
  answer({{path + lower, ok({{"status", true}})},
          {path + "0123456789abcdefabcdef0123456789", ok({})}});
  const struct {
    const char* what;
    std::function<std::string()> action;
    std::string error;
    std::vector<std::string> requests;
    bool counted, wakes;
  } cases[] = {
      {"kick",
       [&] {
         return host::guest_action(m_app, upper, {{"action", "kick"}});
       },
       "",
       {path + lower + R"( {"action":"kick"})"},
       true,
       true},
      // A refusal is counted and wakes all the same.
      {"refused",
       [&] {
         return host::guest_action(m_app, std::string(32, 'E'), {{"action", "deny"}});
       },
       "HTTP 404",
       {path + std::string(32, 'e') + R"( {"action":"deny"})"},
       true,
       true},
      {"control request granted",
       [&] {
         host::answer_from_notification(m_app, mixed, true, true);
         return std::string();
       },
       "",
       {path + "0123456789abcdefabcdef0123456789" + R"( {"action":"grant_request"})"},
       true,
       true},
      {"join request refused",
       [&] {
         host::answer_from_notification(m_app, upper, false, false);
         return std::string();
       },
       "",
       {path + lower + R"( {"action":"deny"})"},
       true,
       true},
      // A timed-out request the engine refuses is counted but wakes nobody.
      {"timed out",
       [&] {
         host::deny_timed_out_request(m_app, std::string(32, 'F'));
         return std::string();
       },
       "",
       {path + std::string(32, 'f') + R"( {"action":"deny"})"},
       true,
       false},
      {"short id",
       [&] {
         return host::guest_action(m_app, std::string(31, 'a'), {{"action", "kick"}});
       },
       "Unknown guest.",
       {},
       false,
       false},
      {"not hexadecimal",
       [&] {
         return host::guest_action(m_app, std::string(31, 'a') + "g", {{"action", "kick"}});
       },
       "Unknown guest.",
       {},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    while (woken()) {
    }
    const auto before = m_shell_state->guests_rev.load();
    std::string error;
    run([&] { error = c.action(); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(take_requests(), c.requests);
    EXPECT_EQ(m_shell_state->guests_rev.load(), before + (c.counted ? 1 : 0));
    EXPECT_EQ(woken(), c.wakes);
  }
  m_state->set_engine(nullptr);
  const auto before = m_shell_state->guests_rev.load();
  EXPECT_EQ(host::guest_action(m_app, lower, {{"action", "kick"}}), "Kestrove isn't running.");
  EXPECT_EQ(m_shell_state->guests_rev.load(), before);
}

TEST_F(HostingActions, TheSupervisorDeniesJoinRequestsThatWaitedThirtySeconds) {
  // The engine's files in the fixture's private home, as the supervisor finds them.
  const auto engine_dir = m_shell.home() / ".config" / "brindlow";
  ::unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(engine_dir / "credentials");
  std::ofstream(engine_dir / "brindlow.conf") << "port = " << (m_engine.port - 1) << "\n";
  fs::copy_file(m_dir.path() / "engine.pem", engine_dir / "credentials" / "cacert.pem");
  std::ofstream(engine_dir / "app_token") << std::string(64, 'c') << "\n";
  const json info = {{"product", "Tallowfen"}, {"version", "1.2.3"},
                     {"admin_port", m_engine.port}, {"cert_sha256", tls::to_hex(m_engine.pin)},
                     {"instance_id", "first"}, {"features", json::array()}};
  m_app.manage(std::make_shared<host::EngineStatus>());
  m_app.manage(std::make_shared<host::TickSummaries>());
  const std::string waited = "0000000000000000000000000000ABCD";
  const std::string fresh = "1111111111111111111111111111ABCD";
  const json guests = {{"instance_id", "first"},
                       {"hosting", true},
                       {"guests",
                        {{{"id", waited}, {"state", "pending"}, {"since", unix_now() - 30}},
                         {{"id", fresh}, {"state", "pending"}, {"since", unix_now() + 3600}}}}};
  const std::string deny = "POST /api/tallowfen/guests/0000000000000000000000000000abcd";
  answer({{"GET /api/app/info", ok(info)},
          {"GET /api/tallowfen/guests", ok(guests)},
          {deny, ok({{"status", true}})}});

  host::Supervisor supervisor{m_app, false};
  run([&] { supervisor.tick(); });
  ASSERT_TRUE(std::holds_alternative<host::Ready>(m_app.state<host::EngineStatus>()->get()));
  ASSERT_TRUE(shelltest::pump_until([&] { return m_shell_state->guests_rev.load() == 1; }, 20s));
  std::size_t denials = 0;
  for (const auto& line : take_requests()) {
    EXPECT_EQ(line.find("1111"), std::string::npos) << line; // not waited long enough
    denials += line == deny + R"( {"action":"deny"})";
  }
  EXPECT_EQ(denials, 1u);
}

// The app's own switch finishing while a tick's guest poll is on its way: the poll's reading,
// taken before the switch, does not undo what the switch stored; the next tick's reading counts.
TEST_F(HostingActions, ATickPolledBeforeTheAppsOwnSwitchKeepsWhatTheSwitchStored) {
  link();
  const std::string poll = "GET /api/tallowfen/guests";
  json answers = {{poll, ok({{"hosting", true}, {"guests", json::array()}})},
                  {"POST /api/tallowfen/hosting", ok({{"status", true}})},
                  {"hold", poll}};
  answer(answers);
  m_shell_state->hosting_enabled = true;
  host::Supervisor supervisor{m_app, false};
  auto tick = std::async(std::launch::async, [&] { supervisor.tick(); });
  std::vector<std::string> seen;
  ASSERT_TRUE(shelltest::pump_until(
      [&] {
        const auto fresh = take_requests();
        seen.insert(seen.end(), fresh.begin(), fresh.end());
        return std::find(seen.begin(), seen.end(), poll + " ") != seen.end();
      },
      30s));

  // The engine said "on" to the held poll; the switch then turns hosting off.
  run([&] { host::stop_sharing(m_app); });
  EXPECT_EQ(notices(1), (std::vector<Notice>{{"Sharing stopped", "Everyone was disconnected."}}));
  EXPECT_FALSE(m_shell_state->hosting_enabled);
  ASSERT_TRUE(std::holds_alternative<json>(m_state->engine()->request("POST", "/control/release")));
  ASSERT_TRUE(
      shelltest::pump_until([&] { return tick.wait_for(0s) == std::future_status::ready; }, 60s));
  tick.get();
  EXPECT_FALSE(m_shell_state->hosting_enabled);

  // A poll asked after the switch is stored as the engine gives it.
  answers.erase("hold");
  answer(answers);
  run([&] { supervisor.tick(); });
  EXPECT_TRUE(m_shell_state->hosting_enabled);
  for (const auto& line : take_requests()) {
    EXPECT_EQ(line.find("unreleased"), std::string::npos) << line;
  }
}

} // namespace
