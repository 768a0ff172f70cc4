// Adding a host found by discovery, against the scripted host: its local address answers (set,
// with a STUN lookup), or only its IPv6 address does (kept from the reply, no lookup for an
// IPv6 local address); a host that does not answer raises nothing.

#include "computermanager.h"
#include "host_peer.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QReadLocker>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tasks_test;

TEST(HostAddDiscovered, TheAddressThatAnswersDecidesTheLocalAddressAndTheLookup)
{
  tp_backend_test::HostPeer v4(R"({"bind":"127.0.0.1"})");
  // Its reply names a loopback local address, which a record does not take.
  tp_backend_test::HostPeer v6(R"({"bind":"::1","uniqueid":"2F1E2D3C4B5A69788796A5B4C3D2E1F2"})");
  tp_backend_test::HostPeer v6Lan(
      R"({"bind":"::1","replies":[{"path":"/serverinfo","body":")"
      R"(<root status_code=\"200\"><hostname>{hostname}</hostname>)"
      R"(<uniqueid>3F1E2D3C4B5A69788796A5B4C3D2E1F3</uniqueid>)"
      R"(<appversion>{appversion}</appversion><HttpsPort>{https_port}</HttpsPort><PairStatus>0</PairStatus>)"
      R"(<LocalIP>192.168.7.7</LocalIP><state>PEER_SERVER_FREE</state></root>"}]})");
  ASSERT_NE(v4.httpPort(), 0) << v4.errors();
  ASSERT_NE(v6.httpPort(), 0) << v6.errors();
  ASSERT_NE(v6Lan.httpPort(), 0) << v6Lan.errors();
  const NvAddress closed(QStringLiteral("127.0.0.1"), 1);
  const NvAddress local(QStringLiteral("127.0.0.1"), v4.httpPort());
  const NvAddress ipv6(QStringLiteral("::1"), v6.httpPort());
  const NvAddress ipv6Lan(QStringLiteral("::1"), v6Lan.httpPort());

  const struct {
    const char* what;
    NvAddress address;
    NvAddress ipv6Address;
    bool added;
    NvAddress localAddress; // as the record holds it after the add
    int stunLookups;
  } cases[] = {
      {"local answers", local, NvAddress(), true, local, 1},
      // The local address stays as the reply gave it, with the port the client asked; looked
      // up only when that address is IPv4.
      {"only IPv6 answers", closed, ipv6, true, NvAddress(), 0},
      {"only IPv6 answers, naming a LAN address", closed, ipv6Lan, true,
       NvAddress(QStringLiteral("192.168.7.7"), v6Lan.httpPort()), 1},
      {"nothing answers", closed, NvAddress(), false, NvAddress(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearStore();
    LogCapture log;
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    ManagerSignals seen(manager);

    manager.addNewHost(c.address, true, QStringLiteral("peerhost.local"), c.ipv6Address);
    QThreadPool::globalInstance()->waitForDone();
    runEventsFor(200);
    EXPECT_TRUE(seen.added.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("from mDNS with local address")), 1);
    EXPECT_EQ(log.count(QStringLiteral("STUN failed to get WAN address: -1")), c.stunLookups);
    ASSERT_EQ(seen.changed.size(), c.added ? 1 : 0);
    if (!c.added) {
      EXPECT_TRUE(manager.getComputers().isEmpty());
      continue;
    }
    NvComputer* computer = seen.changed[0];
    QReadLocker locker(&computer->lock);
    EXPECT_EQ(computer->localAddress, c.localAddress) << computer->localAddress.toString().toStdString();
    EXPECT_EQ(computer->ipv6Address, c.ipv6Address);
    EXPECT_TRUE(computer->manualAddress.isNull());
  }
}
