// The pill's window under Xvfb with openbox, against a small fake engine that answers the
// capture exclusion: made hidden, shown above the others without taking the focus once the
// exclusion of its X window id is confirmed, hidden again when the engine restarts, closed
// with an empty exclusion list when sharing stops.

#include "pill/pill.h"

#include "child_process.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "host/engine_state.h"
#include "host/shell_hooks.h"
#include "https_peer.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "shell/hooks.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"
#include "webshell/context.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json one_player = {
    {"guests", {{{"state", "admitted"}, {"id", "g1"}, {"intent", "play"}, {"since", 1700000000}}}}};

class PillWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok()) << fixture.x().error();
    fixture.pages["/index.html"] =
        "<!doctype html><title>page</title><script src=\"/pill.js\"></script>";
    fixture.pages["/pill.js"] =
        "window.indicator = {updates: 0, update(view) { this.updates++; this.last = view; }};";
    webshell::Builder builder;
    app = fixture.build(builder);
    state = std::make_shared<core::AppState>();
    app.manage(state);
    app.manage(status);
    app.manage(lease);
    app.manage(pill);
    start_engine();
    ASSERT_TRUE(engine);
  }

  // The shell with these indicator preferences, sharing with `guests`.
  void share(shell::IndicatorPrefs prefs, const json& guests = one_player) {
    shell::StoredPrefs stored;
    stored.indicator = std::move(prefs);
    shell = std::make_shared<shell::Shell>(stored, dir.path() / "prefs.json");
    app.manage(shell);
    indicator::install(app);
    shell->hosting_enabled = true;
    shell->set_engine_status(guests, 0);
    status->set(host::Ready{"1.0", port, std::string{"one"}});
    lease->set(app, lease::Held{});
    webshell::WindowOptions options;
    options.label = "main";
    options.url = webshell::app_url("index.html");
    // Only there to hold the focus (and keep the app running when the pill closes): its page
    // need not load.
    auto built = app.build_window(options);
    ASSERT_TRUE(built) << built.error;
    main = built.value;
    const auto id = main->native_id();
    ASSERT_TRUE(id && *id > 0);
    main_id = *id;
    ASSERT_TRUE(shelltest::pump_until([&] {
      return fixture.x()
                 .run({"xwininfo", "-id", std::to_string(main_id)})
                 .output.find("IsViewable") != std::string::npos;
    }));
    ASSERT_EQ(fixture.x().xdotool({"windowactivate", "--sync", std::to_string(main_id)}).status, 0);
  }

  void start_engine() {
    pin = apptest::make_certificate(dir.path(), "engine");
    std::ofstream(dir.path() / "app_token") << std::string(64, 'a') << "\n";
    engine = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_PILL_ENGINE, (dir.path() / "engine.pem").string(),
                                 (dir.path() / "engine.key").string()},
        std::vector<std::string>{}, dir.path() / "engine.log");
    if (!engine->wait_for_output("\n", 20s)) {
      engine.reset();
      return;
    }
    const auto text = engine->output();
    port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    link("one");
  }

  // A new link to the fake engine, as after an engine restart.
  void link(std::optional<std::string> instance, bool excludes = true) {
    engine::AppInfo info;
    info.product = "Kestrove";
    info.version = "1.0";
    info.admin_port = port;
    info.instance_id = std::move(instance);
    if (excludes) {
      info.features = {"capture_exclusion"};
    }
    state->set_engine(std::make_shared<engine::Engine>(
        port, dir.path() / "app_token", tls::pinned_client(pin), std::string(64, 'a'), info));
  }

  json control(const char* method, const char* path, const json& body = nullptr) {
    const auto reply = state->engine()->request(method, path, body.is_null() ? nullptr : &body);
    const auto* answer = std::get_if<json>(&reply);
    return answer ? *answer : json("request failed");
  }
  void answer_exclusion(const json& answer) {
    control("POST", "/control/exclusion", {{"answer", answer}});
  }
  json received() { return control("GET", "/control/exclusions").value("received", json()); }

  std::optional<webshell::Window> pill_window() const { return app.get_window("indicator"); }
  bool visible() const {
    const auto window = pill_window();
    return window && window->is_visible().value_or(false);
  }
  std::int64_t pill_id() const {
    const auto window = pill_window();
    return window ? window->native_id().value_or(0) : 0;
  }
  bool settled() { return !pill->creating.load(); }
  std::string window_state() { return indicator::window_json(app).dump(); }
  std::string xprop(std::int64_t id, const char* property) {
    return fixture.x().run({"xprop", "-id", std::to_string(id), property}).output;
  }

  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  webshell::App app{nullptr};
  std::shared_ptr<core::AppState> state;
  std::shared_ptr<host::EngineStatus> status = std::make_shared<host::EngineStatus>();
  std::shared_ptr<lease::Lease> lease = std::make_shared<lease::Lease>();
  std::shared_ptr<indicator::Indicator> pill = std::make_shared<indicator::Indicator>();
  std::shared_ptr<shell::Shell> shell;
  std::unique_ptr<test::child_process_t> engine;
  tls::Fingerprint pin{};
  std::uint16_t port = 0;
  std::optional<webshell::Window> main;
  std::int64_t main_id = 0;
};

