// tallowfen-app with our engine: the app under Xvfb on a private session bus finds an engine
// started on free loopback ports, holds its lease, a second app is refused while the first
// holds it, and the engine refuses players once no app is open. Run from the app bundle the
// build lays out, the app hosts this computer itself: it starts the bundle's engine and stops
// it when it quits.

#include "app_page.h"
#include "app_session.h"
#include "child_process.h"
#include "engine_host.h"
#include "notification_host.h"
#include "screen_checks.h"
#include "tray_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using namespace apptest;
using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

// When `line` first shows in the session's log, polled closely; none when it did not in time.
std::optional<clock_type::time_point> when_logged(AppSession& session, const std::string& line,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  do {
    if (has(session.read(session.log_path()), line)) {
      return clock_type::now();
    }
    std::this_thread::sleep_for(10ms);
  } while (clock_type::now() < deadline);
  return std::nullopt;
}

// A paired player's request to the engine's HTTPS port, with its client certificate.
std::string player_get(const test::engine_host_t& engine, const std::string& target) {
  return test::shell_output("curl -sk --max-time 120 --cert " + engine.client_cert().string() +
                            " --key " + engine.client_key().string() + " 'https://127.0.0.1:" +
                            std::to_string(engine.https_port()) + target + "' 2>&1");
}

std::string launch_request(const std::string& app_id) {
  return "/launch?uniqueid=DECK&rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=" + app_id +
         "&mode=1280x720x30&localAudioPlayMode=0";
}

// The app pointed at `engine` through the variables it reads for the engine's port and files.
void point_at(AppSession& session, const test::engine_host_t& engine) {
  session.add_environment("TALLOWFEN_ADMIN_PORT=" + std::to_string(engine.local_api_port()));
  session.add_environment("TALLOWFEN_CERT_FILE=" +
                          (engine.appdata() / "credentials" / "cacert.pem").string());
  session.add_environment("TALLOWFEN_TOKEN_FILE=" + (engine.appdata() / "app_token").string());
}

