#include "legacy_pairing.h"

#include "computermanager.h"
#include "engine_tasks_fixture.h"
#include "kept_identity.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tasks_support.h"

#include <QReadLocker>
#include <QSettings>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <exception>

namespace tp_test {

bool pairStoreWithEngine(const test::engine_host_t& engine, const std::string& dir, PairedStore& paired)
{
  const QString store = QString::fromStdString(dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store);
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, store);
  const KeptIdentity identity(KeptIdentity::Place::Store, dir + "/Tallowfen/Tallowfen Player.ini");
  {
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    tasks_test::ManagerSignals seen(manager);
    manager.addNewHostManually(QString::fromStdString("127.0.0.1:" + std::to_string(engine.http_port())));
    if (!tasks_test::waitUntil([&] { return !seen.added.isEmpty() && !seen.changed.isEmpty(); }) ||
        !seen.added.last().success) {
      ADD_FAILURE() << "could not add the engine";
      return false;
    }
    NvComputer* computer = seen.changed.last();
    tasks_test::Operator engineOperator(engine, "4821");
    manager.pairHost(computer, QStringLiteral("4821"));
    if (!tasks_test::waitUntil([&] { return !seen.paired.isEmpty(); }, 60000) ||
        !seen.paired.last().second.isEmpty()) {
      ADD_FAILURE() << "pairing failed";
      return false;
    }
    {
      QReadLocker locker(&computer->lock);
      paired.hostName = computer->name;
      paired.serverCert = computer->serverCert;
    }
    try {
      paired.apps = NvHTTP(computer).getAppList();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  }
  QThreadPool::globalInstance()->waitForDone();
  paired.text = readFile(dir + "/Tallowfen/Tallowfen Player.ini");
  if (paired.text.find("srvcert") == std::string::npos) {
    ADD_FAILURE() << "no certificate in the store: " << paired.text;
    return false;
  }
  return true;
}

void PairedEngineTest::TearDown()
{
  QThreadPool::globalInstance()->waitForDone();
}

void PairedEngineTest::pairStore()
{
  PairedStore paired;
  ASSERT_TRUE(pairStoreWithEngine(m_Engine, m_Dir.file("store"), paired));
  ASSERT_EQ(paired.apps.size(), 2);
  m_HostName = paired.hostName.toStdString();
  m_AppsOnHost = paired.apps;
  m_Store = paired.text;
}

int PairedEngineTest::engineCurrentGame()
{
  StreamingPreferences prefs;
  ComputerManager manager(&prefs);
  manager.startPolling();
  NvComputer* online = nullptr;
  tasks_test::waitUntil([&] {
    for (NvComputer* computer : manager.getComputers()) {
      QReadLocker locker(&computer->lock);
      if (computer->onlineState == NvComputer::HostStateOnline && computer->appList.size() == 2) {
        online = computer;
        return true;
      }
    }
    return false;
  });
  int game = -1;
  if (online != nullptr) {
    NvHTTP http(online);
    game = NvHTTP::getXmlString(http.getServerInfo(NvHTTP::LogNone, false), QStringLiteral("currentgame")).toInt();
  }
  manager.stopPollingAsync();
  QThreadPool::globalInstance()->waitForDone();
  return game;
}

int PairedEngineTest::appId(const std::string& name) const
{
  for (const NvApp& app : m_AppsOnHost) {
    if (app.name.toStdString() == name) {
      return app.id;
    }
  }
  return -1;
}

} // namespace tp_test
