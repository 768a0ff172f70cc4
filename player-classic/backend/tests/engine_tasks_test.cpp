// The add task against our engine on loopback ports: a typed address adds the engine as an
// unpaired host, and two racing adds of it end as one record.

#include "engine_tasks_fixture.h"

using namespace tasks_test;

TEST_F(EngineTasks, ATypedAddressAddsTheEngineAsAnUnpairedHost)
{
  NvComputer* computer = addEngine();
  ASSERT_NE(computer, nullptr);
  {
    QReadLocker locker(&computer->lock);
    EXPECT_EQ(computer->manualAddress, NvAddress(QStringLiteral("127.0.0.1"), m_Engine.http_port()));
    EXPECT_EQ(computer->onlineState, NvComputer::HostStateOnline);
    EXPECT_EQ(computer->pairingState, NvComputer::NotPaired);
    EXPECT_FALSE(computer->uuid.isEmpty());
    EXPECT_TRUE(computer->serverCert.isNull());
  }
  EXPECT_EQ(m_Manager.getComputers(), QList<NvComputer*>{computer});

  // Typed again, the known host is updated in place; a state change only when something
  // changed, here its manual address.
  const qsizetype changes = m_Seen.changed.size();
  m_Manager.addNewHostManually(typedAddress());
  ASSERT_TRUE(waitUntil([&] { return m_Seen.added.size() == 2; }));
  QThreadPool::globalInstance()->waitForDone();
  runEventsFor(200);
  EXPECT_TRUE(m_Seen.added.last().success);
  EXPECT_EQ(m_Seen.changed.size(), changes);

  const QString byName = QStringLiteral("localhost:%1").arg(m_Engine.http_port());
  m_Manager.addNewHostManually(byName);
  ASSERT_TRUE(waitUntil([&] { return m_Seen.added.size() == 3 && m_Seen.changed.size() > changes; }));
  EXPECT_TRUE(m_Seen.added.last().success);
  EXPECT_EQ(m_Seen.changed.last(), computer);
  EXPECT_EQ(m_Manager.getComputers(), QList<NvComputer*>{computer});
  QReadLocker locker(&computer->lock);
  EXPECT_EQ(computer->manualAddress, NvAddress(QStringLiteral("localhost"), m_Engine.http_port()));
}

TEST_F(EngineTasks, TwoRacingAddsOfTheEngineEndAsOneRecord)
{
  m_Manager.addNewHostManually(typedAddress());
  m_Manager.addNewHostManually(QStringLiteral("localhost:%1").arg(m_Engine.http_port()));
  ASSERT_TRUE(waitUntil([&] { return m_Seen.added.size() == 2; }));
  QThreadPool::globalInstance()->waitForDone();
  runEventsFor(200);
  EXPECT_TRUE(m_Seen.added[0].success);
  EXPECT_TRUE(m_Seen.added[1].success);
  const QList<NvComputer*> computers = m_Manager.getComputers();
  ASSERT_EQ(computers.size(), 1);
  for (NvComputer* changed : m_Seen.changed) {
    EXPECT_EQ(changed, computers[0]);
  }
}


TEST_F(EngineTasks, AQuitWithNothingRunningSendsNothingAndCompletesOnTheNextChange)
{
  LogCapture log;
  NvComputer* computer = addEngine();
  ASSERT_NE(computer, nullptr);

  m_Manager.quitRunningApp(computer);
  QThreadPool::globalInstance()->waitForDone();
  runEventsFor(200);
  EXPECT_TRUE(m_Seen.quit.isEmpty());
  {
    QReadLocker locker(&computer->lock);
    EXPECT_TRUE(computer->quitPending);
  }
  // The add's requests are in the log; no cancel request followed them.
  EXPECT_EQ(log.count(QStringLiteral("Executing request:")), 1) << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("/cancel")), 0);

  m_Manager.renameHost(computer, QStringLiteral("Sofa"));
  ASSERT_EQ(m_Seen.quit.size(), 1);
  EXPECT_FALSE(m_Seen.quit[0].isValid());
  m_Manager.renameHost(computer, QStringLiteral("Den"));
  EXPECT_EQ(m_Seen.quit.size(), 1);
}
