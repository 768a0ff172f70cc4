// The presence report against a scripted cloud: the body from the hosting inputs, the engine's
// approved apps and its game, the rules that send or hold a report on a test clock, nothing
// without a cloud id or a sign-in, and the Share sheet's switch that forces a report.

#include "shell/presence.h"

#include "cloud_app_fixture.h"
#include "host/shell_hooks.h"
#include "tls/tls.h"

#include <thread>

namespace {

using namespace std::chrono_literals;
using cloudtest::ok;
using nlohmann::json;

const std::string put_key = "PUT /computers/pc-7%3F/presence";

json body(bool hosting, bool sharing, json game = nullptr, json key = nullptr) {
  return {{"hosting", hosting}, {"sharing", sharing}, {"game", game}, {"game_key", key}};
}

class Presence : public shelltest::CloudApp {
protected:
  void SetUp() override {
    CloudApp::SetUp();
    // These tests report on their own clock: a lease change must not report on the real one.
    m_lease->on_change({});
    m_scripted.script(put_key, ok());
    m_shell->set_link_info({"linked", "pc-7?", false});
    hosting(true, true, true);
    status(playing("steam:5210", "Lantern Drift"));
  }
  // The three things hosting needs: the engine link (never asked here), the switch, the lease.
  void hosting(bool link, bool on, bool lease) {
    m_state->set_engine(link ? std::make_shared<engine::Engine>(
                                   1, m_dir.path() / "app_token",
                                   tls::pinned_client(tls::Fingerprint{}), std::string(64, 'a'))
                             : nullptr);
    m_shell->hosting_enabled = on;
    m_lease->set(m_app,
                 lease ? lease::LeaseState{lease::Held{}} : lease::LeaseState{lease::Waiting{}});
  }
  void status(json status) { m_shell->set_engine_status(std::move(status), 0); }
  static json playing(json key, json title, json approved = nullptr) {
    json status = {{"guests", json::array()}, {"now_playing", json::object()}};
    if (!key.is_null()) {
      status["now_playing"]["key"] = key;
    }
    if (!title.is_null()) {
      status["now_playing"]["title"] = title;
    }
    if (!approved.is_null()) {
      status["approved_apps"] = approved;
    }
    return status;
  }
  void show_playing(bool pref, bool share) {
    auto prefs = m_shell->prefs();
    prefs.show_playing = pref;
    ASSERT_EQ(m_shell->save_prefs(prefs), "");
    m_shell->show_playing = share;
  }
  void report(bool force) {
    shell::report_presence(m_app, force, [this] { return m_now; });
  }
  // The bodies sent since the last look.
  std::vector<json> sent() {
    std::vector<json> bodies;
    for (const auto& call : m_scripted.calls_to(put_key)) {
      EXPECT_TRUE(call.session);
      bodies.push_back(call.body);
    }
    m_scripted.clear();
    m_scripted.script(put_key, ok());
    return bodies;
  }

  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::time_point{} + 1000h;
};

TEST_F(Presence, TheBodyFollowsHostingTheApprovedAppsAndBothSwitches) {
  const json steam = playing("steam:5210", "Lantern Drift");
  const struct {
    const char* name;
    bool link, on, lease, pref, share;
    json status;
    json expected;
  } cases[] = {
      {"shown", true, true, true, true, true, steam,
       body(true, true, "Lantern Drift", "steam:5210")},
      {"epic", true, true, true, true, true, playing("epic:owl", "Owl Run"),
       body(true, true, "Owl Run", "epic:owl")},
      {"apps", true, true, true, true, true, playing("apps:quill", "Quill"),
       body(true, true, "Quill", "apps:quill")},
      {"no title", true, true, true, true, true, playing("steam:9", nullptr),
       body(true, true, nullptr, "steam:9")},
      {"title of any kind", true, true, true, true, true, playing("steam:9", 12),
       body(true, true, 12, "steam:9")},
      {"other store", true, true, true, true, true, playing("local:tide", "Tide"),
       body(true, true)},
      {"prefix inside", true, true, true, true, true, playing("xsteam:1", "Tide"),
       body(true, true)},
      {"key not text", true, true, true, true, true, playing(440, "Tide"), body(true, true)},
      {"preference off", true, true, true, false, true, steam, body(true, true)},
      {"share switch off", true, true, true, true, false, steam, body(true, true)},
      {"switch off", true, false, true, true, true, steam, body(false, false)},
      {"no lease", true, true, false, true, true, steam, body(false, false)},
      {"no engine link", false, true, true, true, true, steam, body(false, false)},
      {"none of the approved open", true, true, true, true, true,
       playing("steam:5210", "Lantern Drift", {{"enabled", true}, {"open", false}}),
       body(true, false)},
      {"approved, open unknown", true, true, true, true, true,
       playing("steam:5210", "Lantern Drift", {{"enabled", true}}),
       body(true, true, "Lantern Drift", "steam:5210")},
      {"approved, open not a flag", true, true, true, true, true,
       playing("steam:5210", "Lantern Drift", {{"enabled", true}, {"open", "no"}}),
       body(true, true, "Lantern Drift", "steam:5210")},
      {"approved apps off", true, true, true, true, true,
       playing("steam:5210", "Lantern Drift", {{"enabled", false}, {"open", false}}),
       body(true, true, "Lantern Drift", "steam:5210")},
      {"approved off and hosting off", true, false, true, true, true,
       playing("steam:5210", "Lantern Drift", {{"enabled", true}, {"open", false}}),
       body(false, false)},
      {"no status", true, true, true, true, true, nullptr, body(true, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosting(c.link, c.on, c.lease);
    show_playing(c.pref, c.share);
    status(c.status);
    report(true);
    EXPECT_EQ(sent(), std::vector<json>{c.expected});
  }
}

TEST_F(Presence, ReportsWhenSomethingChangedOrFourMinutesPassedOrWhenForced) {
  const auto hooks = m_app.state<host::ShellHooks>();
  ASSERT_TRUE(hooks && hooks->presence_age_s && hooks->report_presence);
  EXPECT_EQ(hooks->presence_age_s(), std::nullopt);

  const json shown = body(true, true, "Lantern Drift", "steam:5210");
  report(false); // nothing accepted yet
  EXPECT_EQ(sent(), std::vector<json>{shown});
  EXPECT_TRUE(hooks->presence_age_s().has_value());
  m_now += 10s;
  report(false);
  m_now += 229s + 999ms; // 239.999 s after the report
  report(false);
  EXPECT_TRUE(sent().empty());
  m_now += 1ms;
  report(false);
  EXPECT_EQ(sent(), std::vector<json>{shown});

  // Forced: sent although nothing changed, and the interval starts again.
  m_now += 1s;
  report(true);
  EXPECT_EQ(sent(), std::vector<json>{shown});
  // Another game, then hosting off: each sent at once.
  status(playing("epic:owl", "Owl Run"));
  report(false);
  hosting(true, false, true);
  report(false);
  report(false);
  EXPECT_EQ(sent(),
            (std::vector<json>{body(true, true, "Owl Run", "epic:owl"), body(false, false)}));

  // A refused report is logged and leaves the record: the next call sends again.
  take_log();
  m_scripted.clear();
  m_scripted.script(put_key, cloudtest::refused(503, "unavailable", "The cloud is busy."));
  hosting(true, true, true);
  report(false);
  EXPECT_TRUE(test::contains(
      take_log(),
      "[tallowfen_app_lib::shell][DEBUG] cloud: presence not reported: The cloud is busy."));
  m_scripted.clear();
  m_scripted.script(put_key, ok());
  report(false);
  EXPECT_EQ(sent(), std::vector<json>{body(true, true, "Owl Run", "epic:owl")});
  ASSERT_TRUE(m_shell->presence_report().has_value());
  EXPECT_TRUE(m_shell->presence_report()->hosting);

  // The supervisor's hook holds an unchanged report; the forced one sends.
  hooks->report_presence(false);
  EXPECT_TRUE(sent().empty());
  hooks->report_presence(true);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Presence, NothingIsReportedWithoutACloudIdOrASignInEvenForced) {
  const struct {
    const char* name;
    std::optional<std::string> id;
    bool signed_in;
  } cases[] = {
      {"not enrolled", std::nullopt, true}, {"empty id", "", true}, {"signed out", "pc-7?", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_shell->set_link_info({"linked", c.id, false});
    sign_in(c.signed_in ? std::optional<std::string>{"482193"} : std::nullopt);
    report(true);
    report(false);
    EXPECT_TRUE(m_scripted.calls().empty());
  }
  EXPECT_FALSE(m_shell->presence_report().has_value());
  EXPECT_EQ(take_log().find("presence"), std::string::npos);
}

TEST_F(Presence, TheShareSwitchReportsOnEveryCall) {
  for (const bool enabled : {false, true, true}) {
    SCOPED_TRACE(enabled);
    EXPECT_EQ(
        std::get<json>(shell::share_show_playing(m_app, "main", enabled, [this] { return m_now; })),
        json(nullptr));
    EXPECT_EQ(m_shell->show_playing, enabled);
    EXPECT_EQ(sent(), std::vector<json>{enabled ? body(true, true, "Lantern Drift", "steam:5210")
                                                : body(true, true)});
  }
  const auto refused = shell::share_show_playing(m_app, "squad-1", false, [this] { return m_now; });
  EXPECT_EQ(std::get<std::string>(refused), "not allowed from this window");
  EXPECT_TRUE(m_shell->show_playing);
  EXPECT_TRUE(sent().empty());
}

// The lease watcher's change starts a report of its own: holding the lease makes this
// computer a host to the cloud without waiting for the next engine poll.
using LeaseReport = shelltest::CloudApp;

TEST_F(LeaseReport, ALeaseChangeReportsPresence) {
  m_scripted.script(put_key, ok());
  m_shell->set_link_info({"linked", "pc-7?", false});
  m_state->set_engine(std::make_shared<engine::Engine>(
      1, m_dir.path() / "app_token", tls::pinned_client(tls::Fingerprint{}), std::string(64, 'a')));
  m_shell->hosting_enabled = true;
  m_lease->set(m_app, lease::Held{});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (m_scripted.calls_to(put_key).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  const auto calls = m_scripted.calls_to(put_key);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].body["hosting"], true);
}

} // namespace
