// Adding a host inside network namespaces of the test's own, joined by a veth pair: the player's
// side (10.78.0.1) and the far side (10.78.0.2) with a GameStream host, coturn as the STUN
// server and a connection-test peer on the GameStream ports. The interface thread moves into
// the player's namespace before any other thread starts, so every thread of the case is there;
// nothing it sends can reach the machine's own network.

#include "computermanager.h"
#include "host_peer.h"
#include "netns_lab.h"
#include "nvcomputer.h"
#include "outsideendpoints.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tasks_support.h"

#include <protocol/qb_protocol.h>

#include <QReadLocker>
#include <QSettings>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace tasks_test;

namespace {

const char* const k_PlayerIp = "10.78.0.1";
const char* const k_FarIp = "10.78.0.2";

// The two namespaces, and the far side's programs, stopped by their ids at the end.
class AddLab {
public:
  AddLab() : m_Pair("tk", k_PlayerIp, k_FarIp), m_TestPeer(m_Pair.far(), m_Dir.file("ctest")) {}
  ~AddLab()
  {
    if (m_Turn > 0) {
      kill(m_Turn, SIGTERM);
      tp_test::waitFor(m_Turn, 10000);
    }
    m_Hosts.clear();
  }
  AddLab(const AddLab&) = delete;
  AddLab& operator=(const AddLab&) = delete;

  bool ok() const { return m_Pair.ok(); }
  const std::string& player() const { return m_Pair.player(); }

  // A GameStream host on the far side.
  tp_backend_test::HostPeer& startHost(const std::string& uniqueId)
  {
    tp_test::InNamespace far(m_Pair.far());
    EXPECT_TRUE(far.ok());
    m_Hosts.push_back(std::make_unique<tp_backend_test::HostPeer>(R"({"bind":")" + std::string(k_FarIp) +
                                                                  R"(","uniqueid":")" + uniqueId + R"("})"));
    return *m_Hosts.back();
  }

  // coturn answering STUN on the far side's address.
  bool startStun()
  {
    tp_test::InNamespace far(m_Pair.far());
    const std::string out = m_Dir.file("turn.out");
    m_Turn = tp_test::spawn({"/usr/bin/turnserver", "-n", std::string("--listening-ip=") + k_FarIp,
                             "--listening-port=3478", "--no-tls", "--no-dtls", "--no-cli",
                             "--pidfile=" + m_Dir.file("turn.pid"), "--userdb=" + m_Dir.file("turndb"),
                             "--log-file=stdout", "--simple-log", "--realm=lab.invalid"},
                            tp_test::RunOptions(), out, out + ".err");
    return tp_test::waitForText(out, "Total General servers");
  }

  bool startTestPeer(const std::string& tcpPorts, const std::string& udpPorts)
  {
    return m_TestPeer.start(tcpPorts, udpPorts);
  }
  int testPeerConnections() const { return m_TestPeer.connections(); }

private:
  tp_test::NamespacePair m_Pair;
  tp_test::TempDir m_Dir;
  tp_test::ConnectionTestPeer m_TestPeer;
  std::vector<std::unique_ptr<tp_backend_test::HostPeer>> m_Hosts;
  int m_Turn = -1;
};

unsigned int flag(int index)
{
  return 1u << index;
}

} // namespace

