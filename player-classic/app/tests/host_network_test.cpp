// How a host is reached, and Wake-on-LAN, inside private network namespaces: the player's
// side and the host's side joined by a veth pair (or a tun bridge for a point-to-point link)
// that belong to the test alone. The test thread moves into the player's namespace; nothing
// it sends can reach the machine's own network.

#include "nvcomputer.h"
#include "netns_lab.h"
#include "support.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Qt's log lines of one test, collected.
std::mutex g_LogLock;
QStringList g_Log;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.append(message);
}

QString logText()
{
  std::lock_guard<std::mutex> lock(g_LogLock);
  return g_Log.join(QLatin1Char('\n'));
}

void clearLog()
{
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.clear();
}

bool sh(const std::vector<std::string>& argv)
{
  const tp_test::RunResult r = tp_test::run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.status == 0;
}

// Two namespaces of the test's own: the player's (10.77.0.1/24 on `playerIf`) and the host's
// (10.77.0.2/24 on tph0), joined by a veth pair, ready once both ends have their IPv6 link-local addresses.
class NetLab {
public:
  explicit NetLab(const std::string& playerIf = "tpa0")
      : m_Player("tpp" + std::to_string(getpid())), m_Host("tph" + std::to_string(getpid())), m_PlayerIf(playerIf)
  {
    for (const std::string& ns : {m_Player, m_Host}) {
      m_Ok = m_Ok && sh({"ip", "netns", "add", ns}) &&
             sh({"ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0",
                 "net.ipv6.conf.default.accept_dad=0"}) &&
             sh({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    m_Ok = m_Ok && sh({"ip", "link", "add", m_PlayerIf, "netns", m_Player, "type", "veth", "peer", "name", "tph0", "netns", m_Host}) &&
           sh({"ip", "-n", m_Player, "addr", "add", "10.77.0.1/24", "broadcast", "10.77.0.255", "dev", m_PlayerIf}) &&
           sh({"ip", "-n", m_Host, "addr", "add", "10.77.0.2/24", "dev", "tph0"}) &&
           sh({"ip", "-n", m_Player, "link", "set", m_PlayerIf, "up"}) && sh({"ip", "-n", m_Host, "link", "set", "tph0", "up"}) &&
           linkLocalReady(m_Player, m_PlayerIf) && linkLocalReady(m_Host, "tph0");
  }

  ~NetLab()
  {
    for (int pid : m_Peers) {
      kill(pid, SIGTERM);
      tp_test::waitFor(pid, 10000);
    }
    tp_test::run({"ip", "netns", "del", m_Player});
    tp_test::run({"ip", "netns", "del", m_Host});
  }

  bool ok() const { return m_Ok; }
  const std::string& player() const { return m_Player; }
  const std::string& host() const { return m_Host; }
  const std::string& playerIf() const { return m_PlayerIf; }

  bool ip(const std::string& ns, std::vector<std::string> args)
  {
    args.insert(args.begin(), {"ip", "-n", ns});
    return sh(args);
  }

  // Renames the player's interface; its address and routes stay.
  bool renamePlayerIf(const std::string& name)
  {
    const bool ok = ip(m_Player, {"link", "set", m_PlayerIf, "down"}) &&
                    ip(m_Player, {"link", "set", m_PlayerIf, "name", name}) && ip(m_Player, {"link", "set", name, "up"}) &&
                    linkLocalReady(m_Player, name);
    m_PlayerIf = name;
    return ok;
  }

  // Runs netns_peer.py with these arguments (in the host's namespace unless it bridges) and
  // waits for its READY line; its output file.
  std::string startPeer(const std::vector<std::string>& args, bool inHost = true)
  {
    const std::string out = m_Dir.file("peer" + std::to_string(m_Peers.size()));
    std::vector<std::string> argv;
    if (inHost) {
      argv = {"ip", "netns", "exec", m_Host};
    }
    argv.insert(argv.end(), {"/usr/bin/python3", TP_NETNS_PEER_SCRIPT});
    argv.insert(argv.end(), args.begin(), args.end());
    m_Peers.push_back(tp_test::spawn(argv, tp_test::RunOptions(), out, out + ".err"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tp_test::readFile(out).find("READY\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(tp_test::readFile(out).find("READY\n"), std::string::npos) << tp_test::readFile(out + ".err");
    return out;
  }

private:
  // The kernel reports carrier on a new veth pair up to a second late on a busy machine, and
  // only then gives it an IPv6 link-local address; multicasts sent before it are lost.
  static bool linkLocalReady(const std::string& ns, const std::string& dev)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string shown;
    do {
      shown = tp_test::run({"ip", "-n", ns, "-6", "addr", "show", "dev", dev, "scope", "link"}).out;
      if (shown.find("inet6 fe80") != std::string::npos && shown.find("tentative") == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << dev << " in " << ns << " has no usable link-local address: " << shown;
    return false;
  }

  std::string m_Player;
  std::string m_Host;
  std::string m_PlayerIf;
  bool m_Ok = true;
  tp_test::TempDir m_Dir;
  std::vector<int> m_Peers;
};

using tp_test::InNamespace;

class HostNetwork : public testing::Test {
protected:
  void SetUp() override
  {
    clearLog();
    m_Previous = qInstallMessageHandler(collect);
  }
  void TearDown() override { qInstallMessageHandler(m_Previous); }

  QtMessageHandler m_Previous = nullptr;
};

NvComputer::Reachability reach(const QString& address, unsigned short port)
{
  NvComputer c;
  c.activeAddress = NvAddress(address, port);
  return c.getActiveAddressReachability();
}

// The datagrams a listener saw: "destination port" -> count, and the payloads.
struct Datagrams {
  std::map<std::string, int> byTarget;
  std::vector<std::string> payloads;
  int total = 0;
};

Datagrams datagrams(const std::string& output, int skip = 0)
{
  Datagrams d;
  std::istringstream in(output);
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("UDP ", 0) != 0 || seen++ < skip) {
      continue;
    }
    std::istringstream fields(line.substr(4));
    std::string destination, port, length, payload;
    fields >> destination >> port >> length >> payload;
    d.byTarget[destination + " " + port]++;
    d.payloads.push_back(payload);
    d.total++;
  }
  return d;
}

Datagrams waitForDatagrams(const std::string& output, int count, int skip = 0)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Datagrams d = datagrams(tp_test::readFile(output), skip);
  while (d.total < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d = datagrams(tp_test::readFile(output), skip);
  }
  // Anything more would have arrived by now too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return datagrams(tp_test::readFile(output), skip);
}

std::map<std::string, int> expected(const std::vector<std::string>& targets, const std::vector<int>& ports)
{
  std::map<std::string, int> result;
  for (const std::string& target : targets) {
    for (int port : ports) {
      result[target + " " + std::to_string(port)]++;
    }
  }
  return result;
}

} // namespace

TEST_F(HostNetwork, ReachabilityClasses)
{
  NetLab lab;
  ASSERT_TRUE(lab.ok());
  lab.startPeer({"listen", "47989", ""});
  // A second host address outside the player's subnet, reached through the same interface.
  ASSERT_TRUE(lab.ip(lab.host(), {"addr", "add", "10.99.0.5/32", "dev", "lo"}));
  ASSERT_TRUE(lab.ip(lab.player(), {"route", "add", "10.99.0.0/24", "dev", lab.playerIf()}));

  InNamespace side(lab.player());
  ASSERT_TRUE(side.ok());

  EXPECT_EQ(reach(QString(), 0), NvComputer::ReachabilityUnknown);
  EXPECT_TRUE(logText().isEmpty()); // no attempt, nothing logged

  EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47989), NvComputer::ReachabilityLan);
  EXPECT_TRUE(logText().contains(QLatin1String("Found matching interface: \"tpa0\""))) << logText().toStdString();
  EXPECT_TRUE(logText().contains(QLatin1String("Interface MTU: 1500")));
  EXPECT_EQ(reach(QStringLiteral("10.99.0.5"), 47989), NvComputer::ReachabilityUnknown);

  clearLog();
  EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47990), NvComputer::ReachabilityUnknown); // nothing listens
  EXPECT_TRUE(logText().contains(QLatin1String("Unable to check for reachability within 3 seconds")));

  // Marks of a tunnel, each alone on an interface that is otherwise in the host's subnet.
  ASSERT_TRUE(lab.ip(lab.player(), {"link", "set", lab.playerIf(), "mtu", "1400"}));
  EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47989), NvComputer::ReachabilityVpn);
  ASSERT_TRUE(lab.ip(lab.player(), {"link", "set", lab.playerIf(), "mtu", "1500"}));
  ASSERT_TRUE(lab.ip(lab.player(), {"link", "set", lab.playerIf(), "address", "00:ff:12:34:56:78"}));
  EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47989), NvComputer::ReachabilityVpn);
  ASSERT_TRUE(lab.ip(lab.player(), {"link", "set", lab.playerIf(), "address", "02:00:12:34:56:78"}));
  EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47989), NvComputer::ReachabilityLan);

  const std::vector<std::pair<std::string, NvComputer::Reachability>> names = {
      {"ZeroTier0", NvComputer::ReachabilityVpn},
      {"homeVPN0", NvComputer::ReachabilityVpn},
      {"homevpn0", NvComputer::ReachabilityLan}, // the mark is upper case
      {"zerotier0", NvComputer::ReachabilityLan},
  };
  for (const auto& [name, expectedClass] : names) {
    ASSERT_TRUE(lab.renamePlayerIf(name));
    EXPECT_EQ(reach(QStringLiteral("10.77.0.2"), 47989), expectedClass) << name;
  }
}