// Where no tray icon shows, closing the window quits the app, which ends sharing: hosting is
// what the user left it, close after close, in the engine and on the next start's switch; a
// live status pill hidden by then does not keep the app running.
// With the app open, the engine killed under it leaves the Hosting switch off until it is back;
// this computer renamed in the Host settings is called so on the Computers card, and in the
// shell state, once the engine has restarted, the app still running.
TEST(AppWithEngine, HostingIsAsLeftAfterEachCloseAndTheHostCardFollowsItsEngine) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  test::engine_host_t engine(TF_ENGINE_PATH);
  engine.set_display(session.x().display());
  ASSERT_TRUE(engine.start()) << engine.output();
  point_at(session, engine);
  AppPage page;
  session.add_environment(page.environment());
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 2000)").value_or(page.error()) + "\n" +
           session.read(session.log_path());
  };
  const auto pictures = picture_folder("HostingIsAsLeftAfterEachCloseAndTheHostCardFollowsItsEngine");
  // The Computers card's switch: on, and usable (the engine ready, the lease held).
  const std::string computers_switch = "document.getElementById('hosting-toggle')";
  const std::string sharing =
      computers_switch + "?.getAttribute('aria-checked') === 'true' && !" + computers_switch + ".disabled";

  for (int close = 1; close <= 20; ++close) {
    SCOPED_TRACE("close " + std::to_string(close));
    const auto app = session.launch({});
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(page.wait_until(sharing, 60s)) << shows();
    session.x().wmctrl({"-c", "Kestrove"});
    ASSERT_EQ(session.wait_exit(app, 180s), 0) << session.read(app.err);
    // The quit ended the lease, so the engine hosts nothing now; the switch it keeps is the
    // user's, which the next start shows.
    EXPECT_FALSE(has(engine.output(), "Kestrove: hosting off")) << session.read(session.log_path());
    EXPECT_FALSE(has(test::read_text(engine.appdata() / "brindlow.conf"), "hosting_enabled = disabled"));
  }

  // The live status pill, shown from Settings and hidden again, is no window the user reaches
  // the app by: closing the main window still quits.
  {
    const auto app = session.launch({});
    ASSERT_TRUE(page.wait_until(sharing, 60s)) << shows();
    ASSERT_TRUE(click(page, "#tab-settings")) << shows();
    ASSERT_TRUE(click(page, "#settings-nav [data-pane='host']")) << shows();
    ASSERT_TRUE(click(page, "#live-status-switch")) << shows();
    ASSERT_TRUE(click(page, "#live-status-modes [data-value='always']")) << shows();
    const auto pills = [&] { return session.windows_titled("Kestrove live status").size(); };
    ASSERT_TRUE(session.wait_for([&] { return pills() == 1; }, 60s)) << shows();
    ASSERT_TRUE(click(page, "#live-status-modes [data-value='off']")) << shows();
    ASSERT_TRUE(session.wait_for([&] { return pills() == 0; }, 60s)) << shows();
    session.x().wmctrl({"-c", "Kestrove"});
    EXPECT_EQ(session.wait_exit(app, 120s), 0) << session.read(session.log_path());
    EXPECT_FALSE(
        has(test::read_text(engine.appdata() / "brindlow.conf"), "hosting_enabled = disabled"));
  }

  const auto app = session.launch({});
  ASSERT_TRUE(page.wait_until(sharing, 60s)) << shows();
  const std::string host_switch = "document.querySelector('#host-hosting [role=\"switch\"]')";
  const auto checked = [&](const std::string& node) {
    return page.evaluate(node + "?.getAttribute('aria-checked') ?? 'none'").value_or(page.error());
  };

  // Killed: the card says the engine is offline, and no switch shows hosting on (the Host
  // settings show none while the engine is away).
  engine.process()->signal(SIGKILL);
  ASSERT_TRUE(engine.process()->wait(20s));
  ASSERT_TRUE(page.wait_until("document.getElementById('host-status')?.textContent.startsWith('Offline')", 60s))
      << shows();
  EXPECT_EQ(checked(computers_switch), "\"false\"") << shows();
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "engine-killed.png"));
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  ASSERT_TRUE(click(page, "#settings-nav [data-pane='host']")) << shows();
  ASSERT_TRUE(page.wait_until("!document.getElementById('view-settings').hidden", 20s)) << shows();
  EXPECT_NE(checked(host_switch), "\"true\"") << shows();
  // Back, hosting is on again as it was.
  ASSERT_TRUE(engine.start()) << engine.output();
  EXPECT_TRUE(page.wait_until(host_switch + "?.getAttribute('aria-checked') === 'true'", 60s)) << shows();

  // Renamed in the Host settings and restarted from there.
  ASSERT_TRUE(click(page, "#host-pc-name")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#sheet[open] input')", 20s)) << shows();
  ASSERT_TRUE(type_into(page, "#sheet[open] input", "Tallow den"));
  ASSERT_TRUE(click(page, "#sheet[open] .btn--primary")) << shows();
  ASSERT_TRUE(click(page, "[data-key='restart-now']")) << shows();
  ASSERT_TRUE(click(page, "#tab-computers")) << shows();
  EXPECT_TRUE(page.wait_until("document.querySelector('.host__name')?.textContent.startsWith('Tallow den')", 120s))
      << shows();
  EXPECT_EQ(page.evaluate("import('./shell/ipc.js').then((ipc) => ipc.invoke('shell_state'))"
                          ".then((state) => state.hosting.computer_name)"),
            "\"Tallow den\"");
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "renamed.png"));
  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app, 180s), 0);
}

