// The pill's commands through the app's command router and real windows under Xvfb, and a
// drag of the pill settling into one saved place.

#include "child_process.h"
#include "core/app_state.h"
#include "core/files.h"
#include "engine/engine.h"
#include "host/router.h"
#include "https_peer.h"
#include "host/engine_state.h"
#include "indicator/indicator.h"
#include "pill/commands.h"
#include "pill/pill.h"
#include "pill/placement.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "webshell/display.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* page = "<!doctype html><title>Kestrove</title><p>page</p>";

// Calls from the window "gone" reach the router as the pill's: a call that lands after the
// pill's window was closed.
webshell::CommandHandler dispatcher() {
  auto router = host::command_router(indicator::invoke_handler,
                                     [](const webshell::App&, webshell::Invoke call,
                                        webshell::InvokeResponder responder) {
                                       responder.reject(webshell::unknown_command(call.command));
                                     });
  return [router](const webshell::App& app, webshell::Invoke call,
                  webshell::InvokeResponder responder) {
    if (call.label == "gone") {
      call.label = indicator::window_label;
    }
    router(app, std::move(call), std::move(responder));
  };
}

// Runs each [command, args] of `calls` from the window's page in order; each answer or error.
json invoke_all(const webshell::Window& window, const json& calls) {
  const auto result = shelltest::eval(window, "const calls = " + calls.dump() + R"JS(;
    const out = [];
    for (const [command, args] of calls) {
      try { out.push(await window.__TALLOWFEN_IPC__.invoke(command, args)); }
      catch (e) { out.push({error: e}); }
    }
    return out;)JS");
  return result.json ? json::parse(*result.json) : json{{"eval", result.error.value_or("")}};
}

json error(const char* text) { return {{"error", text}}; }

webshell::WindowOptions window_options(const char* label) {
  webshell::WindowOptions options;
  options.label = label;
  options.url = webshell::app_url("index.html");
  options.width = 120;
  options.height = 48;
  options.decorations = false;
  return options;
}

int engine_hits(core::AppState& state, const std::string& what) {
  auto answer = state.engine()->request("GET", "/hits");
  const auto* hits = std::get_if<json>(&answer);
  return hits ? hits->value(what, 0) : -1;
}

// Sharing, with the pill always up and seen by viewers, so that the refresh each command and
// each settled drag runs keeps the test's pill window rather than closing it.
std::shared_ptr<shell::Shell> share_with_the_pill_up(const webshell::App& app,
                                                     const std::filesystem::path& dir) {
  shell::StoredPrefs prefs;
  prefs.indicator.mode = "always";
  prefs.indicator.show_viewers = true;
  auto shell = std::make_shared<shell::Shell>(prefs, dir / "prefs.json");
  shell->hosting_enabled = true; // as the engine's status says
  app.manage(shell);
  auto engine = std::make_shared<host::EngineStatus>();
  engine->set(host::Ready{"1.0", 1, std::nullopt});
  app.manage(engine);
  return shell;
}

