// The host seeker against our engine: a text that names no known host is added and found once
// online, a known match that is offline keeps the search waiting until polling sees it again,
// and after the time limit nothing more is reported.

#include "computermanager.h"
#include "computerseeker.h"
#include "engine_host.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QReadLocker>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tasks_test;

namespace {

class Seeker : public testing::Test {
protected:
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  void watch(ComputerSeeker& seeker)
  {
    QObject::connect(&seeker, &ComputerSeeker::computerFound, &seeker, [this](NvComputer* c) { m_Found.append(c); });
    QObject::connect(&seeker, &ComputerSeeker::errorTimeout, &seeker, [this] { m_Timeouts++; });
  }

  QString typedAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_Engine.http_port()); }

  static int stateOf(NvComputer* computer)
  {
    QReadLocker locker(&computer->lock);
    return computer->onlineState;
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  StreamingPreferences m_Prefs;
  ComputerManager m_Manager{&m_Prefs};
  ManagerSignals m_Seen{m_Manager};
  QList<NvComputer*> m_Found;
  int m_Timeouts = 0;
};

} // namespace

TEST_F(Seeker, AnUnknownTextIsAddedAndFoundOnceOnline)
{
  ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  ComputerSeeker seeker(&m_Manager, typedAddress());
  watch(seeker);
  seeker.start(30000);
  ASSERT_TRUE(waitUntil([&] { return !m_Found.isEmpty(); })) << m_Engine.output();
  ASSERT_EQ(m_Seen.added.size(), 1);
  EXPECT_TRUE(m_Seen.added[0].success);
  EXPECT_EQ(m_Manager.getComputers(), QList<NvComputer*>{m_Found[0]});
  EXPECT_TRUE(ComputerSeeker::matches(*m_Found[0], typedAddress()));
  EXPECT_EQ(stateOf(m_Found[0]), NvComputer::HostStateOnline);

  // Found once; the timer is stopped, so later changes are not looked at.
  runEventsFor(500);
  EXPECT_EQ(m_Found.size(), 1);
  EXPECT_EQ(m_Timeouts, 0);
}

TEST_F(Seeker, AnOfflineMatchWaitsUntilPollingSeesItOnline)
{
  ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  m_Manager.addNewHostManually(typedAddress());
  ASSERT_TRUE(waitUntil([&] { return !m_Seen.changed.isEmpty(); }));
  NvComputer* computer = m_Seen.changed.last();
  QString name;
  {
    QReadLocker locker(&computer->lock);
    name = computer->name;
    // The seeker wakes a known match; without a MAC address no packet leaves loopback.
    ASSERT_TRUE(computer->macAddress.isEmpty());
  }

  m_Manager.startPolling();
  m_Engine.stop();
  ASSERT_TRUE(waitUntil([&] { return stateOf(computer) == NvComputer::HostStateOffline; }));

  // The name in other letters matches the known host: nothing is added, and the search waits.
  ComputerSeeker seeker(&m_Manager, name.toUpper());
  watch(seeker);
  seeker.start(60000);
  runEventsFor(4000);
  EXPECT_TRUE(m_Found.isEmpty());
  EXPECT_EQ(m_Seen.added.size(), 1);

  ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  ASSERT_TRUE(waitUntil([&] { return !m_Found.isEmpty(); }));
  EXPECT_EQ(m_Found, QList<NvComputer*>{computer});
  EXPECT_EQ(m_Timeouts, 0);
  m_Manager.stopPollingAsync();
}

TEST_F(Seeker, AfterTheTimeLimitAHostComingOnlineIsNotReported)
{
  // Nothing answers yet: the add fails and the time limit passes.
  ComputerSeeker seeker(&m_Manager, typedAddress());
  watch(seeker);
  seeker.start(1500);
  // A first add makes the identity first, so on a loaded machine its failure may come after
  // the time limit: wait for both.
  ASSERT_TRUE(waitUntil([&] { return m_Timeouts == 1 && !m_Seen.added.isEmpty(); }));
  ASSERT_EQ(m_Seen.added.size(), 1);
  EXPECT_FALSE(m_Seen.added[0].success);

  ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  m_Manager.addNewHostManually(typedAddress());
  ASSERT_TRUE(waitUntil([&] { return !m_Seen.changed.isEmpty(); }));
  runEventsFor(500);
  EXPECT_TRUE(m_Found.isEmpty());
  EXPECT_EQ(m_Timeouts, 1);
}
