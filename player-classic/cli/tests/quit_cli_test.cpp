// "farrowick quit <host>" as users type it, through the test driver on a private X display,
// against our engine. This process pairs the driver's settings-store identity with the engine
// first, in a store that each run starts from a copy of, and launches the engine's app as that
// identity: the quit of that app ends the program with 0 and leaves the engine running none; an
// unpaired host, a silent address and a quit the engine refuses end in their error dialogs,
// which close the program with 0; Escape asks before quitting, and a terminate request ends the
// program with 0 as well. The page's texts come from the driver's window report, keys from
// xdotool.

#include "computermanager.h"
#include "engine_host.h"
#include "engine_tasks_fixture.h"
#include "legacy_pairing.h"
#include "legacy_run.h"
#include "nvaddress.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "player_run.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tasks_support.h"

#include "x_session.h"

#include <protocol/qb_protocol.h>

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x;
  return x;
}

using tp_test::eventually;
using tp_test::putDriverOnPath;
using tp_test::regexEscaped;
using tp_test::silentPort;

// What the paired identity may do on the engine: everything, or join a running app without
// starting or quitting one.
constexpr std::uint32_t k_AllRights = 0x3FF;
constexpr std::uint32_t k_JoinOnly = 0x01E;

// The engine, started once for the process, and the store in which the driver's identity is
// paired with it.
struct Host {
  test::engine_host_t engine{TF_ENGINE_PATH};
  tp_test::TempDir storeDir;
  std::string store; // the paired store's text
  QString name;      // as the engine names itself
  QList<NvApp> apps;
  QSslCertificate serverCert; // as pairing pinned it
  std::string clientUuid; // the identity's record on the engine
  bool ok = false;

  std::string address() const { return "127.0.0.1:" + std::to_string(engine.http_port()); }

  Host()
  {
    engine.set_apps_json(tasks_test::k_Apps);
    // Launching needs the desktop app's presence.
    if (!engine.start() || !engine.hold_lease()) {
      ADD_FAILURE() << engine.output();
      return;
    }
    ok = pair();
  }

  bool pair()
  {
    tp_test::PairedStore paired;
    if (!tp_test::pairStoreWithEngine(engine, storeDir.file("store"), paired)) {
      return false;
    }
    store = paired.text;
    name = paired.hostName;
    apps = paired.apps;
    serverCert = paired.serverCert;
    clientUuid =
        tp_test::jq(tasks_test::localApi(engine, "/api/clients/list"), ".named_certs[] | select(.name == \"Sofa Player\") | .uuid");
    return !name.isEmpty() && apps.size() == 2 && !clientUuid.empty() && store.find("srvcert") != std::string::npos;
  }

  // A client of the engine as the paired identity, made anew for each request.
  NvHTTP http() const
  {
    return NvHTTP(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(engine.http_port())),
                  static_cast<unsigned short>(engine.https_port()), serverCert, true);
  }

  // The id of the game the engine reports running, asked anew; -1 when it cannot tell.
  int currentGame() const
  {
    try {
      const QString info = http().getServerInfo(NvHTTP::LogNone, false);
      return NvHTTP::getXmlString(info, QStringLiteral("currentgame")).toInt();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return -1;
    }
  }

  // Starts the app as the paired identity, as the classic player's own launch does.
  bool launch(const NvApp& app) const
  {
    try {
      NvHTTP host = http();
      tasks_test::launchApp(host, app.id);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
    return eventually([&] { return currentGame() == app.id; }, 30s);
  }

  bool setRights(std::uint32_t rights) const
  {
    const std::string answer = tasks_test::localApi(
        engine, "/api/clients/update", R"({"uuid":")" + clientUuid + R"(","permissions":)" + std::to_string(rights) + "}");
    return tp_test::jq(answer, ".status") == "true";
  }
};

Host& host()
{
  static Host h;
  return h;
}

