// Discovery with real peers in a network namespace of the test's own: avahi-daemon on one end
// of a veth pair there (reached over a private D-Bus), our engine publishing itself through
// it, avahi-publish for services the test makes up, and the host list started inside the
// namespace. The interface thread moves into the namespace before any other thread starts,
// so every thread of the case, and the engine, is there.

#include "computermanager.h"
#include "engine_host.h"
#include "host_commands.h"
#include "mdns_responder.h"
#include "mdnspendingcomputer.h"
#include "netns_guard.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QPointer>
#include <QReadLocker>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace tasks_test;

namespace {

const char* const k_VethAddress = "10.233.0.1";

// The responder up with the system bus pointed at it, the calling thread in its namespace.
class MdnsLab : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (auto why = host_services::namespaces_unavailable()) {
      GTEST_SKIP() << *why;
    }
    m_Responder = std::make_unique<host_services::mdns_responder_t>(
        m_Dir.path(), host_services::mdns_responder_t::options_t{k_VethAddress});
    ASSERT_FALSE(m_Responder->failure()) << *m_Responder->failure();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Responder->bus_address().c_str(), 1);
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    m_Inside = std::make_unique<host_services::netns_guard_t>(m_Responder->namespace_name());
    ASSERT_TRUE(m_Inside->entered());
  }
  void TearDown() override
  {
    MdnsPendingComputer::setCreationWatch(nullptr);
    MdnsPendingComputer::setResolveWindowMs(2000);
    m_Published.clear();
    m_Inside.reset();
    m_Responder.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // A service of the GameStream type published by avahi-publish until the case ends.
  void publish(const std::string& instance, const std::string& host, int port)
  {
    const std::string log = "publish" + std::to_string(m_Published.size());
    m_Published.push_back(m_Responder->client(
        {"avahi-publish", "-s", "-H", host, instance, "_nvstream._tcp", std::to_string(port)}, log));
    ASSERT_TRUE(m_Published.back()->wait_for_log("Established under name", std::chrono::seconds(20)))
        << m_Published.back()->log();
  }

  tp_test::TempDir m_Dir;
  std::unique_ptr<host_services::mdns_responder_t> m_Responder;
  std::unique_ptr<host_services::netns_guard_t> m_Inside;
  std::vector<std::unique_ptr<host_services::daemon_t>> m_Published;
};

int stateOf(NvComputer* computer)
{
  QReadLocker locker(&computer->lock);
  return computer->onlineState;
}

} // namespace

TEST_F(MdnsLab, OurEngineIsFoundHandedOverWithItsVethAddressAddedAndPolledOnline)
{
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.add_option("bind_address=0.0.0.0");
  engine.add_environment("DBUS_SYSTEM_BUS_ADDRESS=" + m_Responder->bus_address());
  engine.add_environment("AVAHI_COMPAT_NOWARN=1");
  ASSERT_TRUE(engine.start()) << engine.output();
  const std::string announced = m_Responder->browse("_nvstream._tcp");
  ASSERT_NE(announced.find(std::string(";") + k_VethAddress + ";" + std::to_string(engine.http_port()) + ";"),
            std::string::npos)
      << announced << engine.output();
  // A second instance naming the same host is a discovery and a hand-over of its own.
  publish("Second Den", host_services::mdns_responder_t::host_name, engine.http_port());

  clearStore();
  LogCapture log;
  StreamingPreferences prefs;
  prefs.enableMdns = true;
  ComputerManager manager(&prefs);
  ManagerSignals seen(manager);
  manager.startPolling();

  const QString host = QLatin1String(host_services::mdns_responder_t::host_name);
  ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("from mDNS with local address")) == 2; }, 60000))
      << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("Discovered mDNS host: \"%1\"").arg(host)), 2) << log.joined();
  // Handed over at the end of the first window, which gathered the one address.
  EXPECT_EQ(log.count(QStringLiteral("timed out")), 0);
  const NvAddress local(QString::fromLatin1(k_VethAddress), static_cast<unsigned short>(engine.http_port()));
  EXPECT_EQ(log.count(QStringLiteral("Processing new PC \"%1\" from mDNS with local address \"%2\"")
                          .arg(host, local.toString())),
            2)
      << log.joined();

  ASSERT_TRUE(waitUntil(
      [&] {
        const QList<NvComputer*> hosts = manager.getComputers();
        return hosts.size() == 1 && stateOf(hosts[0]) == NvComputer::HostStateOnline;
      },
      60000))
      << log.joined();
  NvComputer* computer = manager.getComputers()[0];
  {
    QReadLocker locker(&computer->lock);
    EXPECT_EQ(computer->localAddress, local);
    EXPECT_EQ(computer->uuid.toStdString().empty(), false);
  }
  // Discovered hosts report no outcome of their own.
  EXPECT_TRUE(seen.added.isEmpty());
  manager.stopPollingAsync();
  QThreadPool::globalInstance()->waitForDone();
  runEventsFor(100);
}

