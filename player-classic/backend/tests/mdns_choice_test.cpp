// Discovery without a responder: the addresses a found host's name resolves to, handed in
// through the resolver's address source, and what the host list makes of them (the IPv6
// filter's lines, the local address and IPv6 address given to the add path, seen at the add
// task's request seam with no network); and the host list with the daemon out of reach, whose
// one warning per start of discovery also shows when discovery starts and stops.

#include "computermanager.h"
#include "host_peer.h"
#include "mdnsbrowser.h"
#include "mdnspendingcomputer.h"
#include "mdnsresolver.h"
#include "mdnsserver.h"
#include "nvhttp.h"
#include "pendingaddtask.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QPointer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tasks_test;

namespace {

const char* const k_NoDaemonWarning = "mDNS discovery unavailable: no connection to the Avahi daemon";

// The system bus at a socket that does not exist, for the test's life.
class NoDaemon {
public:
  NoDaemon()
  {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    m_Old = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_Dir.file("no_bus")).c_str(), 1);
  }
  ~NoDaemon()
  {
    if (m_Old) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Old->c_str(), 1);
    }
    else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  NoDaemon(const NoDaemon&) = delete;
  NoDaemon& operator=(const NoDaemon&) = delete;

private:
  tp_test::TempDir m_Dir;
  std::optional<std::string> m_Old;
};