// One quit run of the driver in a portable folder of its own that starts with the given store
// text ("" for none: an identity the engine never paired).
class QuitRun : public tp_test::LegacyRun {
public:
  QuitRun(const std::string& cwd, const std::string& address, const std::string& store)
      : QuitRun(cwd, std::vector<std::string>{address}, store)
  {
  }
  QuitRun(const std::string& cwd, const std::vector<std::string>& args, const std::string& store)
      : LegacyRun(userDisplay(), cwd, {.argv = tp_test::legacyCommand("quit", args), .store = store})
  {
    start();
  }

  // Whether the window shows a text matching the pattern, waiting for it.
  bool shows(const std::string& pattern, std::chrono::milliseconds limit = 60s) const
  {
    return eventually([&] { return matchingText(pattern).has_value(); }, limit);
  }

  // The exit status, waiting for it; while the program runs, each report is handed to watch.
  int status(const std::function<void(const std::string&)>& watch = {})
  {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (running()) {
      int raw = 0;
      const pid_t ended = waitpid(pid(), &raw, WNOHANG);
      if (ended == pid()) {
        this->ended(WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw));
      } else if (std::chrono::steady_clock::now() > deadline) {
        this->ended(tp_test::waitFor(pid(), 0));
      } else {
        if (watch) {
          watch(report());
        }
        std::this_thread::sleep_for(50ms);
      }
    }
    return *endedWith();
  }
};

class QuitCli : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    putDriverOnPath();
  }

  std::string folder(const std::string& name) const { return m_Dir.file(name); }

  tp_test::TempDir m_Dir;
};

TEST_F(QuitCli, TheAppThisClientStartedIsQuitAndTheProgramEndsWithZeroWithoutADialog)
{
  Host& h = host();
  ASSERT_TRUE(h.ok);
  const NvApp& app = h.apps[1];
  ASSERT_TRUE(h.launch(app)) << h.engine.output();

  QuitRun run(folder("running"), h.address(), h.store);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.shows("Quitting app\\.\\.\\.")) << run.diagnostics();
  // The tool bar stays hidden on this page.
  EXPECT_EQ(run.report().find("button settings.svg"), std::string::npos) << run.report();
  bool dialog = false;
  EXPECT_EQ(run.status([&](const std::string& report) {
    dialog = dialog || report.find("\ntext message ") != std::string::npos;
  }),
            0)
      << run.diagnostics();
  EXPECT_FALSE(dialog) << run.diagnostics();
  EXPECT_EQ(run.printed(), "");
  EXPECT_EQ(h.currentGame(), 0) << h.engine.output();
}

TEST_F(QuitCli, AnUnpairedHostAndASilentAddressEndInTheirDialogsWhichEndTheProgramWithZero)
{
  Host& h = host();
  ASSERT_TRUE(h.ok);
  const int port = silentPort();
  ASSERT_GT(port, 0);
  const std::string silent = "127.0.0.1:" + std::to_string(port);
  const struct {
    const char* what;
    std::string address;
    std::string store;
    std::string message;
  } cases[] = {
      // A store of its own: the driver's identity there is one the engine never paired.
      {"unpaired", h.address(), "",
       "Computer " + h.name.toStdString() + " has not been paired. Please open Farrowick to pair before streaming."},
      // After the ten-second search; the address as typed.
      {"silent", silent, h.store, "Failed to connect to " + silent},
  };
  // One window at a time comes up, so that neither takes the focus from the other's key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuitRun run(folder(c.what), c.address, c.store);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows("Establishing connection to PC\\.\\.\\.")) << run.diagnostics();
    ASSERT_TRUE(run.shows(regexEscaped(c.message))) << run.diagnostics();
    // The spinner keeps running behind the dialog, and the label keeps its text.
    EXPECT_TRUE(run.shows("Establishing connection to PC\\.\\.\\.", 1s)) << run.report();
    // OK, the dialog's only button, has the focus.
    ASSERT_TRUE(run.press("Return"));
    EXPECT_EQ(run.status(), 0) << run.diagnostics();
    EXPECT_EQ(run.printed(), "");
  }
}

