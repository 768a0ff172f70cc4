// What the pairing task reports for each way a pairing attempt with the scripted host ends:
// the PIN matched (the host certificate is pinned and stored), it did not, the host refused
// with or without a game running, the host sent an error reply, or it could not be reached.

#include "computermanager.h"
#include "host_peer.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QReadLocker>
#include <QSslCertificate>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using namespace tasks_test;

TEST(PairingTask, EachOutcomeOfAnAttemptGivesItsMessage)
{
  const struct {
    const char* what;
    std::string config;
    bool stopPeer; // the host is gone by the time pairing starts
    std::string message;
  } cases[] = {
      {"paired", R"({"pin":"4821"})", false, ""},
      {"wrong pin", R"({"pin":"4822"})", false, "The PIN from the PC didn't match. Please try again."},
      {"refused", R"({"pin":"4821","fault":"stage1_unpaired"})", false, "Pairing failed. Please try again."},
      {"refused while a game runs",
       R"({"pin":"4821","fault":"stage1_unpaired","replies":[{"path":"/serverinfo","body":")"
       R"(<root status_code=\"200\"><hostname>{hostname}</hostname><uniqueid>{uniqueid}</uniqueid>)"
       R"(<appversion>{appversion}</appversion><HttpsPort>{https_port}</HttpsPort><PairStatus>0</PairStatus>)"
       R"(<currentgame>7</currentgame><state>PEER_SERVER_BUSY</state></root>"}]})",
       false,
       "You cannot pair while a previous session is still running on the host PC. Quit any running games or reboot "
       "the host PC, then try pairing again."},
      {"error reply",
       R"({"pin":"4821","replies":[{"path":"/pair",)"
       R"("body":"<root status_code=\"503\" status_message=\"Busy now\"/>"}]})",
       false, "The host software returned error: Busy now (Error 503)"},
      {"gone", R"({"pin":"4821"})", true, "Connection refused (Error 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = std::make_unique<tp_backend_test::HostPeer>(c.config);
    ASSERT_NE(peer->httpPort(), 0) << peer->errors();
    const QSslCertificate hostCert(QByteArray::fromStdString(peer->certPem()));
    clearStore();
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    ManagerSignals seen(manager);

    manager.addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer->httpPort()));
    ASSERT_TRUE(waitUntil([&] { return !seen.added.isEmpty() && !seen.changed.isEmpty(); })) << peer->errors();
    NvComputer* computer = seen.changed.last();
    if (c.stopPeer) {
      peer.reset();
    }

    manager.pairHost(computer, QStringLiteral("4821"));
    ASSERT_TRUE(waitUntil([&] { return !seen.paired.isEmpty(); }));
    EXPECT_EQ(seen.paired[0].first, computer);
    EXPECT_EQ(seen.paired[0].second.toStdString(), c.message);
    QReadLocker locker(&computer->lock);
    if (c.message.empty()) {
      EXPECT_EQ(computer->serverCert, hostCert);
    } else {
      EXPECT_TRUE(computer->serverCert.isNull());
    }
    locker.unlock();
    QThreadPool::globalInstance()->waitForDone();
  }
}
