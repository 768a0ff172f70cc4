// tallowfen-app itself under Xvfb and a private session bus: second launches, links, the
// last window, exits, and a build without a display.

#include "app_session.h"
#include "tray_host.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using namespace apptest;

TEST(AppProgram, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  const auto first = session.launch({"--background"});
  ASSERT_GT(first.pid, 0);
  // The log file appears once the first launch owns the application identifier.
  ASSERT_TRUE(session.wait_for([&] { return std::filesystem::exists(session.log_path()); }));
  session.wait_for([&] { return false; }, 1s);
  EXPECT_TRUE(session.windows_titled("Kestrove").empty()); // in the background: no window
  const auto before = session.read(session.log_path());
  // Nobody on this bus shows status items: the app starts without a tray and says why.
  EXPECT_NE(before.find("no tray icon: "), std::string::npos) << before;

  const auto second = session.launch({"tallowfen://join/abc?x=1"});
  EXPECT_EQ(session.wait_exit(second), 0);
  // It wrote nothing: no log line on its output, none added to the file by it.
  EXPECT_EQ(session.read(second.out), "");
  EXPECT_TRUE(session.running(first));

  // The first one took the link in and opened its window for it.
  EXPECT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }));
  EXPECT_TRUE(session.wait_for([&] {
    return has(session.read(session.log_path()), "main loaded tfapp://localhost/index.html");
  }));
  const auto after = session.read(session.log_path());
  ASSERT_EQ(after.substr(0, before.size()), before);
  const auto added = after.substr(before.size());
  EXPECT_TRUE(has(added, "[tallowfen_app_lib][INFO] second launch with 1 argument(s)\n")) << added;
  // Beside the cloud client's own lines: the first launch asks the cloud about this device
  // at start, whenever that falls.
  std::istringstream added_lines{added};
  int own = 0;
  for (std::string line; std::getline(added_lines, line);) {
    own += line.find("[tallowfen_app_lib::cloud]") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(own, 2) << added;
  // Standard output carries the same lines as the file.
  EXPECT_TRUE(has(session.read(first.out), "second launch with 1 argument(s)"));

  // The desktop knows the app as the handler of its scheme.
  EXPECT_TRUE(has(session.run({"gio", "mime", "x-scheme-handler/tallowfen"}),
                  "com.tallowfen.kestrove-handler.desktop"));

  const auto third = session.launch({"--background", "other"});
  EXPECT_EQ(session.wait_exit(third), 0);
  EXPECT_TRUE(session.wait_for(
      [&] { return has(session.read(session.log_path()), "second launch with 2 argument(s)"); }));
  EXPECT_EQ(session.windows_titled("Kestrove").size(), 1u);
}

TEST(AppProgram, TheLastWindowClosingLeavesItRunningUntilAnExitWithCodeZero) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  // A desktop that shows the tray icon, which is what reaches the app once its window is gone.
  TrayHost tray(session.bus_address());
  ASSERT_TRUE(tray.ok());
  const auto app = session.launch({});
  ASSERT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }));
  EXPECT_TRUE(session.wait_for([&] { return tray.has_item(); }));
  EXPECT_FALSE(has(session.read(session.log_path()), "no tray icon: "));

  session.x().wmctrl({"-c", "Kestrove"});
  ASSERT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").empty(); }));
  session.wait_for([&] { return false; }, 2s);
  EXPECT_TRUE(session.running(app));

  // A launcher activating the running app (the dock icon's counterpart) brings it back.
  session.run({"gdbus", "call", "--session", "--dest", "com.tallowfen.kestrove", "--object-path",
               "/com/tallowfen/kestrove", "--method", "org.freedesktop.Application.Activate",
               "{}"});
  EXPECT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }));

  // SIGTERM asks for an exit with code 0, which goes ahead.
  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app), 0);
}