TEST_F(PillWindow, ComesUpAboveOthersWithoutFocusOnceItsWindowIdIsExcluded) {
  share({});
  EXPECT_EQ(window_state(), R"({"chosen":false,"edge":"top","hide":"supported","hide_reason":)"
                            R"(null,"mode":"watching","show_viewers":false,"shown":false})");

  // The shell's push reaches the pill through the installed hooks. The window is made
  // hidden and stays so while the engine has not answered.
  control("POST", "/control/exclusion", {{"answer", "echo"}, {"hold", true}});
  shell::push_state(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return received().size() == 1; }));
  const auto id = pill_id();
  ASSERT_GT(id, 0);
  shelltest::pump_for(300ms);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(pill->shown);
  control("POST", "/control/release");
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  EXPECT_EQ(received(), json::array({json::array({id})}));
  EXPECT_EQ(pill->excluded_for(), "one");
  EXPECT_EQ(pill->displays(), (std::vector<std::string>{"Wide", "DP-2"}));
  EXPECT_TRUE(visible());
  EXPECT_EQ(pill_window()->inner_size(), std::make_pair(120, 48));

  // What the window manager made of it, once it has seen the window mapped.
  EXPECT_TRUE(shelltest::pump_until([&] {
    return fixture.x().wmctrl({"-l"}).output.find("Kestrove live status") != std::string::npos;
  }));
  EXPECT_NE(xprop(id, "WM_NAME").find("\"Kestrove live status\""), std::string::npos);
  EXPECT_TRUE(shelltest::pump_until([&] {
    return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  })) << xprop(id, "_NET_WM_STATE");
  // The focus stays with the window that had it.
  shelltest::pump_for(500ms);
  EXPECT_EQ(fixture.x().xdotool({"getactivewindow"}).output, std::to_string(main_id) + "\n");
  EXPECT_EQ(window_state(), R"({"chosen":false,"edge":"top","hide":"confirmed","hide_reason":)"
                            R"(null,"mode":"watching","show_viewers":false,"shown":true})");

  // The supervisor's hooks reach the pill's state as well.
  shell::install_shell_hooks(app);
  const auto hooks = app.state<host::ShellHooks>();
  ASSERT_TRUE(hooks->set_recording && hooks->indicator_window && hooks->set_drawing);
  EXPECT_TRUE(hooks->indicator_window());
  hooks->set_recording({true, false, {"Ada"}, 4000, true});
  EXPECT_EQ(indicator::rewind_json(app).dump(),
            R"({"clip_requests":[{"name":"Ada"}],"held_ms":4000,"own":false,"rewind":true})");
  // The engine's coach status becomes the pill's Draw; a failed poll takes it away.
  hooks->set_drawing(nlohmann::json::parse(
      R"({"mode":"draw","drawing":true,"host_screen":true,"host_screen_supported":true})"));
  EXPECT_EQ(indicator::view_json(app)["coach"].dump(),
            R"({"drawing":true,"host_screen":true,"host_screen_supported":true,"mode":"draw"})");
  hooks->set_drawing(std::nullopt);
  EXPECT_TRUE(indicator::view_json(app)["coach"].is_null());
}

