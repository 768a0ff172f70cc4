// A quit that the scripted host does not carry out: the game still runs after the cancel (it
// was started elsewhere) or the cancel gets an error reply. Each reports its message once and
// clears the pending quit, so that a later change of the host completes nothing.

#include "computermanager.h"
#include "host_peer.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QReadLocker>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tasks_test;

namespace {

// The host reports app 7 running on every server-information request.
const char* const k_BusyServerInfo =
    R"({"path":"/serverinfo","body":")"
    R"(<root status_code=\"200\"><hostname>{hostname}</hostname><uniqueid>{uniqueid}</uniqueid>)"
    R"(<appversion>{appversion}</appversion><HttpsPort>{https_port}</HttpsPort><PairStatus>1</PairStatus>)"
    R"(<currentgame>7</currentgame><state>PEER_SERVER_BUSY</state></root>"})";

} // namespace

TEST(QuitTask, AQuitTheHostDoesNotCarryOutReportsItsMessageOnce)
{
  const struct {
    const char* what;
    std::string replies;
    std::string message;
  } cases[] = {
      {"still running", k_BusyServerInfo,
       "The running game wasn't started by this PC. You must quit the game on the host PC manually or use the "
       "device that originally started the game."},
      {"error reply",
       std::string(R"({"path":"/cancel","body":"<root status_code=\"500\" status_message=\"Nope\"/>"},)") +
           k_BusyServerInfo,
       "Nope (Error 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tp_backend_test::HostPeer peer(R"({"pin":"4821","replies":[)" + c.replies + "]}");
    ASSERT_NE(peer.httpPort(), 0) << peer.errors();
    clearStore();
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    ManagerSignals seen(manager);

    manager.addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer.httpPort()));
    ASSERT_TRUE(waitUntil([&] { return !seen.added.isEmpty() && !seen.changed.isEmpty(); })) << peer.errors();
    NvComputer* computer = seen.changed.last();
    manager.pairHost(computer, QStringLiteral("4821"));
    ASSERT_TRUE(waitUntil([&] { return !seen.paired.isEmpty(); }));
    ASSERT_EQ(seen.paired[0].second, QString());
    {
      QReadLocker locker(&computer->lock);
      ASSERT_EQ(computer->currentGame, 7);
    }

    manager.quitRunningApp(computer);
    ASSERT_TRUE(waitUntil([&] { return !seen.quit.isEmpty(); }));
    EXPECT_EQ(seen.quit[0].toString().toStdString(), c.message);
    EXPECT_EQ(peer.requestsTo("/cancel").size(), 1u);
    {
      QReadLocker locker(&computer->lock);
      EXPECT_FALSE(computer->quitPending);
    }
    manager.renameHost(computer, QStringLiteral("Sofa"));
    QThreadPool::globalInstance()->waitForDone();
    runEventsFor(200);
    EXPECT_EQ(seen.quit.size(), 1);
  }
}