TEST(HostAddNetwork, StunGivesATypedPrivateAddressItsRemoteAddressAndThePortCheckFindsShutPorts)
{
  AddLab lab;
  ASSERT_TRUE(lab.ok());
  tp_backend_test::HostPeer& first = lab.startHost("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  tp_backend_test::HostPeer& second = lab.startHost("1F1E2D3C4B5A69788796A5B4C3D2E1F1");
  ASSERT_NE(first.httpPort(), 0) << first.errors();
  ASSERT_NE(second.httpPort(), 0) << second.errors();
  ASSERT_TRUE(lab.startStun());
  ASSERT_TRUE(lab.startTestPeer("443,47989", ""));

  tp_test::InNamespace side(lab.player());
  ASSERT_TRUE(side.ok());
  LogCapture log;
  StreamingPreferences prefs;
  prefs.detectNetworkBlocking = true;
  ComputerManager manager(&prefs);
  ManagerSignals seen(manager);
  auto typed = [](int port) { return QStringLiteral("%1:%2").arg(QLatin1String(k_FarIp)).arg(port); };
  auto remoteOf = [](NvComputer* computer) {
    QReadLocker locker(&computer->lock);
    return computer->remoteAddress;
  };

  // With no STUN server set the lookup fails with its warning and asks nobody.
  manager.addNewHostManually(typed(first.httpPort()));
  ASSERT_TRUE(waitUntil([&] { return seen.added.size() == 1 && !seen.changed.isEmpty(); })) << first.errors();
  EXPECT_TRUE(seen.added[0].success);
  EXPECT_EQ(log.count(QStringLiteral("STUN failed to get WAN address: -1")), 1) << log.joined();
  EXPECT_NE(remoteOf(seen.changed.last()).address(), QLatin1String(k_PlayerIp));

  // With no connection-test service set a host that does not answer is never blocked, and the
  // shut port is not even tried.
  const QString silent = typed(1);
  manager.addNewHostManually(silent);
  ASSERT_TRUE(waitUntil([&] { return seen.added.size() == 2; }));
  EXPECT_FALSE(seen.added.last().success);
  EXPECT_FALSE(seen.added.last().blocked);
  EXPECT_EQ(lab.testPeerConnections(), 0);

  {
    QSettings settings;
    settings.setValue(QLatin1String(OutsideEndpoints::k_StunServerKey), QString::fromLatin1(k_FarIp));
    settings.setValue(QLatin1String(OutsideEndpoints::k_ConnectionTestServerKey), QString::fromLatin1(k_FarIp));
  }
  // coturn's UDP socket may open a while after its log line on a busy machine.
  unsigned int wan = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OutsideEndpoints::findExternalAddressIP4(&wan) != 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // A new host at a private address gets the player's public address as STUN sees it.
  const qsizetype changedBefore = seen.changed.size();
  manager.addNewHostManually(typed(second.httpPort()));
  ASSERT_TRUE(waitUntil([&] { return seen.added.size() == 3 && seen.changed.size() > changedBefore; }));
  EXPECT_TRUE(seen.added.last().success);
  NvComputer* added = seen.changed.last();
  EXPECT_EQ(remoteOf(added), NvAddress(QString::fromLatin1(k_PlayerIp), [&] {
              QReadLocker locker(&added->lock);
              return added->externalPort;
            }()));

  // A host that does not answer: blocked only while a checked port stays shut, and the service
  // never asked with the check turned off.
  const struct {
    const char* tcpPorts;
    bool detect;
    bool blocked;
  } cases[] = {
      {"443,47984,47989", true, false},
      {"443,47989", true, true},
      {"443,47989", false, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(lab.startTestPeer(c.tcpPorts, ""));
    prefs.detectNetworkBlocking = c.detect;
    const qsizetype before = seen.added.size();
    manager.addNewHostManually(silent);
    ASSERT_TRUE(waitUntil([&] { return seen.added.size() == before + 1; })) << c.tcpPorts;
    EXPECT_FALSE(seen.added.last().success);
    EXPECT_EQ(seen.added.last().blocked, c.blocked) << c.tcpPorts << " detect " << c.detect;
    // The peer writes each connection it took a moment after taking it.
    if (c.detect) {
      EXPECT_TRUE(waitUntil([&] { return lab.testPeerConnections() > 0; }, 20000)) << c.tcpPorts;
    } else {
      EXPECT_EQ(lab.testPeerConnections(), 0) << c.tcpPorts;
    }
  }

  // The session's port test asks the same service: an echo on every UDP port and listeners on
  // every TCP port pass, and the ports that stay shut are reported.
  ASSERT_TRUE(lab.startTestPeer("443,47984,47989,48010", "47998,47999,48000,48010"));
  EXPECT_EQ(OutsideEndpoints::testClientConnectivity(ML_PORT_FLAG_ALL), 0);
  ASSERT_TRUE(lab.startTestPeer("443,47989", "47998"));
  EXPECT_EQ(OutsideEndpoints::testClientConnectivity(flag(ML_PORT_INDEX_TCP_47984) | flag(ML_PORT_INDEX_TCP_47989) |
                                                     flag(ML_PORT_INDEX_UDP_47998) | flag(ML_PORT_INDEX_UDP_48000)),
            static_cast<int>(flag(ML_PORT_INDEX_TCP_47984) | flag(ML_PORT_INDEX_UDP_48000)));
  QThreadPool::globalInstance()->waitForDone();
}

TEST(HostAddNetwork, UnsetServicesMakeNoRequestAndNeverBlock)
{
  EXPECT_EQ(OutsideEndpoints::stunServer(), QString());
  EXPECT_EQ(OutsideEndpoints::connectionTestServer(), QString());
  unsigned int wan = 0;
  EXPECT_EQ(OutsideEndpoints::findExternalAddressIP4(&wan), OutsideEndpoints::k_NoStunServer);
  EXPECT_EQ(OutsideEndpoints::testClientConnectivity(ML_PORT_FLAG_ALL), -1);
}