TEST_F(HostNetwork, APointToPointLinkIsAVpn)
{
  NetLab lab;
  ASSERT_TRUE(lab.ok());
  lab.startPeer({"tunbridge", lab.player(), "tpt0", lab.host(), "tpt1"}, false);
  ASSERT_TRUE(lab.ip(lab.player(), {"addr", "add", "10.88.0.1", "peer", "10.88.0.2", "dev", "tpt0"}));
  ASSERT_TRUE(lab.ip(lab.host(), {"addr", "add", "10.88.0.2", "peer", "10.88.0.1", "dev", "tpt1"}));
  ASSERT_TRUE(lab.ip(lab.player(), {"link", "set", "tpt0", "up"}));
  ASSERT_TRUE(lab.ip(lab.host(), {"link", "set", "tpt1", "up"}));
  lab.startPeer({"listen", "47989", ""});

  InNamespace side(lab.player());
  ASSERT_TRUE(side.ok());
  EXPECT_EQ(reach(QStringLiteral("10.88.0.2"), 47989), NvComputer::ReachabilityVpn) << logText().toStdString();
}

TEST_F(HostNetwork, WakeOnLanReachesEveryAddressBroadcastAndPort)
{
  NetLab lab;
  ASSERT_TRUE(lab.ok());
  // Limited broadcasts leave through the lab's interface; the namespace has no other way out.
  ASSERT_TRUE(lab.ip(lab.player(), {"route", "add", "255.255.255.255/32", "dev", lab.playerIf()}));
  const std::string out =
      lab.startPeer({"listen", "", "9,47009,47998,47999,48000,48002,48010,48009,48011,48013,48021,50009,50010"});

  InNamespace side(lab.player());
  ASSERT_TRUE(side.ok());

  NvComputer host;
  host.name = QStringLiteral("Den");
  host.onlineState = NvComputer::HostStateOffline;
  host.macAddress = QByteArray::fromHex("02AABBCCDDEE");
  host.localAddress = NvAddress(QStringLiteral("10.77.0.2"), 47989);
  ASSERT_TRUE(host.wake());

  const std::vector<int> fromDefault = {9, 47009, 47998, 47999, 48000, 48002, 48010};
  Datagrams d = waitForDatagrams(out, 28);
  EXPECT_EQ(d.byTarget, expected({"10.77.0.2", "255.255.255.255", "10.77.0.255", "ff02::1"}, fromDefault));
  std::string packet = "ffffffffffff";
  for (int i = 0; i < 16; i++) {
    packet += "02aabbccddee";
  }
  ASSERT_EQ(packet.size(), 204u);
  for (const std::string& payload : d.payloads) {
    EXPECT_EQ(payload, packet);
  }
  const QString log = logText();
  EXPECT_TRUE(log.contains(QLatin1String("Sent WoL packet to Den via 10.77.0.2:47009"))) << log.toStdString();
  EXPECT_EQ(log.count(QLatin1String("Sent WoL packet to Den via ")), 28);

  // The same address stored with two ports: the address gets the ports derived from the one
  // stored last, the broadcasts those of both.
  host.manualAddress = NvAddress(QStringLiteral("10.77.0.2"), 48000);
  ASSERT_TRUE(host.wake());
  d = waitForDatagrams(out, 43, 28);
  std::map<std::string, int> both = expected({"10.77.0.2"}, {9, 47009, 48009, 48010, 48011, 48013, 48021});
  for (const auto& [target, n] : expected({"255.255.255.255", "10.77.0.255", "ff02::1"},
                                          {9, 47009, 47998, 47999, 48000, 48002, 48010, 48009, 48010, 48011, 48013, 48021})) {
    both[target] += n;
  }
  EXPECT_EQ(d.byTarget, both);

  // A name that does not resolve is skipped; the broadcasts still go out.
  clearLog();
  NvComputer named;
  named.name = QStringLiteral("Attic");
  named.macAddress = QByteArray::fromHex("02AABBCCDDEE");
  named.manualAddress = NvAddress(QStringLiteral("attic.invalid"), 50000);
  EXPECT_TRUE(named.wake());
  d = waitForDatagrams(out, 12, 71);
  // 9, 47009 and the two ports derived from 50000 that this listener has.
  EXPECT_EQ(d.byTarget, expected({"255.255.255.255", "10.77.0.255", "ff02::1"}, {9, 47009, 50009, 50010}));
  EXPECT_TRUE(logText().contains(QLatin1String("Error resolving \"attic.invalid\" :"))) << logText().toStdString();

  // Online hosts and hosts without a MAC address get nothing.
  clearLog();
  NvComputer online = host;
  online.onlineState = NvComputer::HostStateOnline;
  EXPECT_TRUE(online.wake());
  NvComputer noMac = host;
  noMac.macAddress.clear();
  EXPECT_FALSE(noMac.wake());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(datagrams(tp_test::readFile(out)).total, 71 + 12);
  EXPECT_TRUE(logText().contains(QLatin1String("\"Den\" is already online")));
  EXPECT_TRUE(logText().contains(QLatin1String("\"Den\" has no MAC address stored")));
}