TEST(AppWithEngine, HoldsTheLeaseAndTheEngineRefusesPlayersOnceNoAppIsOpen) {
  test::engine_host_t engine(TF_ENGINE_PATH);
  engine.pair_client("deck");
  ASSERT_TRUE(engine.start()) << engine.output();

  AppSession first;
  ASSERT_TRUE(first.ok()) << first.error();
  point_at(first, engine);
  const auto app = first.launch({"--background"});
  const auto ready = when_logged(first, "engine status: Ready {", 60s);
  ASSERT_TRUE(ready) << first.read(first.log_path());
  const auto held = when_logged(first, "app lease: Held", 10s);
  ASSERT_TRUE(held) << first.read(first.log_path());
  EXPECT_LE(*held - *ready, 1s);
  {
    const auto log = first.read(first.log_path());
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, std::regex{"engine status: Ready \\{ ([^\\n]*) \\}"}))
        << log;
    const std::string fields = found[1];
    EXPECT_TRUE(has(fields, "admin_port: " + std::to_string(engine.local_api_port()) + ","))
        << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex{"version: \"[0-9]+\\.[0-9]+\\.[0-9]+\""}))
        << fields;
    EXPECT_TRUE(std::regex_search(
        fields,
        std::regex{
            "instance_id: \"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\""}))
        << fields;
  }

  // While the app is open the engine takes a paired player's launch.
  const auto apps = player_get(engine, "/applist");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(apps, id, std::regex{"<ID>([0-9]+)</ID>"})) << apps;
  const std::string app_id = id[1];
  const auto accepted = player_get(engine, launch_request(app_id));
  EXPECT_TRUE(has(accepted, "<gamesession>1</gamesession>")) << accepted << engine.output();
  const auto cancelled = player_get(engine, "/cancel?uniqueid=DECK");
  EXPECT_TRUE(has(cancelled, "<cancel>1</cancel>")) << cancelled;

  // A second app on another desktop finds the lease taken, and takes it over once the first
  // one quits.
  AppSession second;
  ASSERT_TRUE(second.ok()) << second.error();
  point_at(second, engine);
  const auto other = second.launch({"--background"});
  ASSERT_TRUE(when_logged(second, "app lease: Taken", 60s)) << second.read(second.log_path());
  EXPECT_FALSE(has(second.read(second.log_path()), "app lease: Held"));
  first.terminate(app);
  EXPECT_EQ(first.wait_exit(app), 0);
  const auto quit = clock_type::now();
  const auto taken_over = when_logged(second, "app lease: Held", 10s);
  ASSERT_TRUE(taken_over) << second.read(second.log_path());
  EXPECT_LE(*taken_over - quit, 5s);

  // No app open: players are told why.
  second.terminate(other);
  EXPECT_EQ(second.wait_exit(other), 0) << second.read(second.log_path()) << second.read(other.err);
  const auto refused = player_get(engine, launch_request(app_id));
  EXPECT_TRUE(has(refused, "status_code=\"503\"")) << refused;
  // The message as the XML reply escapes it.
  EXPECT_TRUE(has(refused,
                  "status_message=\"Kestrove isn&apos;t open on the host PC. Open Kestrove there "
                  "to share.\""))
      << refused;
}

// The processes running `executable`.
std::vector<pid_t> running(const fs::path& executable) {
  std::vector<pid_t> pids;
  const auto wanted = fs::canonical(executable);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == wanted) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  char state = 0;
  int parent = -1;
  std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
  return parent;
}

// A first run of the app from its bundle with hosting on. The engine the app starts reads its
// settings from the home folder: loopback, free ports. Gives the engine's base port.
int prepare_hosting(AppSession& session) {
  const int base = test::free_base_port();
  fs::create_directories(session.home() / ".config" / "brindlow");
  std::ofstream(session.home() / ".config" / "brindlow" / "brindlow.conf")
      << "port = " << base << "\nbind_address = 127.0.0.1\n";
  fs::create_directories(session.data_folder());
  std::ofstream(session.data_folder() / "prefs.json") << R"({"mac_host":{"enabled":true}})";
  return base;
}