TEST(PillCommands, AnswerFromThePillsWindowOnly) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = page;
  webshell::Builder builder;
  builder.invoke_handler(dispatcher());
  auto app = fixture.build(builder);
  auto pill = std::make_shared<indicator::Indicator>();
  app.manage(pill);
  share_with_the_pill_up(app, dir.path());
  auto state = std::make_shared<core::AppState>();
  app.manage(state);

  auto main = fixture.open(window_options("main"));
  auto gone = fixture.open(window_options("gone"));
  ASSERT_TRUE(main && gone);
  // Before the pill's window exists.
  EXPECT_EQ(invoke_all(*gone, json::parse(R"([["indicator_drag", {}],
                                              ["indicator_layout", {"width": 10, "height": 1000}]])")),
            json::parse(R"([{"error": "No live status window"}, null])"));
  EXPECT_EQ(pill->layout().width, 40);
  EXPECT_EQ(pill->layout().height, 640);
  EXPECT_FALSE(pill->dragging.load());

  auto window = fixture.open(window_options("indicator"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(shelltest::eval(*main, "window.opened = 0; window.tallowfen = {openLive() { "
                                     "window.opened++; }, refresh() {}}; return true;")
                  .json);

  const auto seven = json::parse(R"([["indicator_state", {}], ["indicator_layout", {"width": 50, "height": 50}],
      ["indicator_drag", {}], ["indicator_open_people", {}], ["indicator_stop_sharing", {}],
      ["indicator_draw", {"on": true}], ["indicator_clear_marks", {}]])");
  EXPECT_EQ(invoke_all(*main, seven), json(std::vector<json>(7, error("Not allowed from this window"))));
  EXPECT_EQ(pill->layout().width, 40); // a refused call changes nothing
  EXPECT_FALSE(pill->dragging.load());

  const auto answers = invoke_all(*window, json::parse(R"([
      ["indicator_layout", {"width": 100.2, "height": 50}],
      ["indicator_layout", {"width": "wide", "height": 50}],
      ["indicator_layout", {"width": 100}],
      ["indicator_draw", {}],
      ["indicator_clear_marks", {}],
      ["indicator_draw", {"on": true}],
      ["indicator_stop_sharing", {}],
      ["indicator_open_people", {}],
      ["indicator_state", {}]])"));
  ASSERT_EQ(answers.size(), 9u) << answers.dump();
  EXPECT_EQ(json(std::vector<json>(answers.begin(), answers.end() - 1)), json::parse(R"([
      null,
      {"error": "invalid args `width` for command `indicator_layout`: invalid type: string, expected a number"},
      {"error": "command indicator_layout missing required key height"},
      {"error": "command indicator_draw missing required key on"},
      {"error": "The engine isn't running"},
      {"error": "The engine isn't running"},
      null, null])"));
  EXPECT_EQ(pill->layout().width, 101);
  EXPECT_EQ(pill->layout().height, 50);
  EXPECT_EQ(shelltest::eval(*main, "return window.opened;").json, "1");
  // The answered view is the last one sent: the same view is not pushed again.
  EXPECT_EQ(answers.back(), indicator::view_json(app));
  EXPECT_FALSE(pill->replace_view(answers.back()));

  const auto engine = apptest::start_fake_engine(dir.path(), *state);
  ASSERT_TRUE(engine);
  EXPECT_EQ(invoke_all(*main, json::parse(R"([["indicator_clear_marks", {}]])")),
            json::array({error("Not allowed from this window")}));
  EXPECT_EQ(invoke_all(*window, json::parse(R"([["indicator_clear_marks", {}], ["indicator_draw", {"on": true}]])")),
            json::parse(R"([{"error": "The marks overlay is not running"}, null])"));
  EXPECT_EQ(engine_hits(*state, "POST /api/tallowfen/coach/clear"), 1);
  EXPECT_EQ(pill->coach(), json::parse(R"({"drawing": true, "host_screen": true,
                                           "host_screen_supported": false, "mode": "draw"})"));
}