TEST_F(PillWindow, AFailedExclusionKeepsItHiddenUnlessViewersMaySeeIt) {
  share({});
  // The engine as built has no exclusion route.
  answer_exclusion("missing");
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill_window() && settled(); }));
  shelltest::pump_for(300ms);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(pill->shown);
  EXPECT_EQ(window_state(), R"({"chosen":false,"edge":"top","hide":"failed","hide_reason":)"
                            R"("HTTP 404","mode":"off","show_viewers":false,"shown":false})");

  // Letting viewers see it: the prefs command closes the window, the next refresh makes it
  // again and shows it without asking for any exclusion.
  auto prefs = shell->prefs();
  prefs.indicator.show_viewers = true;
  ASSERT_EQ(shell->save_prefs(prefs), "");
  indicator::close_window(app);
  EXPECT_FALSE(pill_window());
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return visible() && pill->shown.load(); }));
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(indicator::hide_support(*pill, app).word, "supported");
}

TEST_F(PillWindow, EachFailureReason) {
  share({});
  const std::int64_t number = 4242;
  struct Case {
    json answer;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "HTTP 404"},
      {"error", "capture broke"},
      {json{{"excluded", true}, {"windows", json::array()}}, "Screen capture didn't take it"},
      {json{{"excluded", true}, {"windows", {"4242"}}}, "Screen capture didn't take it"},
      {json{{"excluded", "yes"}, {"windows", {number}}}, "Screen capture didn't take it"},
      {json{{"excluded", false}, {"windows", {number}}, {"reason", "not_found"}},
       "The engine can't see it"},
      {json{{"excluded", false}, {"reason", "unsupported"}}, "Not on this system"},
      {json{{"excluded", false}, {"reason", "not_app_window"}}, "The engine refused it"},
      {json{{"excluded", false}, {"reason", "busy"}}, "Screen capture didn't take it"},
      {json::array(), "Screen capture didn't take it"},
  };
  for (const auto& c : cases) {
    answer_exclusion(c.answer);
    EXPECT_EQ(indicator::set_capture_exclusion(app, {number}), c.reason) << c.answer.dump();
    EXPECT_FALSE(pill->excluded_for());
  }

  answer_exclusion("echo");
  EXPECT_EQ(indicator::set_capture_exclusion(app, {number}), std::nullopt);
  EXPECT_EQ(pill->excluded_for(), "one");
  // The empty list succeeds whatever the answer holds.
  answer_exclusion(json{{"excluded", false}});
  EXPECT_EQ(indicator::set_capture_exclusion(app, {}), std::nullopt);
  EXPECT_FALSE(pill->excluded_for());

  link("one", false);
  EXPECT_EQ(indicator::set_capture_exclusion(app, {number}), "Needs a newer Kestrove engine");
  state->set_engine(nullptr);
  EXPECT_EQ(indicator::set_capture_exclusion(app, {number}), "The engine isn't running");

  // A window that is gone has no number.
  webshell::WindowOptions options;
  options.label = "gone";
  options.url = webshell::app_url("index.html");
  options.visible = false;
  const auto gone = app.build_window(options);
  ASSERT_TRUE(gone) << gone.error;
  gone.value->destroy();
  const auto read = indicator::window_number(*gone.value);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "The window has no number yet");
}

