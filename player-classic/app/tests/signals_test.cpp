// SIGINT and SIGTERM: the first asks the launcher (or, without one, the application) to quit;
// the second ends the process at once with status 1.

#include "playerlauncher.h"
#include "playeroptions.h"
#include "playersignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

TEST(PlayerSignals, ASecondSignalAfterTheLauncherWasAskedEndsAtOnce)
{
  EXPECT_EXIT(
      {
        PlayerOptions options;
        options.host = options.name = QStringLiteral("h");
        PlayerLauncher launcher(options, QSslCertificate(), nullptr);
        setSignalLauncher(&launcher);
        configureSignalHandlers();
        raise(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(7);
      },
      testing::ExitedWithCode(1), "Received signal: 2(.|\n)*Received signal: 15(.|\n)*Exiting immediately on second signal");
}

TEST(PlayerSignals, WithoutALauncherTheFirstSignalQuitsTheApplication)
{
  // In a process of its own, as its neighbours: the handlers stay for the process's life and
  // count the signal, and a later case's signal would end the process at once.
  EXPECT_EXIT(
      {
        configureSignalHandlers();
        QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
        QTimer::singleShot(0, [] { raise(SIGTERM); });
        std::exit(QCoreApplication::exec());
      },
      testing::ExitedWithCode(0), "Received signal: 15");
}

TEST(PlayerSignals, WithoutALauncherASecondSignalEndsAtOnce)
{
  EXPECT_EXIT(
      {
        configureSignalHandlers();
        QTimer::singleShot(0, [] { raise(SIGINT); });
        QCoreApplication::exec();
        raise(SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(7);
      },
      testing::ExitedWithCode(1), "Exiting immediately on second signal");
}

TEST(PlayerSignals, AfterTheSignalThreadEndedSignalsAreDropped)
{
  EXPECT_EXIT(
      {
        configureSignalHandlers();
        endSignalHandling();
        endSignalHandling();
        // With the thread still reading, the first would quit the loop and the second end the
        // process with 1.
        raise(SIGINT);
        raise(SIGTERM);
        QTimer::singleShot(500, [] { QCoreApplication::exit(5); });
        std::exit(QCoreApplication::exec());
      },
      testing::ExitedWithCode(5), "");
}

} // namespace
