// Adding a host that first answers "service unavailable": one retry after five seconds, which
// either succeeds or ends the add as a failure, never a second retry.

#include "computermanager.h"
#include "host_peer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tasks_test;

TEST(HostAddPeer, AServiceUnavailableReplyIsRetriedOnce)
{
  const struct {
    int unavailableTimes;
    bool added;
    int retrySuccessful;
  } cases[] = {
      {1, true, 1},
      {2, false, 0},
  };
  for (const auto& c : cases) {
    tp_backend_test::HostPeer peer(R"({"replies":[{"path":"/serverinfo","status":503,"times":)" +
                                   std::to_string(c.unavailableTimes) + "}]}");
    ASSERT_NE(peer.httpPort(), 0) << peer.errors();
    LogCapture log;
    clearStore();
    StreamingPreferences prefs;
    ComputerManager manager(&prefs);
    ManagerSignals seen(manager);

    manager.addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer.httpPort()));
    ASSERT_TRUE(waitUntil([&] { return !seen.added.isEmpty(); })) << peer.errors();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(seen.added[0].success, c.added) << c.unavailableTimes;
    EXPECT_FALSE(seen.added[0].blocked);
    EXPECT_EQ(log.count(QStringLiteral("Retrying request in 5 seconds after ServiceUnavailableError")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Retry successful")), c.retrySuccessful);
    EXPECT_EQ(peer.requestsTo("/serverinfo").size(), 2u) << c.unavailableTimes;
    EXPECT_EQ(manager.getComputers().size(), c.added ? 1 : 0);
  }
}

TEST(HostAddPeer, OnceTheApplicationQuitsAnAddAsksNoMoreAndEndsSilently)
{
  tp_backend_test::HostPeer peer(R"({"replies":[{"path":"/serverinfo","status":503,"times":1}]})");
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  LogCapture log;
  StreamingPreferences prefs;
  ComputerManager manager(&prefs);
  ManagerSignals seen(manager);

  manager.addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer.httpPort()));
  ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("Retrying request in 5 seconds")) == 1; }));
  // The event loop ends while the task waits to retry: the application raises aboutToQuit.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  QThreadPool::globalInstance()->waitForDone();
  runEventsFor(200);

  EXPECT_TRUE(seen.added.isEmpty());
  EXPECT_TRUE(seen.changed.isEmpty());
  EXPECT_EQ(peer.requestsTo("/serverinfo").size(), 1u);
  EXPECT_EQ(log.count(QStringLiteral("Retry successful")), 0);
}