TEST_F(PillWindow, WithoutTheEngineFeatureNoWindowIsMade) {
  link("one", false);
  share({});
  indicator::refresh(app);
  shelltest::pump_for(500ms);
  EXPECT_FALSE(pill_window());
  EXPECT_EQ(window_state(), R"({"chosen":false,"edge":"top","hide":"unsupported","hide_reason":)"
                            R"("Needs a newer Kestrove engine","mode":"off","show_viewers":false,)"
                            R"("shown":false})");
  EXPECT_EQ(received(), json::array());
}

TEST_F(PillWindow, TheViewIsPushedOnlyWhenItChanged) {
  share({.place = std::nullopt, .mode = "always"}, json::object());
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return visible() && settled(); }));
  const auto window = *pill_window();
  const auto updates = [&] {
    return shelltest::eval(window, "return window.indicator ? window.indicator.updates : -1")
        .json.value_or("?");
  };
  ASSERT_TRUE(shelltest::pump_until([&] { return updates() != "-1"; }));
  const auto before = std::stoi(updates());

  pill->forget_view();
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return updates() == std::to_string(before + 1); }));
  indicator::refresh(app);
  indicator::refresh(app);
  shelltest::pump_for(300ms);
  EXPECT_EQ(updates(), std::to_string(before + 1));

  shell->set_engine_status(one_player, 0);
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return updates() == std::to_string(before + 2); }));
  const auto last = shelltest::eval(window, R"(const v = window.indicator.last;
    return [Object.keys(v), v.guests.length, v.guests[0].state, v.engine, v.hosting,
            v.identity, v.friends, v.prefs, v.coach, v.indicator.mode];)");
  ASSERT_TRUE(last.json) << last.error.value_or("");
  EXPECT_EQ(
      json::parse(*last.json),
      json::parse(
          R"([["coach","engine","friends","guests","hosting","identity","indicator","prefs"],)"
          R"(1,"connected",{"platform":null,"state":"ready"},{"app_present":true,)"
          R"("computer_name":null,"enabled":true,"lease":{"state":"held"},"recording":null},)"
          R"({"id":null},[],{"indicator":{"mode":"always","show_viewers":false},)"
          R"("theme":"system"},null,"always"])"));
}

TEST_F(PillWindow, AnEngineRestartHidesItUntilExcludedAgain) {
  share({});
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  const auto id = pill_id();

  // The new engine does not know the exclusion yet: hidden at once, excluded again, shown.
  answer_exclusion("missing");
  link("two");
  indicator::refresh(app);
  EXPECT_FALSE(pill->shown);
  EXPECT_FALSE(visible());
  ASSERT_TRUE(
      shelltest::pump_until([&] { return indicator::hide_support(*pill, app).word == "failed"; }));
  EXPECT_FALSE(visible());

  // Once the failed state is reset by a close, the next engine's exclusion brings it back.
  indicator::close_window(app);
  answer_exclusion("echo");
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  EXPECT_EQ(pill->excluded_for(), "two");
  const auto all = received();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], json::array({id}));
  EXPECT_EQ(all[1], json::array({id}));
}

TEST_F(PillWindow, RestartedEngineConfirmsAgainAndThePillReturns) {
  share({});
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  const auto id = pill_id();
  link("two");
  indicator::refresh(app);
  EXPECT_FALSE(visible());
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  EXPECT_EQ(pill->excluded_for(), "two");
  EXPECT_EQ(received(), json::array({json::array({id}), json::array({id})}));
}

TEST_F(PillWindow, SharingStoppedClosesItAndEmptiesTheEnginesList) {
  share({});
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  const auto id = pill_id();

  shell->hosting_enabled = false;
  indicator::refresh(app);
  EXPECT_FALSE(pill_window());
  EXPECT_FALSE(pill->shown);
  EXPECT_FALSE(pill->excluded_for());
  ASSERT_TRUE(shelltest::pump_until([&] { return received().size() == 2; }));
  EXPECT_EQ(received(), json::array({json::array({id}), json::array()}));
  EXPECT_EQ(indicator::hide_support(*pill, app).word, "supported");
}