// Every add request refused at once, so no address chosen is ever contacted.
class RefusedAdds {
public:
  RefusedAdds()
  {
    PendingAddTask::setServerInfoRequest([](NvHTTP&) -> QString {
      throw QtNetworkReplyException(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"));
    });
  }
  ~RefusedAdds() { PendingAddTask::setServerInfoRequest(nullptr); }
  RefusedAdds(const RefusedAdds&) = delete;
  RefusedAdds& operator=(const RefusedAdds&) = delete;
};

std::vector<std::string> linesWith(const LogCapture& log, const std::string& text)
{
  std::vector<std::string> found;
  for (const auto& [type, line] : log.lines()) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

} // namespace

TEST(MdnsAddressChoice, TheFilterLogsEachSkippedAddressAndTheAddPathGetsOneLocalAndOneGlobalAddress)
{
  NoDaemon noDaemon;
  RefusedAdds refused;
  MdnsPendingComputer::setResolveWindowMs(100);
  constexpr quint16 port = 47999;

  const struct {
    const char* what;
    QStringList resolved;
    std::vector<std::string> filterLines;
    const char* local; // empty: nothing added
    const char* ipv6;  // empty: none
  } cases[] = {
      {"IPv4 first of its kind, documentation range outside Teredo",
       {"fe80::1", "192.168.1.20", "10.0.0.5", "2001:db8::5"},
       {},
       "192.168.1.20",
       "2001:db8::5"},
      {"Teredo and ULA skipped; the ULA is the local address",
       {"2001:0:4136:e378::1", "fd12::7"},
       {"Ignoring Teredo address: \"2001:0:4136:e378::1\"", "Ignoring ULA: \"fd12::7\""},
       "fd12::7",
       ""},
      {"6to4 skipped; a global address alone adds nothing",
       {"2002:c000:204::1", "2600::1"},
       {"Ignoring 6to4 address: \"2002:c000:204::1\""},
       "",
       "2600::1"},
      {"site-local is a local address, never the IPv6 address",
       {"fec0::9", "fe80::2"},
       {"Ignoring site-local address: \"fec0::9\""},
       "fec0::9",
       ""},
      {"link-local first in order is the local address", {"fe80::3", "fec0::4"}, {"Ignoring site-local address: \"fec0::4\""}, "fe80::3", ""},
      {"the first global address ends the filter", {"2600::1", "fd00::1", "2002::1"}, {}, "fd00::1", "2600::1"},
      {"an address learned twice counts once", {"10.0.0.5", "10.0.0.5", "192.168.1.20"}, {}, "10.0.0.5", ""},
      {"IPv4 wins over an earlier ULA", {"fd00::1", "10.0.0.5"}, {"Ignoring ULA: \"fd00::1\""}, "10.0.0.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearStore();
    LogCapture log;
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    QList<QByteArray> asked;
    MdnsResolver::setAddressSource([&](const QByteArray& name) {
      asked.append(name);
      QList<QHostAddress> addresses;
      for (const QString& text : c.resolved) {
        addresses.append(QHostAddress(text));
      }
      return addresses;
    });

    QSharedPointer<MdnsServer> server(new MdnsServer());
    QPointer<MdnsPendingComputer> pending =
        new MdnsPendingComputer(server, MdnsService("Den", "_nvstream._tcp", "den-box.local", port));
    QObject::connect(pending, &MdnsPendingComputer::resolvedHost, &manager,
                     &ComputerManager::handleMdnsServiceResolved);
    // Handed over once, and the record deleted.
    ASSERT_TRUE(waitUntil([&] { return pending.isNull(); }, 10000)) << log.joined();
    QThreadPool::globalInstance()->waitForDone();
    runEventsFor(50);
    MdnsResolver::setAddressSource(nullptr);

    EXPECT_EQ(asked, QList<QByteArray>{"den-box.local"});
    EXPECT_EQ(linesWith(log, "Ignoring"), c.filterLines) << log.joined();
    std::vector<std::string> expectedAdds;
    if (*c.local != '\0') {
      const std::string local = NvAddress(QHostAddress(QLatin1String(c.local)), port).toString().toStdString();
      const std::string v6 =
          *c.ipv6 != '\0' ? NvAddress(QHostAddress(QLatin1String(c.ipv6)), port).toString().toStdString() : "";
      expectedAdds.push_back("Processing new PC \"den-box.local\" from mDNS with local address \"" + local + "\"" +
                             (v6.empty() ? "" : " and IPv6 address \"" + v6 + "\""));
    }
    EXPECT_EQ(linesWith(log, "Processing new PC"), expectedAdds) << log.joined();
    EXPECT_EQ(log.count(QStringLiteral("timed out")), 0);
  }
  MdnsPendingComputer::setResolveWindowMs(2000);
}

TEST(MdnsNoDaemon, OneWarningPerStartOfDiscoveryNothingFoundAndHostsAreStillAdded)
{
  NoDaemon noDaemon;
  LogCapture log;
  tp_backend_test::HostPeer host(R"({"bind":"127.0.0.1"})");
  ASSERT_NE(host.httpPort(), 0) << host.errors();
  StreamingPreferences prefs;
  prefs.enableMdns = true;
  ComputerManager manager(&prefs);
  ManagerSignals seen(manager);
  auto servers = [&] { return log.count(QLatin1String(k_NoDaemonWarning)); };

  // Counted: only the first start and the last matching stop turn discovery on and off.
  manager.startPolling();
  EXPECT_EQ(servers(), 1) << log.joined();
  EXPECT_TRUE(log.contains(QtWarningMsg, std::string(k_NoDaemonWarning) + ": Daemon not running")) << log.joined();
  manager.startPolling();
  manager.stopPollingAsync();
  manager.startPolling();
  EXPECT_EQ(servers(), 1);

  manager.addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(host.httpPort()));
  ASSERT_TRUE(waitUntil([&] { return seen.added.size() == 1; })) << host.errors() << log.joined();
  EXPECT_TRUE(seen.added[0].success);
  EXPECT_EQ(manager.getComputers().size(), 1);
  EXPECT_EQ(log.count(QStringLiteral("Discovered mDNS host:")), 0);

  manager.stopPollingAsync();
  manager.stopPollingAsync();
  manager.startPolling();
  EXPECT_EQ(servers(), 2);
  manager.stopPollingAsync();
  runEventsFor(50);
}

TEST(MdnsNoDaemon, TurnedOffDiscoveryMakesNoServerForTheWholePollingPeriod)
{
  NoDaemon noDaemon;
  LogCapture log;
  StreamingPreferences prefs;
  prefs.enableMdns = false;
  ComputerManager manager(&prefs);

  manager.startPolling();
  EXPECT_TRUE(log.contains(QtWarningMsg, "mDNS is disabled by user preference")) << log.joined();
  // Turned on meanwhile: read only when polling starts from nothing.
  prefs.enableMdns = true;
  manager.startPolling();
  manager.stopPollingAsync();
  EXPECT_EQ(log.count(QLatin1String(k_NoDaemonWarning)), 0) << log.joined();
  EXPECT_EQ(log.count(QStringLiteral("mDNS is disabled by user preference")), 1);

  manager.stopPollingAsync();
  manager.startPolling();
  EXPECT_EQ(log.count(QLatin1String(k_NoDaemonWarning)), 1) << log.joined();
  manager.stopPollingAsync();
}