TEST(AppFromItsBundle, HostsThisComputerWithItsOwnEngineAndStopsItOnQuit) {
  const fs::path bundle = TF_APP_BUNDLE;
  const auto engine_path =
      bundle / "Helpers" / "Tallowfen Engine.app" / "Contents" / "MacOS" / "tallowfen-engine";
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.set_program(bundle / "MacOS" / "tallowfen-app");
  const int base = prepare_hosting(session);
  // A port line the engine does not take (it takes the first), and a folder of the same name
  // under XDG_CONFIG_HOME, which the engine does not read: the app follows the engine.
  std::ofstream(session.home() / ".config" / "brindlow" / "brindlow.conf", std::ios::app)
      << "port = " << base + 100 << "\n";
  fs::create_directories(session.home() / "config" / "brindlow");
  std::ofstream(session.home() / "config" / "brindlow" / "brindlow.conf") << "port = " << base + 200 << "\n";

  const auto app = session.launch({"--background"});
  std::vector<pid_t> engines;
  ASSERT_TRUE(session.wait_for(
      [&] {
        engines = running(engine_path);
        return engines.size() == 1 && parent_of(engines.front()) == app.pid;
      },
      30s))
      << session.read(session.log_path());
  EXPECT_TRUE(
      when_logged(session, "engine started (pid " + std::to_string(engines.front()) + ")", 10s));
  // Its engine answers the app, which holds its lease.
  const auto ready = when_logged(session, "engine status: Ready {", 120s);
  ASSERT_TRUE(ready) << session.read(session.log_path());
  EXPECT_TRUE(
      has(session.read(session.log_path()), "admin_port: " + std::to_string(base + 1) + ","))
      << session.read(session.log_path());
  EXPECT_TRUE(when_logged(session, "app lease: Held", 10s)) << session.read(session.log_path());

  // Quitting the app stops the engine it started. Both are sanitized: each names the frames of
  // the leaks it finds at exit to match the suppressions, which a loaded machine takes tens of
  // seconds over.
  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app, 180s), 0);
  EXPECT_TRUE(running(engine_path).empty());
  EXPECT_TRUE(has(session.read(session.log_path()),
                  "engine stopped (pid " + std::to_string(engines.front()) + ", "))
      << session.read(session.log_path());
}

