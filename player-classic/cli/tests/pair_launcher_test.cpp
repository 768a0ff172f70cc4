// The pair launcher's steps in-process, with a host list of its own: each input counts only in
// the step that waits for it, and the signals carry the host's own name, the typed text and
// the PIN as the page shows them.

#include "clipair.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Nothing answers on port 1 of the loopback address, so the search never finds it on its own.
const QString k_Typed = QStringLiteral("127.0.0.1:1");

class PairLauncher : public testing::Test {
protected:
  void SetUp() override { tasks_test::clearStore(); }
  void TearDown() override
  {
    m_Manager.stopPollingAsync();
    QThreadPool::globalInstance()->waitForDone();
  }

  // A record the host list does not hold, as the seeker would hand it over.
  static void describe(NvComputer& computer, const QString& name, bool paired)
  {
    computer.name = name;
    computer.pairingState = paired ? NvComputer::Paired : NvComputer::NotPaired;
  }

  static void found(CliPair::Launcher& launcher, NvComputer* computer)
  {
    ASSERT_TRUE(QMetaObject::invokeMethod(&launcher, "onComputerFound", Q_ARG(NvComputer*, computer)));
  }
  static void completed(CliPair::Launcher& launcher, NvComputer* computer, const QString& error)
  {
    ASSERT_TRUE(QMetaObject::invokeMethod(&launcher, "onPairingCompleted", Q_ARG(NvComputer*, computer),
                                          Q_ARG(QString, error)));
  }
  static void timedOut(CliPair::Launcher& launcher)
  {
    ASSERT_TRUE(QMetaObject::invokeMethod(&launcher, "onTimeout"));
  }

  StreamingPreferences m_Prefs;
  ComputerManager m_Manager{&m_Prefs};
};

// What one launcher has told the page so far.
struct Told {
  explicit Told(CliPair::Launcher& launcher)
      : searching(&launcher, &CliPair::Launcher::searchingComputer),
        pairing(&launcher, &CliPair::Launcher::pairing), failed(&launcher, &CliPair::Launcher::failed),
        success(&launcher, &CliPair::Launcher::success)
  {
  }
  QSignalSpy searching;
  QSignalSpy pairing;
  QSignalSpy failed;
  QSignalSpy success;
};

TEST_F(PairLauncher, ExecuteStartsTheSearchOnceAndNothingCountsBeforeIt)
{
  CliPair::Launcher launcher(k_Typed, QStringLiteral("0042"));
  Told told(launcher);
  NvComputer host;
  describe(host, QStringLiteral("Den-PC"), false);

  // Before execute every input is ignored, and no host list is no start.
  found(launcher, &host);
  completed(launcher, &host, QString());
  timedOut(launcher);
  launcher.execute(nullptr);
  EXPECT_FALSE(launcher.isExecuted());

  launcher.execute(&m_Manager);
  EXPECT_TRUE(launcher.isExecuted());
  launcher.execute(&m_Manager);
  EXPECT_EQ(told.searching.size(), 1);
  EXPECT_EQ(told.pairing.size() + told.failed.size() + told.success.size(), 0);
}

TEST_F(PairLauncher, AFoundHostIsPairedWithThePinAndOnlyTheFirstResultCounts)
{
  struct Case {
    const char* name;
    QString predefinedPin;
    QString error; // the pairing task's message, empty on success
  };
  const std::vector<Case> cases = {
      {"given PIN, paired", QStringLiteral("0042"), QString()},
      {"made-up PIN, refused", QString(), QStringLiteral("The PIN from the PC didn't match. Please try again.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliPair::Launcher launcher(k_Typed, c.predefinedPin);
    Told told(launcher);
    NvComputer host;
    describe(host, QStringLiteral("Den-PC"), false);
    launcher.execute(&m_Manager);

    found(launcher, &host);
    ASSERT_EQ(told.pairing.size(), 1);
    EXPECT_EQ(told.pairing[0][0].toString(), QStringLiteral("Den-PC"));
    const QString pin = told.pairing[0][1].toString();
    if (c.predefinedPin.isEmpty()) {
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{4}$")).match(pin).hasMatch()) << pin.toStdString();
    } else {
      EXPECT_EQ(pin, c.predefinedPin);
    }
    // The search is over: a second find or a late time-out changes nothing.
    found(launcher, &host);
    timedOut(launcher);
    EXPECT_EQ(told.pairing.size(), 1);
    EXPECT_EQ(told.failed.size(), 0);

    completed(launcher, &host, c.error);
    // Any later result is ignored, whichever way it went.
    completed(launcher, &host, QString());
    completed(launcher, &host, QStringLiteral("late"));
    if (c.error.isEmpty()) {
      EXPECT_EQ(told.success.size(), 1);
      EXPECT_EQ(told.failed.size(), 0);
    } else {
      EXPECT_EQ(told.success.size(), 0);
      ASSERT_EQ(told.failed.size(), 1);
      EXPECT_EQ(told.failed[0][0].toString(), c.error);
    }
  }
}

TEST_F(PairLauncher, AnAlreadyPairedHostOrTheTimeOutEndsTheSearchWithItsText)
{
  struct Case {
    const char* name;
    bool hostFound;
    QString text;
  };
  const std::vector<Case> cases = {
      // The host's own name, whatever was typed.
      {"already paired", true, QStringLiteral("Den-PC is already paired")},
      // The text as typed.
      {"time-out", false, QStringLiteral("Failed to connect to ") + k_Typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliPair::Launcher launcher(k_Typed, QString());
    Told told(launcher);
    NvComputer host;
    describe(host, QStringLiteral("Den-PC"), true);
    launcher.execute(&m_Manager);
    if (c.hostFound) {
      found(launcher, &host);
    } else {
      timedOut(launcher);
    }
    ASSERT_EQ(told.failed.size(), 1);
    EXPECT_EQ(told.failed[0][0].toString(), c.text);

    // Final: nothing after it counts.
    describe(host, QStringLiteral("Den-PC"), false);
    found(launcher, &host);
    completed(launcher, &host, QString());
    timedOut(launcher);
    EXPECT_EQ(told.pairing.size() + told.success.size(), 0);
    EXPECT_EQ(told.failed.size(), 1);
  }
}

} // namespace
