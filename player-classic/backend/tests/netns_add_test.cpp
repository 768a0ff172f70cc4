// Adding a host inside network namespaces of the test's own, joined by a veth pair: the player's
// side (10.78.0.1) and the far side (10.78.0.2) with a GameStream host, coturn as the STUN
// server and a connection-test peer on the GameStream ports. The interface thread moves into
// the player's namespace before any other thread starts, so every thread of the case is there;
// nothing it sends can reach the machine's own network.

#include "computermanager.h"
#include "host_peer.h"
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
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <thread>
#include <unistd.h>

using namespace tasks_test;

namespace {

const char* const k_PlayerIp = "10.78.0.1";
const char* const k_FarIp = "10.78.0.2";

bool sh(const std::vector<std::string>& argv)
{
  const tp_test::RunResult r = tp_test::run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.status == 0;
}

// The calling thread in another network namespace for its lifetime; programs it starts and
// threads it makes meanwhile are there too.
class InNamespace {
public:
  explicit InNamespace(const std::string& ns)
  {
    m_Own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    m_Ok = m_Own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) {
      close(target);
    }
  }
  ~InNamespace()
  {
    if (m_Own >= 0) {
      setns(m_Own, CLONE_NEWNET);
      close(m_Own);
    }
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool ok() const { return m_Ok; }

private:
  int m_Own = -1;
  bool m_Ok = false;
};

// The two namespaces, and the far side's programs, stopped by their ids at the end.
class AddLab {
public:
  AddLab() : m_Player("tkp" + std::to_string(getpid())), m_Far("tkf" + std::to_string(getpid()))
  {
    for (const std::string& ns : {m_Player, m_Far}) {
      m_Ok = m_Ok && sh({"ip", "netns", "add", ns}) && sh({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    m_Ok = m_Ok &&
           sh({"ip", "link", "add", "tka0", "netns", m_Player, "type", "veth", "peer", "name", "tkf0", "netns",
               m_Far}) &&
           sh({"ip", "-n", m_Player, "addr", "add", std::string(k_PlayerIp) + "/24", "dev", "tka0"}) &&
           sh({"ip", "-n", m_Far, "addr", "add", std::string(k_FarIp) + "/24", "dev", "tkf0"}) &&
           sh({"ip", "-n", m_Player, "link", "set", "tka0", "up"}) &&
           sh({"ip", "-n", m_Far, "link", "set", "tkf0", "up"});
  }
  ~AddLab()
  {
    stopTestPeer();
    if (m_Turn > 0) {
      kill(m_Turn, SIGTERM);
      tp_test::waitFor(m_Turn, 10000);
    }
    m_Hosts.clear();
    tp_test::run({"ip", "netns", "del", m_Player});
    tp_test::run({"ip", "netns", "del", m_Far});
  }
  AddLab(const AddLab&) = delete;
  AddLab& operator=(const AddLab&) = delete;

  bool ok() const { return m_Ok; }
  const std::string& player() const { return m_Player; }

  // A GameStream host on the far side.
  tp_backend_test::HostPeer& startHost(const std::string& uniqueId)
  {
    InNamespace far(m_Far);
    EXPECT_TRUE(far.ok());
    m_Hosts.push_back(std::make_unique<tp_backend_test::HostPeer>(R"({"bind":")" + std::string(k_FarIp) +
                                                                  R"(","uniqueid":")" + uniqueId + R"("})"));
    return *m_Hosts.back();
  }

  // coturn answering STUN on the far side's address.
  bool startStun()
  {
    InNamespace far(m_Far);
    const std::string out = m_Dir.file("turn.out");
    m_Turn = tp_test::spawn({"/usr/bin/turnserver", "-n", std::string("--listening-ip=") + k_FarIp,
                             "--listening-port=3478", "--no-tls", "--no-dtls", "--no-cli",
                             "--pidfile=" + m_Dir.file("turn.pid"), "--userdb=" + m_Dir.file("turndb"),
                             "--log-file=stdout", "--simple-log", "--realm=lab.invalid"},
                            tp_test::RunOptions(), out, out + ".err");
    return waitForText(out, "Total General servers");
  }

  // The connection-test peer: TCP listeners on the given ports (the reference port 443 among
  // them, which the test resolves the service by) and a UDP echo on the others.
  bool startTestPeer(const std::string& tcpPorts, const std::string& udpPorts)
  {
    stopTestPeer();
    InNamespace far(m_Far);
    m_TestPeerOut = m_Dir.file("ctest" + std::to_string(++m_TestPeerRuns));
    m_TestPeer = tp_test::spawn({"/usr/bin/python3", TP_NETNS_PEER_SCRIPT, "listen", tcpPorts, udpPorts, "echo"},
                                tp_test::RunOptions(), m_TestPeerOut, m_TestPeerOut + ".err");
    return waitForText(m_TestPeerOut, "READY\n");
  }
  // The TCP connections the connection-test peer accepted.
  int testPeerConnections() const
  {
    return static_cast<int>(tp_test::countOf(tp_test::readFile(m_TestPeerOut), "TCP "));
  }

private:
  void stopTestPeer()
  {
    if (m_TestPeer > 0) {
      kill(m_TestPeer, SIGTERM);
      tp_test::waitFor(m_TestPeer, 10000);
      m_TestPeer = -1;
    }
  }
  static bool waitForText(const std::string& file, const std::string& text)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tp_test::readFile(file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << file << ": " << tp_test::readFile(file) << tp_test::readFile(file + ".err");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string m_Player;
  std::string m_Far;
  bool m_Ok = true;
  tp_test::TempDir m_Dir;
  std::vector<std::unique_ptr<tp_backend_test::HostPeer>> m_Hosts;
  int m_Turn = -1;
  int m_TestPeer = -1;
  int m_TestPeerRuns = 0;
  std::string m_TestPeerOut;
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

  InNamespace side(lab.player());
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
    EXPECT_EQ(lab.testPeerConnections() > 0, c.detect) << c.tcpPorts << " detect " << c.detect;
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
