// "farrowick list …" as users type it, through the test driver on a private X display, against
// our engine and the scripted host. This process pairs the driver's settings-store identity
// with each host first, in a portable store of its own that every run starts from a copy of:
// the plain and CSV listings (the CSV read back with Python's csv module), the verbose lines,
// an unpaired host and a silent address, and app lists the host fails to give.

#include "computermanager.h"
#include "engine_host.h"
#include "engine_tasks_fixture.h"
#include "host_peer.h"
#include "legacy_run.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "player_run.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tasks_support.h"

#include "x_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QReadLocker>
#include <QSettings>
#include <QWriteLocker>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tasks_test::ManagerSignals;
using tasks_test::waitUntil;
using tp_test::RunResult;

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x;
  return x;
}

// "farrowick" is found on PATH, as a user starts it, so the help names it so.
using tp_test::putDriverOnPath;

// Names a CSV row would break on: a comma, double quotes, both.
const char* const k_EngineApps = R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Ledger, 2nd"},)"
                                 R"({"name":"Paint \"Deluxe\", Studio"},{"name":"Say \"\"hi\"\""}]})";

// The scripted host's app list answers for the runs that fail.
const struct {
  const char* what;
  const char* reply;
  std::string message;
} k_FailingAppLists[] = {
    {"an error status", R"(<root status_code=\"503\" status_message=\"The host is busy\"/>)", "The host is busy"},
    {"an app without an id",
     R"(<root status_code=\"200\"><App><AppTitle>Lone</AppTitle></App><App><ID>2</ID><AppTitle>Two</AppTitle></App></root>)",
     "Invalid applist XML"},
};

// The hosts, started once for the process, and the store in which the driver's identity is
// paired with each of them.
struct Hosts {
  test::engine_host_t engine{TF_ENGINE_PATH};
  std::vector<std::unique_ptr<tp_backend_test::HostPeer>> peers;
  tp_test::TempDir storeDir;
  std::string store;      // the paired store's text
  QString engineName;     // as the engine names itself
  QList<NvApp> engineApps; // as the engine's reply gives them
  bool ok = false;

  std::string engineAddress() const { return "127.0.0.1:" + std::to_string(engine.http_port()); }
  std::string peerAddress(size_t i) const { return "127.0.0.1:" + std::to_string(peers[i]->httpPort()); }

  Hosts()
  {
    engine.set_apps_json(k_EngineApps);
    if (!engine.start()) {
      ADD_FAILURE() << engine.output();
      return;
    }
    int i = 0;
    for (const auto& c : k_FailingAppLists) {
      peers.push_back(std::make_unique<tp_backend_test::HostPeer>(
          std::string(R"({"pin":"4821","hostname":"Failhost)") + std::to_string(i) + R"(","uniqueid":"0F1E2D3C4B5A6978879)" +
          std::to_string(i) + R"(A5B4C3D2E1F0","replies":[{"path":"/applist","scheme":"https","body":")" + c.reply +
          R"("}]})"));
      if (peers.back()->httpPort() == 0) {
        ADD_FAILURE() << peers.back()->errors();
        return;
      }
      i++;
    }
    ok = pairAll();
  }

  // The identity is made on first use into the store the settings point at, so that store is
  // this one before anything reads the settings.
  bool pairAll()
  {
    const QString dir = QString::fromStdString(storeDir.file("store"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir);
    const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Store,
                                         storeDir.file("store/Tallowfen/Tallowfen Player.ini"));
    {
      StreamingPreferences prefs;
      ComputerManager manager(&prefs);
      ManagerSignals seen(manager);
      NvComputer* computer = add(manager, seen, engineAddress());
      if (computer == nullptr || !pair(manager, seen, computer, true)) {
        return false;
      }
      for (size_t p = 0; p < peers.size(); p++) {
        NvComputer* peer = add(manager, seen, peerAddress(p));
        if (peer == nullptr || !pair(manager, seen, peer, false)) {
          return false;
        }
      }
      {
        QReadLocker locker(&computer->lock);
        engineName = computer->name;
      }
      try {
        NvHTTP http(computer);
        engineApps = http.getAppList();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return false;
      }
      // The list prints the host's own reply, whatever this client hid.
      manager.startPolling();
      if (!waitUntil([&] {
            QReadLocker locker(&computer->lock);
            return computer->appList.size() == engineApps.size();
          })) {
        ADD_FAILURE() << "no app list stored";
        return false;
      }
      manager.stopPollingAsync();
      {
        QWriteLocker locker(&computer->lock);
        for (NvApp& app : computer->appList) {
          app.hidden = true;
          app.directLaunch = true;
        }
      }
      manager.clientSideAttributeUpdated(computer);
    }
    QThreadPool::globalInstance()->waitForDone();
    store = tp_test::readFile(storeDir.file("store/Tallowfen/Tallowfen Player.ini"));
    return store.find("hidden=true") != std::string::npos;
  }