// A panel restart takes the desktop's tray off the bus and brings a new one: the app lives on,
// and its icon comes back to each tray that comes.
TEST(AppProgram, TheTrayIconOutlivesTheDesktopsTrayAndComesBackToANewOne) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  auto tray = std::make_unique<TrayHost>(session.bus_address());
  ASSERT_TRUE(tray->ok());
  const auto app = session.launch({"--background"});
  ASSERT_TRUE(session.wait_for([&] { return tray->has_item(); }));
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    tray.reset();
    ASSERT_TRUE(session.wait_for([&] {
      return session.run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"})
                 .find("false") != std::string::npos;
    }));
    // First a tray back at once, then one after a few seconds without any.
    if (restart == 2) {
      session.wait_for([&] { return !session.running(app); }, 4s);
    }
    ASSERT_TRUE(session.running(app));

    tray = std::make_unique<TrayHost>(session.bus_address());
    ASSERT_TRUE(tray->ok());
    EXPECT_TRUE(session.wait_for([&] { return tray->has_item() || !session.running(app); }));
    EXPECT_TRUE(tray->has_item());
    ASSERT_TRUE(session.running(app));
    session.wait_for([&] { return !session.running(app); }, 1s); // its own timers after the return
    ASSERT_TRUE(session.running(app));
  }
  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app), 0);
}

// Every file and folder under the session's home, where its XDG folders lie too, but the
// launches' own captured output.
std::set<std::string> written_under(const AppSession& session) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home())) {
    const auto name = entry.path().filename().string();
    if (name.rfind("launch", 0) == 0 || name == "run.out") {
      continue;
    }
    paths.insert(std::filesystem::relative(entry.path(), session.home()).string());
  }
  return paths;
}

TEST(AppProgram, HelpPrintsTheUsageAndAnUnknownOptionIsRefusedBeforeAnythingIsWritten) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  const std::string usage = "Usage: tallowfen-app [--background] [LINK]\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--background", "tallowfen://join/a", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "tallowfen-app: unknown option '--bogus' (try --help)\n"},
      {{"tallowfen://join/a", "-x"}, 2, "", "tallowfen-app: unknown option '-x' (try --help)\n"},
      {{"--background=1"}, 2, "", "tallowfen-app: unknown option '--background=1' (try --help)\n"},
      {{"--bogus", "--help"}, 2, "", "tallowfen-app: unknown option '--bogus' (try --help)\n"},
  };
  const auto before = written_under(session);
  for (const auto& c : cases) {
    const auto launch = session.launch(c.args);
    EXPECT_EQ(session.wait_exit(launch), c.status) << c.args.front();
    const auto out = session.read(launch.out);
    EXPECT_EQ(out.substr(0, std::min(out.size(), c.out.size())), c.out) << c.args.front();
    EXPECT_EQ(out.empty(), c.out.empty()) << c.args.front();
    EXPECT_EQ(session.read(launch.err), c.err) << c.args.front();
    EXPECT_EQ(written_under(session), before) << c.args.front();
  }
  const auto help = session.launch({"--help"});
  EXPECT_EQ(session.wait_exit(help), 0);
  const auto text = session.read(help.out);
  EXPECT_TRUE(has(text, "  --background  ")) << text;
  EXPECT_TRUE(has(text, "  LINK  ")) << text;
  EXPECT_TRUE(session.windows_titled("Kestrove").empty());
}

TEST(AppProgram, TheFirstLaunchsLinkIsHandledEvenInTheBackground) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  const auto app = session.launch({"--background", "tallowfen://link-device#x"});
  EXPECT_TRUE(session.wait_for([&] { return session.windows_titled("Kestrove").size() == 1; }));
  EXPECT_TRUE(session.running(app));
}

TEST(AppProgram, BuildingWithoutADisplayFailsWithTheMessage) {
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  const auto app = session.launch({}, false);
  EXPECT_EQ(session.wait_exit(app), 1);
  EXPECT_TRUE(has(session.read(app.err), "error while building Kestrove: cannot open the display\n"))
      << session.read(app.err);
}

} // namespace
