// The quit and stream launchers in-process under the Qt event loop, against our engine on
// loopback ports. Each case pairs this process's identity with the engine in one host list
// and runs the launchers on a second one loaded from the store, as the command line does.
// What a launcher says is read from its signals.

#include "cliquitstream.h"
#include "clistartstream.h"
#include "computermanager.h"
#include "engine_tasks_fixture.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <protocol/qb_protocol.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QReadLocker>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using namespace tasks_test;

// A launcher's signals in arrival order, as "signal" or "signal:argument". A session handed
// over is taken and freed at once.
struct Said {
  QStringList lines;

  void watch(CliQuitStream::Launcher& launcher)
  {
    QObject::connect(&launcher, &CliQuitStream::Launcher::searchingComputer, [this] { lines << "searchingComputer"; });
    QObject::connect(&launcher, &CliQuitStream::Launcher::quittingApp, [this] { lines << "quittingApp"; });
    QObject::connect(&launcher, &CliQuitStream::Launcher::failed, [this](const QString& t) { lines << "failed:" + t; });
  }

  void watch(CliStartStream::Launcher& launcher)
  {
    QObject::connect(&launcher, &CliStartStream::Launcher::searchingComputer, [this] { lines << "searchingComputer"; });
    QObject::connect(&launcher, &CliStartStream::Launcher::searchingApp, [this] { lines << "searchingApp"; });
    QObject::connect(&launcher, &CliStartStream::Launcher::failed, [this](const QString& t) { lines << "failed:" + t; });
    QObject::connect(&launcher, &CliStartStream::Launcher::appQuitRequired,
                     [this](const QString& name) { lines << "appQuitRequired:" + name; });
    QObject::connect(&launcher, &CliStartStream::Launcher::sessionCreated, [this](const QString& name, Session* s) {
      lines << "sessionCreated:" + name;
      EXPECT_NE(s, nullptr);
      // The page's script engine frees it once it lets go, as it does the app grid's sessions.
      EXPECT_EQ(QQmlEngine::objectOwnership(s), QQmlEngine::JavaScriptOwnership);
      delete s;
    });
  }

  bool ended() const
  {
    return !lines.isEmpty() && (lines.last().startsWith("failed:") || lines.last().startsWith("sessionCreated:"));
  }
};

class Launchers : public testing::Test {
protected:
  void SetUp() override
  {
    clearStore();
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  }

  void TearDown() override
  {
    // A quit task may still run after its outcome was seen.
    QThreadPool::globalInstance()->waitForDone();
    m_Manager.reset();
  }

  QString engineAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_Engine.http_port()); }

  // Adds and pairs the engine in a host list of its own, and has it run the app of that index
  // (none for -1); the store then holds the paired host, as a later command line finds it.
  void pairEngine(int runningApp)
  {
    if (runningApp >= 0) {
      ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
    }
    {
      ComputerManager manager(&m_Prefs);
      ManagerSignals seen(manager);
      manager.addNewHostManually(engineAddress());
      ASSERT_TRUE(waitUntil([&] { return !seen.added.isEmpty() && !seen.changed.isEmpty(); }));
      NvComputer* computer = seen.changed.last();
      Operator engineOperator(m_Engine, "4821");
      manager.pairHost(computer, QStringLiteral("4821"));
      ASSERT_TRUE(waitUntil([&] { return !seen.paired.isEmpty(); }, 60000));
      ASSERT_EQ(seen.paired.last().second, QString());
      manager.startPolling();
      ASSERT_TRUE(waitUntil([&] {
        QReadLocker locker(&computer->lock);
        return computer->pairingState == NvComputer::Paired && computer->appList.size() == 2;
      }));
      if (runningApp >= 0) {
        NvHTTP http(computer);
        const QList<NvApp> apps = http.getAppList();
        ASSERT_EQ(apps.size(), 2);
        m_Apps = apps;
        launchApp(http, apps[runningApp].id);
        ASSERT_TRUE(waitUntil([&] {
          QReadLocker locker(&computer->lock);
          return computer->currentGame == apps[runningApp].id;
        }));
      }
      manager.stopPollingAsync();
    }
    QThreadPool::globalInstance()->waitForDone();
  }

  // The host list the launchers run on, loaded from the store.
  ComputerManager& manager()
  {
    if (!m_Manager) {
      m_Manager = std::make_unique<ComputerManager>(&m_Prefs);
    }
    return *m_Manager;
  }

  // The id of the game the engine reports running, asked anew.
  int engineCurrentGame()
  {
    for (NvComputer* computer : manager().getComputers()) {
      NvHTTP http(computer);
      const QString info = http.getServerInfo(NvHTTP::LogNone, false);
      return NvHTTP::getXmlString(info, QStringLiteral("currentgame")).toInt();
    }
    return -1;
  }

  // Runs the event loop until the launcher ends it; its exit code, or 99 after the time limit.
  static int runLoop(int limitMs)
  {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(limitMs);
    return QCoreApplication::exec();
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  StreamingPreferences m_Prefs;
  std::unique_ptr<ComputerManager> m_Manager;
  QList<NvApp> m_Apps;
};