TEST_F(MdnsLab, AHostNameWithoutAddressesIsRetriedTenTimesGivenUpAndDeletedWhenDiscoveryStops)
{
  publish("Attic", "ghost-box.local", 47989);
  MdnsPendingComputer::setResolveWindowMs(50);
  QList<QPointer<MdnsPendingComputer>> records;
  MdnsPendingComputer::setCreationWatch([&](MdnsPendingComputer* record) { records.append(record); });

  clearStore();
  LogCapture log;
  StreamingPreferences prefs;
  prefs.enableMdns = true;
  auto manager = std::make_unique<ComputerManager>(&prefs);
  manager->startPolling();

  ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("after repeated failures")) == 1; }, 60000))
      << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("Discovered mDNS host: \"ghost-box.local\"")), 1) << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("Resolving \"ghost-box.local\" timed out. Retrying...")), 10) << log.joined();
  EXPECT_TRUE(log.contains(QtWarningMsg, "Giving up on resolving \"ghost-box.local\" after repeated failures"));
  // Given up, it stays until discovery stops: no more windows, no hand-over.
  runEventsFor(300);
  EXPECT_EQ(log.count(QStringLiteral("timed out. Retrying...")), 10);
  EXPECT_EQ(log.count(QStringLiteral("Processing new PC")), 0);
  ASSERT_EQ(records.size(), 1);
  EXPECT_FALSE(records[0].isNull());

  // From the event loop, as the pages stop polling: the record's deletion is scheduled there.
  QTimer::singleShot(0, manager.get(), [&] { manager->stopPollingAsync(); });
  EXPECT_TRUE(waitUntil([&] { return records[0].isNull(); }, 10000));
  EXPECT_TRUE(manager->getComputers().isEmpty());

  // A new start learns the service anew; stopped while its first window runs, the record goes
  // and its window never ends.
  MdnsPendingComputer::setResolveWindowMs(1000);
  MdnsPendingComputer::setCreationWatch([&](MdnsPendingComputer* record) {
    records.append(record);
    QTimer::singleShot(0, manager.get(), [&] { manager->stopPollingAsync(); });
  });
  manager->startPolling();
  ASSERT_TRUE(waitUntil([&] { return records.size() == 2 && records[1].isNull(); }, 30000)) << log.joined();
  runEventsFor(1500);
  EXPECT_EQ(log.count(QStringLiteral("Discovered mDNS host: \"ghost-box.local\"")), 2);
  EXPECT_EQ(log.count(QStringLiteral("timed out. Retrying...")), 10);

  // The host list's end takes its records with it at once.
  MdnsPendingComputer::setCreationWatch([&](MdnsPendingComputer* record) { records.append(record); });
  manager->startPolling();
  ASSERT_TRUE(waitUntil([&] { return records.size() == 3; }, 30000)) << log.joined();
  ASSERT_FALSE(records[2].isNull());
  manager.reset();
  EXPECT_TRUE(records[2].isNull());
}

TEST_F(MdnsLab, ADaemonThatGoesAwayIsReportedOnceAndDiscoveryStartsAgainWithoutIt)
{
  publish("Attic", "ghost-box.local", 47989);
  QList<QPointer<MdnsPendingComputer>> records;
  MdnsPendingComputer::setCreationWatch([&](MdnsPendingComputer* record) { records.append(record); });

  clearStore();
  LogCapture log;
  StreamingPreferences prefs;
  prefs.enableMdns = true;
  ComputerManager manager(&prefs);
  manager.startPolling();
  ASSERT_TRUE(waitUntil([&] { return records.size() == 1; }, 30000)) << log.joined();

  m_Responder->stop_daemon();
  ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("the Avahi daemon went away")) == 1; }, 30000))
      << log.joined();
  EXPECT_TRUE(log.contains(QtWarningMsg, "mDNS discovery stopped: the Avahi daemon went away: Daemon connection failed"))
      << log.joined();

  QTimer::singleShot(0, &manager, [&] { manager.stopPollingAsync(); });
  EXPECT_TRUE(waitUntil([&] { return records[0].isNull(); }, 10000));
  // The bus still answers, but nobody owns the daemon's name.
  manager.startPolling();
  EXPECT_TRUE(log.contains(QtWarningMsg, "mDNS discovery unavailable: no connection to the Avahi daemon: Daemon not running"))
      << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("the Avahi daemon went away")), 1);
  QTimer::singleShot(0, &manager, [&] { manager.stopPollingAsync(); });
  runEventsFor(100);
}