TEST_F(QuitCli, AQuitTheEngineRefusesShowsItsReasonAndTheAppRunsOn)
{
  Host& h = host();
  ASSERT_TRUE(h.ok);
  const NvApp& app = h.apps[0];
  ASSERT_TRUE(h.launch(app)) << h.engine.output();
  // This client may join the app but no longer quit it.
  ASSERT_TRUE(h.setRights(k_JoinOnly));
  struct Restore {
    const Host& h;
    ~Restore()
    {
      h.setRights(k_AllRights);
    }
  } restore{h};

  QuitRun run(folder("refused"), h.address(), h.store);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.shows(
      regexEscaped("Quitting app failed, reason: This client is not allowed to quit applications (Error 403)")))
      << run.diagnostics();
  EXPECT_TRUE(run.shows("Quitting app\\.\\.\\.", 1s)) << run.report();
  ASSERT_TRUE(run.press("Return"));
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
  EXPECT_EQ(run.printed(), "");
  EXPECT_EQ(h.currentGame(), app.id);

  // With its rights back, the same client quits the app.
  ASSERT_TRUE(h.setRights(k_AllRights));
  QuitRun again(folder("allowed"), h.address(), h.store);
  ASSERT_TRUE(again.started());
  EXPECT_EQ(again.status(), 0) << again.diagnostics();
  EXPECT_EQ(h.currentGame(), 0);
}

TEST_F(QuitCli, EscapeAsksBeforeQuittingAndYesOrATerminateRequestEndsTheProgramWithZero)
{
  // The search of a silent address keeps the page up without a dialog of its own.
  const int port = silentPort();
  ASSERT_GT(port, 0);
  const std::string silent = "127.0.0.1:" + std::to_string(port);
  {
    QuitRun run(folder("escape"), silent, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows("Establishing connection to PC\\.\\.\\.")) << run.diagnostics();
    ASSERT_TRUE(run.press("Escape"));
    ASSERT_TRUE(run.shows("Are you sure you want to quit\\?")) << run.diagnostics();
    // The question gives its last button, the one on the right, the focus once it is open;
    // Yes may lie on either side of No.
    const auto buttonAt = [&](const std::string& label) {
      std::smatch found;
      const std::string report = run.report();
      const std::regex button("(^|\n)text label x=(-?[0-9]+) w=[0-9]+ : " + label + "(\n|$)");
      return std::regex_search(report, found, button) ? std::stoi(found[2].str()) : -1;
    };
    const auto focusedOn = [&](const std::string& label) {
      const std::string focus = run.line("focus ");
      const std::string tail = " outside-stack : " + label;
      return focus.size() >= tail.size() && focus.compare(focus.size() - tail.size(), tail.size(), tail) == 0;
    };
    int yes = -1;
    int no = -1;
    ASSERT_TRUE(eventually([&] { return (yes = buttonAt("Yes")) >= 0 && (no = buttonAt("No")) >= 0; }))
        << run.report();
    const std::string last = yes > no ? "Yes" : "No";
    ASSERT_TRUE(eventually([&] { return focusedOn(last); })) << run.report();
    if (last != "Yes") {
      ASSERT_TRUE(run.press("Left"));
      ASSERT_TRUE(eventually([&] { return focusedOn("Yes"); })) << run.report();
    }
    ASSERT_TRUE(run.press("Return"));
    EXPECT_EQ(run.status(), 0) << run.diagnostics();
    EXPECT_EQ(run.printed(), "");
  }

  // Arguments after the host change nothing, and a terminate request during the search ends
  // the program as quietly.
  QuitRun run(folder("terminated"), {silent, "x", "y"}, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.shows("Establishing connection to PC\\.\\.\\.")) << run.diagnostics();
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
  EXPECT_EQ(run.printed(), "");
}

} // namespace