TEST_F(Launchers, QuitOfARunningAppEndsTheLoopWithZeroOnceTheEngineRunsNone)
{
  ASSERT_NO_FATAL_FAILURE(pairEngine(1));
  CliQuitStream::Launcher launcher(engineAddress());
  Said said;
  said.watch(launcher);
  EXPECT_FALSE(launcher.isExecuted());
  QTimer::singleShot(0, &launcher, [&] { launcher.execute(&manager()); });
  EXPECT_EQ(runLoop(90000), 0) << said.lines.join('\n').toStdString();
  EXPECT_TRUE(launcher.isExecuted());
  EXPECT_EQ(said.lines, QStringList({"searchingComputer", "quittingApp"}));
  EXPECT_EQ(engineCurrentGame(), 0);
}

TEST_F(Launchers, AnotherRunningAppIsNamedAndQuitOnRequestBeforeTheSessionIsMade)
{
  ASSERT_NO_FATAL_FAILURE(pairEngine(1));
  CliStartStream::Launcher launcher(engineAddress(), QStringLiteral("DESKTOP"), &m_Prefs);
  Said said;
  said.watch(launcher);
  launcher.execute(&manager());
  ASSERT_TRUE(waitUntil([&] { return said.lines.contains("appQuitRequired:Sketchpad") || said.ended(); }, 60000));
  EXPECT_EQ(said.lines.mid(0, 3), QStringList({"searchingComputer", "searchingApp", "appQuitRequired:Sketchpad"}));

  // While the user decides, no time limit runs out.
  runEventsFor(11000);
  EXPECT_FALSE(said.ended()) << said.lines.join('\n').toStdString();

  launcher.quitRunningApp();
  ASSERT_TRUE(waitUntil([&] { return said.ended(); }, 60000)) << said.lines.join('\n').toStdString();
  EXPECT_EQ(said.lines.last(), "sessionCreated:Desktop");
  EXPECT_EQ(said.lines.filter("failed:"), QStringList());
  EXPECT_EQ(engineCurrentGame(), 0);
}

TEST_F(Launchers, EachFailureOfTheSearchesGivesItsText)
{
  ASSERT_NO_FATAL_FAILURE(pairEngine(-1));
  const QString silent = QStringLiteral("127.0.0.1:%1").arg(tp_test::silentPort());
  const struct {
    QString host;
    QString app; // empty for the quit launcher
    QStringList said;
  } cases[] = {
      {silent, "", {"searchingComputer", "failed:Failed to connect to " + silent}},
      {silent, "Desktop", {"searchingComputer", "failed:Failed to connect to " + silent}},
      // Whole names, any letter case, nothing trimmed.
      {engineAddress(), "Desktop ", {"searchingComputer", "searchingApp", "failed:Failed to find application Desktop "}},
      {engineAddress(), "Desk", {"searchingComputer", "searchingApp", "failed:Failed to find application Desk"}},
      {engineAddress(), "sKETCHPAD", {"searchingComputer", "searchingApp", "sessionCreated:Sketchpad"}},
  };
  // Side by side on one host list, as their time limits run.
  std::vector<std::unique_ptr<QObject>> launchers;
  std::vector<std::unique_ptr<Said>> said;
  for (const auto& c : cases) {
    said.push_back(std::make_unique<Said>());
    if (c.app.isEmpty()) {
      auto launcher = std::make_unique<CliQuitStream::Launcher>(c.host);
      said.back()->watch(*launcher);
      launcher->execute(&manager());
      launchers.push_back(std::move(launcher));
    } else {
      auto launcher = std::make_unique<CliStartStream::Launcher>(c.host, c.app, &m_Prefs);
      said.back()->watch(*launcher);
      launcher->execute(&manager());
      launchers.push_back(std::move(launcher));
    }
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& s : said) {
          if (!s->ended()) {
            return false;
          }
        }
        return true;
      },
      45000));
  for (size_t i = 0; i < said.size(); i++) {
    EXPECT_EQ(said[i]->lines, std::data(cases)[i].said) << i;
  }
}

TEST_F(Launchers, AnUnpairedHostIsRefusedByBoth)
{
  const QString expected =
      "failed:Computer %1 has not been paired. Please open Farrowick to pair before streaming.";
  CliQuitStream::Launcher quit(engineAddress());
  CliStartStream::Launcher stream(engineAddress(), QStringLiteral("Desktop"), &m_Prefs);
  Said quitSaid;
  Said streamSaid;
  quitSaid.watch(quit);
  streamSaid.watch(stream);
  quit.execute(&manager());
  stream.execute(&manager());
  ASSERT_TRUE(waitUntil([&] { return quitSaid.ended() && streamSaid.ended(); }));
  QString name;
  {
    QReadLocker locker(&manager().getComputers().value(0)->lock);
    name = manager().getComputers().value(0)->name;
  }
  EXPECT_FALSE(name.isEmpty());
  EXPECT_EQ(quitSaid.lines, QStringList({"searchingComputer", expected.arg(name)}));
  EXPECT_EQ(streamSaid.lines, QStringList({"searchingComputer", expected.arg(name)}));
}

} // namespace