  static NvComputer* add(ComputerManager& manager, ManagerSignals& seen, const std::string& address)
  {
    const qsizetype before = seen.added.size();
    manager.addNewHostManually(QString::fromStdString(address));
    if (!waitUntil([&] { return seen.added.size() > before; }) || !seen.added.last().success) {
      ADD_FAILURE() << "could not add " << address;
      return nullptr;
    }
    for (NvComputer* computer : manager.getComputers()) {
      QReadLocker locker(&computer->lock);
      if (computer->manualAddress.toString().toStdString() == address) {
        return computer;
      }
    }
    ADD_FAILURE() << "no record for " << address;
    return nullptr;
  }

  bool pair(ComputerManager& manager, ManagerSignals& seen, NvComputer* computer, bool onEngine)
  {
    const qsizetype before = seen.paired.size();
    std::unique_ptr<tasks_test::Operator> engineOperator;
    if (onEngine) {
      engineOperator = std::make_unique<tasks_test::Operator>(engine, "4821");
    }
    manager.pairHost(computer, QStringLiteral("4821"));
    if (!waitUntil([&] { return seen.paired.size() > before; }, 60000)) {
      ADD_FAILURE() << "pairing did not end";
      return false;
    }
    if (!seen.paired.last().second.isEmpty()) {
      ADD_FAILURE() << seen.paired.last().second.toStdString();
      return false;
    }
    return true;
  }
};

Hosts& hosts()
{
  static Hosts h;
  return h;
}