// The app's own engine records this desktop; the tray's take-clip item makes the app ask for its
// thirty-second clip, which the engine lists and serves as a file ffprobe reads. The app says so
// in a notice whose click opens the clip; its Clips screen lists it, and its Save there writes
// the clip into the user's clips folder.
TEST(AppFromItsBundle, ItsTrayTakesAClipThatItsEngineListsAndServes) {
  // A copy of its own: an app stops the engines of its bundle that it did not start, which the
  // other cases' engines would be.
  const test::bundle_copy_t copy{fs::path{TF_APP_BUNDLE}.parent_path()};
  const fs::path bundle = copy.bundle() / "Contents";
  // Near-lossless quality scales with the desktop: a 64x36 one keeps the recording and the
  // clip within the 8 MB a user may lock on a fresh machine.
  AppSession session{64, 36};
  ASSERT_TRUE(session.ok()) << session.error();
  session.set_program(bundle / "MacOS" / "tallowfen-app");
  const int base = prepare_hosting(session);
  std::ofstream(session.home() / ".config" / "brindlow" / "brindlow.conf", std::ios::app)
      << "rewind_seconds = 30\nrewind_quality = max\nrewind_clip_max_seconds = 10\n"
      << "rewind_save_local = true\n";
  TrayHost tray(session.bus_address());
  ASSERT_TRUE(tray.ok());
  NotificationHost notices(session.bus_address());
  ASSERT_TRUE(notices.ok());
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({"--background"});
  ASSERT_TRUE(when_logged(session, "app lease: Held", 120s)) << session.read(session.log_path());
  const auto token = session.read(session.home() / ".config" / "brindlow" / "app_token");
  ASSERT_FALSE(token.empty());
  const auto api = "https://127.0.0.1:" + std::to_string(base + 1);
  auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
    std::string args = "curl -sk -i --max-time 60 -X " + method + " -H 'X-Tallowfen-App-Token: " +
                       token + "' ";
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return test::shell_output(args + api + path + " 2>&1");
  };
  auto out = call("POST", "/api/tallowfen/recording", R"({"enabled":true})");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out;
  ASSERT_TRUE(session.wait_for([&] { return tray.has_item(); }));
  // The tray's "Clip last 30 s", clicked as a desktop's tray host clicks it, once recording has
  // history to clip.
  const std::string menu_path = "/org/ayatana/NotificationItem/tallowfen/Menu";
  const auto layout =
      session.run({"gdbus", "call", "--session", "--dest", tray.item_sender(), "--object-path",
                   menu_path, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1",
                   "[]"});
  std::smatch item;
  ASSERT_TRUE(std::regex_search(
      layout, item, std::regex{"\\((\\d+), \\{[^}]*'label': <'Clip last 30 s'>"}))
      << layout;
  const std::string item_id = item[1];
  std::string taken;
  ASSERT_TRUE(session.wait_for(
      [&] {
        session.run({"gdbus", "call", "--session", "--dest", tray.item_sender(), "--object-path",
                     menu_path, "--method", "com.canonical.dbusmenu.Event", item_id, "clicked",
                     "<0>", "0"});
        session.wait_for([&] { return false; }, 1s);
        taken = call("GET", "/api/tallowfen/clips", {});
        return std::regex_search(taken, std::regex{"\"id\":\"[0-9a-f]{32}\""});
      },
      60s))
      << taken << session.read(session.log_path());
  std::smatch found;
  ASSERT_TRUE(std::regex_search(taken, found, std::regex{"\"id\":\"([0-9a-f]{32})\""})) << taken;
  const std::string id = found[1];
  out = call("GET", "/api/tallowfen/clips", {});
  EXPECT_TRUE(has(out, "\"id\":\"" + id + "\"")) << out;
  const auto file = session.home() / "clip.mp4";
  out = test::shell_output("curl -sk --max-time 60 -D - -o " + file.string() +
                           " -H 'X-Tallowfen-App-Token: " + token + "' " + api +
                           "/api/tallowfen/clips/" + id + "/mp4 2>&1");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const auto probe = test::shell_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + file.string() + " 2>&1");
  EXPECT_TRUE(has(probe, "h264")) << probe;

  // The take-clip action's notice, as the app sends it to the desktop.
  std::optional<notice_t> notice;
  ASSERT_TRUE(session.wait_for(
      [&] {
        for (const auto& shown : notices.shown()) {
          if (shown.summary == "Clip taken") {
            notice = shown;
          }
        }
        return notice.has_value();
      },
      10s))
      << "no \"Clip taken\" among " << notices.shown().size() << " notices";
  EXPECT_EQ(notice->body, "Click to trim and save it · in memory until then.");
  EXPECT_EQ(notice->app_name, "com.tallowfen.kestrove");
  EXPECT_EQ(notice->actions, (std::vector<std::string>{"default", ""}));

  // Its click opens the main window on the newest clip, in the editor.
  ASSERT_TRUE(notices.invoke(notice->id, "default"));
  ASSERT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }))
      << session.read(session.log_path());
  // What the page shows, for a failure's message.
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 3000)").value_or(page.error());
  };
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#sheet[open] #clip-editor') && "
                              "document.querySelector('#sheet .sheet__title').textContent === "
                              "'Your clip'",
                              30s))
      << shows() << session.read(session.log_path());
  // The editor lays out in the app's window, its buttons in reach (the desktop here is kept
  // tiny for the recording, so no picture of it says anything).
  expect_sheet_laid_out(page, "clip editor");

  // The user closes the editor and opens Clips from the Host settings; the clip has its row.
  const std::string row = "document.getElementById('clip-" + id + "')";
  ASSERT_EQ(page.evaluate("document.querySelector('#sheet .sheet__close').click()"), "null")
      << page.error();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 10s)) << page.error();
  ASSERT_EQ(page.evaluate("document.getElementById('tab-settings').click()"), "null")
      << page.error();
  ASSERT_TRUE(page.wait_until("!!document.getElementById('clips-settings-row')", 10s))
      << page.error();
  ASSERT_EQ(page.evaluate("document.getElementById('clips-settings-row').click()"), "null")
      << page.error();
  ASSERT_TRUE(page.wait_until("!!" + row, 10s))
      << page.error() << page.evaluate("document.getElementById('sheet').innerText").value_or("");

  // Its Save downloads the clip into the clips folder, which the row's line and the engine's
  // list then name.
  const std::string save =
      "[..." + row + ".querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save')";
  ASSERT_EQ(page.evaluate("!!" + save), "true")
      << page.evaluate(row + ".innerText").value_or(page.error());
  ASSERT_EQ(page.evaluate(save + ".click()"), "null") << page.error();
  const std::string status = "document.getElementById('clips-status').textContent";
  ASSERT_TRUE(page.wait_until(status + ".startsWith('Saved')", 60s))
      << page.evaluate(status).value_or(page.error()) << session.read(session.log_path());
  out = call("GET", "/api/tallowfen/clips", {});
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(out, entry, std::regex{"\\{[^{}]*\"id\":\"" + id + "\"[^{}]*\\}"}))
      << out;
  const std::string listed = entry[0];
  EXPECT_TRUE(has(listed, "\"in_memory\":false")) << listed;
  std::smatch saved;
  ASSERT_TRUE(std::regex_search(listed, saved, std::regex{"\"file\":\"([^\"]+)\""})) << listed;
  const fs::path written = saved[1].str();
  EXPECT_EQ(written.parent_path(), session.home() / "Videos" / "Kestrove") << written;
  EXPECT_EQ(page.evaluate(status), "\"Saved · " + written.filename().string() + "\"");
  const auto saved_probe = test::shell_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + written.string() +
      "' 2>&1");
  EXPECT_TRUE(has(saved_probe, "h264")) << saved_probe;

  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app, 180s), 0);
}

