// Pairing and quitting against our engine: a PIN the operator enters on the engine pairs the
// player (a mistyped one does not), and an app launched under the same identity is quit.

#include "engine_tasks_fixture.h"
#include "nvhttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <memory>

#include <protocol/qb_protocol.h>

using namespace tasks_test;

TEST_F(EngineTasks, AFreshPinPairsTheEngineAndAMistypedOneLeavesNoCertificate)
{
  NvComputer* computer = addEngine();
  ASSERT_NE(computer, nullptr);

  // A PIN the operator mistypes leaves the record unpinned.
  EXPECT_EQ(pair(computer, QStringLiteral("4821"), "4822"), "The PIN from the PC didn't match. Please try again.");
  EXPECT_TRUE(pinnedOf(computer).isNull());

  const QString pin = m_Manager.generatePinString();
  EXPECT_EQ(pair(computer, pin, pin.toStdString()), "");
  EXPECT_EQ(pinnedOf(computer), m_EngineCert);

  // Polling reads the pair state anew.
  m_Manager.startPolling();
  EXPECT_TRUE(waitUntil([&] {
    QReadLocker locker(&computer->lock);
    return computer->pairingState == NvComputer::Paired;
  }));
  m_Manager.stopPollingAsync();
}

TEST_F(EngineTasks, AnAppLaunchedUnderTheSameIdentityIsQuitOncePollingSeesNoGame)
{
  ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
  NvComputer* computer = addEngine();
  ASSERT_NE(computer, nullptr);
  const QString pin = m_Manager.generatePinString();
  ASSERT_EQ(pair(computer, pin, pin.toStdString()), "");

  m_Manager.startPolling();
  ASSERT_TRUE(waitUntil([&] {
    QReadLocker locker(&computer->lock);
    return computer->pairingState == NvComputer::Paired && !computer->appList.isEmpty();
  }));

  NvHTTP http(computer);
  const QList<NvApp> apps = http.getAppList();
  ASSERT_EQ(apps.size(), 2);
  launchApp(http, apps[1].id);
  ASSERT_TRUE(waitUntil([&] {
    QReadLocker locker(&computer->lock);
    return computer->currentGame == apps[1].id;
  }));

  const qsizetype before = m_Seen.quit.size();
  m_Manager.quitRunningApp(computer);
  ASSERT_TRUE(waitUntil([&] { return m_Seen.quit.size() > before; }));
  EXPECT_FALSE(m_Seen.quit.last().isValid()) << m_Seen.quit.last().toString().toStdString();
  {
    QReadLocker locker(&computer->lock);
    EXPECT_EQ(computer->currentGame, 0);
    EXPECT_FALSE(computer->quitPending);
  }
  // Once: later polls raise no second completion.
  runEventsFor(4000);
  EXPECT_EQ(m_Seen.quit.size(), before + 1);
  m_Manager.stopPollingAsync();
}

// A host list of its own ends while its pairing waits for a PIN nobody enters and a deletion
// of that host waits for the pairing: the wait for the PIN ends, the pairing says so, and the
// list, the deletion and the pairing all end, with the record freed.
TEST_F(EngineTasks, TheHostListEndsWhileItsPairingWaitsForThePin)
{
  auto manager = std::make_unique<ComputerManager>(&m_Prefs);
  ManagerSignals seen{*manager};
  manager->addNewHostManually(typedAddress());
  ASSERT_TRUE(waitUntil([&] { return !seen.added.isEmpty() && !seen.changed.isEmpty(); }));
  NvComputer* computer = seen.changed.last();
  manager->pairHost(computer, QStringLiteral("1357"));
  ASSERT_TRUE(waitUntil(
      [&] {
        return !QJsonDocument::fromJson(QByteArray::fromStdString(localApi(m_Engine, "/api/pin")))
                    .object()
                    .value(QStringLiteral("pairings"))
                    .toArray()
                    .isEmpty();
      },
      60000))
      << m_Engine.output();
  LogCapture log;
  manager->deleteHost(computer);
  manager.reset();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(log.count(QStringLiteral("still")), 0) << log.joined();

  // A later pairing waits for its PIN again.
  NvComputer* again = addEngine();
  ASSERT_NE(again, nullptr);
  const QString pin = m_Manager.generatePinString();
  EXPECT_EQ(pair(again, pin, pin.toStdString()), "");
}
