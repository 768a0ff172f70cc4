// The host list model's connection test against a connection-test peer inside network
// namespaces of the test's own, joined by a veth pair: the player's side (10.79.0.1) and the
// far side (10.79.0.2). The interface thread moves into the player's namespace before the
// global pool starts a thread, so the test's task runs there; nothing it sends can reach the
// machine's own network.

#include "computermodel.h"
#include "list_models_fixture.h"
#include "netns_lab.h"
#include "outsideendpoints.h"
#include "support.h"
#include "tasks_support.h"

#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace list_models_test;

namespace {

const char* const k_PlayerIp = "10.79.0.1";
const char* const k_FarIp = "10.79.0.2";

// The two namespaces and the far side's connection-test peer.
struct TestLab {
  tp_test::NamespacePair pair{"tl", k_PlayerIp, k_FarIp};
  tp_test::TempDir dir;
  tp_test::ConnectionTestPeer peer{pair.far(), dir.file("ctest")};
};

class ConnectionTest : public HostListTest {};

} // namespace

TEST_F(ConnectionTest, OpenPortsGiveZeroAndBlockedOnesALinePerPort)
{
  TestLab lab;
  ASSERT_TRUE(lab.pair.ok());
  // Threads the pool made earlier stay in the machine's namespace.
  QThreadPool::globalInstance()->waitForDone();
  tp_test::InNamespace side(lab.pair.player());
  ASSERT_TRUE(side.ok());

  load(hostsIni({{"aaaa", "Den"}}));
  QSettings().setValue(QLatin1String(OutsideEndpoints::k_ConnectionTestServerKey), QString::fromLatin1(k_FarIp));
  ComputerModel model;
  model.initialize(m_Manager.get());

  const struct {
    const char* tcpPorts;
    const char* udpPorts;
    int result;
    const char* blocked;
  } cases[] = {
      {"443,47984,47989,48010", "47998,47999,48000,48010", 0, ""},
      {"443,47989,48010", "47998,47999,48010", (1 << 0) | (1 << 10), "TCP 47984\nUDP 48000"},
      {"443", "47999", (1 << 0) | (1 << 1) | (1 << 2) | (1 << 8) | (1 << 10) | (1 << 11),
       "TCP 47984\nTCP 47989\nTCP 48010\nUDP 47998\nUDP 48000\nUDP 48010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    ASSERT_TRUE(lab.peer.start(c.tcpPorts, c.udpPorts));
    QSignalSpy done(&model, &ComputerModel::connectionTestCompleted);
    model.testConnectionForComputer(0);
    ASSERT_TRUE(tasks_test::waitUntil([&] { return done.size() == 1; }, 120000));
    EXPECT_EQ(done[0][0].toInt(), c.result);
    EXPECT_EQ(done[0][1].toString().toStdString(), c.blocked);
  }
  QThreadPool::globalInstance()->waitForDone();
}