// On a desktop that shows no tray icon the window is the app's only way back: closing it
// quits the app as its Quit would, and the engine it started goes with it.
TEST(AppFromItsBundle, WithoutATrayClosingTheWindowQuitsAndStopsItsEngine) {
  const test::bundle_copy_t copy{fs::path{TF_APP_BUNDLE}.parent_path()};
  const fs::path bundle = copy.bundle() / "Contents";
  ASSERT_TRUE(fs::exists(bundle / "MacOS" / "tallowfen-app"));
  const auto engine_path =
      bundle / "Helpers" / "Tallowfen Engine.app" / "Contents" / "MacOS" / "tallowfen-engine";
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.set_program(bundle / "MacOS" / "tallowfen-app");
  prepare_hosting(session);

  const auto app = session.launch({});
  std::vector<pid_t> engines;
  ASSERT_TRUE(session.wait_for(
      [&] {
        engines = running(engine_path);
        return engines.size() == 1 && parent_of(engines.front()) == app.pid;
      },
      30s))
      << session.read(session.log_path());
  ASSERT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }));
  EXPECT_TRUE(has(session.read(session.log_path()), "no tray icon: "))
      << session.read(session.log_path());
  // A user closes the window of an app that is up; an engine asked to stop while it is still
  // starting may need longer than the app's grace on a loaded machine.
  ASSERT_TRUE(when_logged(session, "engine status: Ready {", 120s))
      << session.read(session.log_path());

  session.x().wmctrl({"-c", "Kestrove"});
  EXPECT_EQ(session.wait_exit(app, 180s), 0)
      << session.read(session.log_path()) << session.read(app.err);
  EXPECT_TRUE(running(engine_path).empty());
  EXPECT_TRUE(has(session.read(session.log_path()),
                  "engine stopped (pid " + std::to_string(engines.front()) + ", "))
      << session.read(session.log_path());
}

} // namespace