// Counts the finished writes of one file of a folder.
class write_watch_t {
public:
  write_watch_t(const std::filesystem::path& folder, std::string name)
      : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name)) {
    if (m_fd >= 0) {
      ::inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
  }
  ~write_watch_t() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int writes() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto got = ::read(m_fd, buffer, sizeof buffer);
      if (got <= 0) {
        return m_writes;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && m_name == event->name) {
          ++m_writes;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

private:
  int m_fd;
  std::string m_name;
  int m_writes = 0;
};

TEST(PillPlacement, ADragSettlesIntoOneSavedPlace) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = page;
  webshell::Builder builder;
  // What the app's window event handler does with the pill's moves.
  builder.on_window_event([](const webshell::App& app, const std::string& label,
                             const webshell::WindowEvent& event) {
    if (label == indicator::window_label && event.kind == webshell::WindowEventKind::moved) {
      indicator::on_moved(app);
    }
  });
  auto app = fixture.build(builder);
  auto pill = std::make_shared<indicator::Indicator>();
  app.manage(pill);
  const auto shell = share_with_the_pill_up(app, dir.path());
  auto window = fixture.open(window_options("indicator"));
  ASSERT_TRUE(window);
  const auto frame_is = [&](webshell::Frame wanted) {
    return shelltest::pump_until([&] { return webshell::window_frame(app, *window) == wanted; }, 10s);
  };

  // The window system's own display: 1280 by 800, no panels, scale 1.
  indicator::place_window(app, *window);
  EXPECT_TRUE(frame_is({580, 8, 120, 48}));

  const webshell::Display bench{"bench", 0, 0, 1000, 700, 1.0};
  app.manage(std::make_shared<indicator::Screens>(indicator::Screens{
      [bench] { return std::optional<std::vector<webshell::Display>>{{bench}}; },
      [] { return std::optional<webshell::Display>{}; },
      [bench](const webshell::Window&) { return std::optional<webshell::Display>{bench}; }}));
  write_watch_t watch(dir.path(), "prefs.json");

  // Moves outside a drag settle nothing.
  webshell::set_window_frame(app, *window, {400, 400, 120, 48});
  ASSERT_TRUE(frame_is({400, 400, 120, 48}));
  EXPECT_EQ(pill->drag_generation.load(), 0u);

  pill->dragging.store(true);
  for (const int x : {300, 200, 100, 10}) {
    webshell::set_window_frame(app, *window, {x, 300, 120, 48});
    ASSERT_TRUE(frame_is({x, 300, 120, 48}));
  }
  // Dropped near the left edge: the middle of its top 48 pixels is at 324 of 700.
  EXPECT_TRUE(frame_is({8, 300, 120, 48}));
  EXPECT_TRUE(shelltest::pump_until([&] { return !pill->dragging.load(); }));
  EXPECT_GE(pill->drag_generation.load(), 4u);
  const auto place = shell->indicator_prefs().place;
  ASSERT_TRUE(place);
  EXPECT_EQ(place->monitor, "bench");
  EXPECT_EQ(place->edge, "left");
  EXPECT_EQ(place->along, 463);
  shelltest::pump_for(2 * indicator::settling_delay);
  EXPECT_EQ(watch.writes(), 1);
  EXPECT_NE(core::read_file(dir.path() / "prefs.json").value_or("").find("\"bench\""),
            std::string::npos);

  // A drop that gives the same place writes nothing.
  pill->dragging.store(true);
  webshell::set_window_frame(app, *window, {30, 300, 120, 48});
  ASSERT_TRUE(frame_is({30, 300, 120, 48}));
  EXPECT_TRUE(frame_is({8, 300, 120, 48}));
  EXPECT_TRUE(shelltest::pump_until([&] { return !pill->dragging.load(); }));
  shelltest::pump_for(2 * indicator::settling_delay);
  EXPECT_EQ(watch.writes(), 1);
}

} // namespace

namespace {

TEST(PillPlacement, TheDragCommandHandsThePillToTheWindowManager) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = page;
  webshell::Builder builder;
  builder.invoke_handler(dispatcher());
  builder.on_window_event([](const webshell::App& app, const std::string& label,
                             const webshell::WindowEvent& event) {
    if (label == indicator::window_label && event.kind == webshell::WindowEventKind::moved) {
      indicator::on_moved(app);
    }
  });
  auto app = fixture.build(builder);
  auto pill = std::make_shared<indicator::Indicator>();
  app.manage(pill);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  auto window = fixture.open(window_options("indicator"));
  ASSERT_TRUE(window);
  webshell::set_window_frame(app, *window, {400, 400, 120, 48});
  ASSERT_TRUE(shelltest::pump_until(
      [&] { return webshell::window_frame(app, *window) == webshell::Frame{400, 400, 120, 48}; }));
  fixture.x().xdotool({"mousemove", "460", "424"});
  EXPECT_EQ(invoke_all(*window, json::parse(R"([["indicator_drag", {}]])")), json::array({nullptr}));
  EXPECT_TRUE(pill->dragging.load());
  // The window manager moves the window with the pointer until the button goes up.
  fixture.x().xdotool({"mousemove", "100", "700"});
  shelltest::pump_for(100ms);
  fixture.x().xdotool({"mousemove", "80", "740"});
  fixture.x().xdotool({"click", "1"});
  EXPECT_TRUE(shelltest::pump_until([&] { return shell->indicator_prefs().place.has_value(); }));
  EXPECT_FALSE(pill->dragging.load());
  const auto place = shell->indicator_prefs().place;
  ASSERT_TRUE(place);
  EXPECT_EQ(place->edge, "bottom");
}

} // namespace