// Sharing that stops while a new window's exclusion is on its way, as when a poll from before
// the switch turned hosting on again for a moment: the answer, come for a window closed by
// then, keeps nothing, and the pill comes back with sharing.
TEST_F(PillWindow, AnExclusionAnsweredAfterItsWindowClosedLeavesTheNextPillFree) {
  share({.place = std::nullopt, .mode = "always"}, json::object());
  for (const char* answer : {"echo", "missing"}) {
    SCOPED_TRACE(answer);
    control("POST", "/control/exclusion", {{"answer", answer}, {"hold", true}});
    const auto asked = received().size();
    indicator::refresh(app);
    ASSERT_TRUE(shelltest::pump_until([&] { return received().size() == asked + 1; }));
    const auto first = pill_id();
    ASSERT_GT(first, 0);
    shell->hosting_enabled = false;
    indicator::refresh(app);
    EXPECT_FALSE(pill_window());
    control("POST", "/control/release");
    ASSERT_TRUE(shelltest::pump_until([&] { return settled(); }));
    EXPECT_FALSE(pill_window());
    EXPECT_EQ(indicator::hide_support(*pill, app).word, "supported");

    answer_exclusion("echo");
    shell->hosting_enabled = true;
    indicator::refresh(app);
    ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
    EXPECT_NE(pill_id(), first);
    EXPECT_EQ(received().back(), json::array({pill_id()}));
    indicator::close_window(app);
    ASSERT_TRUE(shelltest::pump_until([&] { return received().back() == json::array(); }));
  }

  // The same for the exclusion asked again of a restarted engine.
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  const auto first = pill_id();
  control("POST", "/control/exclusion", {{"answer", "echo"}, {"hold", true}});
  const auto asked = received().size();
  link("two");
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return received().size() == asked + 1; }));
  shell->hosting_enabled = false;
  indicator::refresh(app);
  EXPECT_FALSE(pill_window());
  control("POST", "/control/release");
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->excluded_for() == "two"; }));
  shelltest::pump_for(300ms);
  EXPECT_EQ(indicator::hide_support(*pill, app).word, "supported");
  shell->hosting_enabled = true;
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  EXPECT_NE(pill_id(), first);
}

// An engine that names no instance still holds the confirmed exclusion until told otherwise.
TEST_F(PillWindow, AnEngineWithoutInstanceIdAlsoGetsTheEmptyList) {
  link(std::nullopt);
  share({});
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return pill->shown.load() && visible(); }));
  EXPECT_FALSE(pill->excluded_for());
  const auto id = pill_id();

  shell->hosting_enabled = false;
  indicator::refresh(app);
  EXPECT_FALSE(pill_window());
  ASSERT_TRUE(shelltest::pump_until([&] { return received().size() == 2; }));
  EXPECT_EQ(received(), json::array({json::array({id}), json::array()}));
}

TEST_F(PillWindow, ModeOffHidesItAndTheNextWantedPillComesBack) {
  share({.place = std::nullopt, .mode = "always"}, json::object());
  indicator::refresh(app);
  ASSERT_TRUE(shelltest::pump_until([&] { return visible() && pill->shown.load(); }));

  auto prefs = shell->prefs();
  prefs.indicator.mode = "off";
  ASSERT_EQ(shell->save_prefs(prefs), "");
  indicator::refresh(app);
  ASSERT_TRUE(pill_window());
  EXPECT_FALSE(visible());
  EXPECT_FALSE(pill->shown);

  prefs.indicator.mode = "always";
  ASSERT_EQ(shell->save_prefs(prefs), "");
  indicator::refresh(app);
  EXPECT_TRUE(visible());
  EXPECT_TRUE(pill->shown);
  EXPECT_EQ(received().size(), 1u);
}

} // namespace