// Each run in a portable folder of its own that starts with the given store text.
RunResult runList(const std::vector<std::string>& args, const std::string& store, const std::string& cwd)
{
  const std::string home = cwd + "-home";
  std::filesystem::create_directories(cwd + "/Tallowfen");
  std::filesystem::create_directories(home);
  tp_test::writeFile(cwd + "/portable.dat", "");
  if (!store.empty()) {
    tp_test::writeFile(cwd + "/Tallowfen/Tallowfen Player.ini", store);
  }
  tp_test::RunOptions options;
  options.cwd = cwd;
  options.env = tp_test::userEnv(home, userDisplay().display(), "");
  std::vector<std::string> argv = {"farrowick", "list"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = tp_test::run(argv, options);
  const std::string notice = "Redirecting log output to ";
  if (r.err.rfind(notice, 0) == 0) {
    r.err.erase(0, r.err.find('\n') + 1);
  }
  return r;
}

struct ListRun {
  std::vector<std::string> args;
  std::string store;
};

// The runs side by side: each starts a whole GUI process.
std::vector<RunResult> runAll(const std::vector<ListRun>& runs, const tp_test::TempDir& dir)
{
  std::vector<RunResult> results(runs.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < runs.size(); i++) {
    workers.emplace_back(
        [&, i] { results[i] = runList(runs[i].args, runs[i].store, dir.file("run-" + std::to_string(i))); });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  return results;
}

std::string shown(const std::vector<std::string>& args)
{
  std::string text = "farrowick list";
  for (const auto& a : args) {
    text += " " + a;
  }
  return text;
}

// The rows as Python's csv module reads them.
QJsonArray csvRows(const std::string& text)
{
  tp_test::RunOptions options;
  options.stdinText = text;
  const RunResult r = tp_test::run(
      {"python3", "-c", "import csv, json, sys; print(json.dumps(list(csv.reader(sys.stdin, strict=True))))"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
}

class ListCli : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    putDriverOnPath();
    ASSERT_TRUE(hosts().ok);
  }

  tp_test::TempDir m_Dir;
};

TEST_F(ListCli, PlainAndCsvListTheHostsOwnReplyInItsOrder)
{
  const Hosts& h = hosts();
  const std::string address = h.engineAddress();
  const std::string byName = h.engineName.toUpper().toStdString();
  const std::vector<ListRun> runs = {
      {{address}, h.store},
      {{"--csv", address}, h.store},
      {{byName, "--verbose"}, h.store},
      {{address, "--csv", "--verbose"}, h.store},
  };
  const std::vector<RunResult> results = runAll(runs, m_Dir);
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(results[i].status, 0) << shown(runs[i].args) << "\n" << results[i].err;
    EXPECT_EQ(results[i].err, "") << shown(runs[i].args);
  }

  std::string plain;
  for (const NvApp& app : h.engineApps) {
    plain += app.name.toStdString() + "\n";
  }
  const std::string verbose = "Establishing connection to PC...\nLoading app list...\n";
  EXPECT_EQ(results[0].out, plain);
  EXPECT_EQ(results[2].out, verbose + plain);
  ASSERT_EQ(results[3].out.rfind(verbose, 0), 0u) << results[3].out;
  EXPECT_EQ(results[3].out.substr(verbose.size()), results[1].out);

  // Every name comes back whole, and the hidden and direct-launch columns are the reply's,
  // not this client's.
  const QJsonArray rows = csvRows(results[1].out);
  ASSERT_EQ(rows.size(), h.engineApps.size() + 1) << results[1].out;
  EXPECT_EQ(rows[0].toArray(), QJsonArray({"Name", " ID", " HDR Support", " App Collection Game", " Hidden",
                                           " Direct Launch", " Boxart URL"}));
  for (qsizetype i = 0; i < h.engineApps.size(); i++) {
    const NvApp& app = h.engineApps[i];
    EXPECT_EQ(rows[i + 1].toArray(),
              QJsonArray({app.name, QString::number(app.id), app.hdrSupported ? "true" : "false",
                          app.isAppCollectorGame ? "true" : "false", "false", "false", "qrc:/res/no_app_image.png"}))
        << results[1].out;
  }
  EXPECT_NE(results[1].out.find("\"Paint \"\"Deluxe\"\", Studio\""), std::string::npos) << results[1].out;

  // The covers were fetched before the first run ended: a second run in its folder names the
  // cached files.
  const std::string cwd = m_Dir.file("run-1");
  const RunResult again = runList({"--csv", address}, h.store, cwd);
  ASSERT_EQ(again.status, 0) << again.err;
  const QJsonArray cached = csvRows(again.out);
  ASSERT_EQ(cached.size(), h.engineApps.size() + 1) << again.out;
  for (qsizetype i = 0; i < h.engineApps.size(); i++) {
    const std::string url = cached[i + 1].toArray()[6].toString().toStdString();
    const std::string prefix = "file://" + cwd + "/boxart/";
    const std::string suffix = "/" + std::to_string(h.engineApps[i].id) + ".png";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    ASSERT_GT(url.size(), suffix.size());
    EXPECT_EQ(url.substr(url.size() - suffix.size()), suffix);
    EXPECT_TRUE(std::filesystem::exists(url.substr(7))) << url;
  }
}

TEST_F(ListCli, AnUnpairedHostAndASilentAddressEndWith255AndTheirTexts)
{
  const Hosts& h = hosts();
  const std::string silent = "127.0.0.1:" + std::to_string(tp_test::silentPort());
  // A store of its own: the driver's identity there is one the engine never paired.
  const std::vector<ListRun> runs = {
      {{h.engineAddress()}, ""},
      {{"--verbose", h.engineAddress()}, ""},
      {{silent, "--verbose"}, h.store},
      // A name that nothing answers to.
      {{"--csv", "h", "--verbose"}, h.store},
  };
  const std::vector<RunResult> results = runAll(runs, m_Dir);
  const std::string unpaired = "Computer " + h.engineName.toStdString() +
                               " has not been paired. Please open Farrowick to pair before retrieving games list.\n";
  const struct {
    std::string out;
    std::string err;
  } expected[] = {
      {"", unpaired},
      {"Establishing connection to PC...\n", unpaired},
      {"Establishing connection to PC...\n", "Failed to connect to " + silent + "\n"},
      {"Establishing connection to PC...\n", "Failed to connect to h\n"},
  };
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(results[i].status, 255) << shown(runs[i].args) << "\n" << results[i].err;
    EXPECT_EQ(results[i].out, expected[i].out) << shown(runs[i].args);
    EXPECT_EQ(results[i].err, expected[i].err) << shown(runs[i].args);
  }
}

TEST_F(ListCli, AnAppListTheHostFailsToGiveEndsWithItsMessageAndStatusOne)
{
  const Hosts& h = hosts();
  std::vector<ListRun> runs;
  for (size_t i = 0; i < h.peers.size(); i++) {
    runs.push_back({{h.peerAddress(i), "--csv", "--verbose"}, h.store});
  }
  const std::vector<RunResult> results = runAll(runs, m_Dir);
  for (size_t i = 0; i < runs.size(); i++) {
    SCOPED_TRACE(k_FailingAppLists[i].what);
    EXPECT_EQ(results[i].status, 1) << results[i].err;
    EXPECT_EQ(results[i].out, "Establishing connection to PC...\nLoading app list...\n");
    EXPECT_EQ(results[i].err, k_FailingAppLists[i].message + "\n");
  }
}

} // namespace
