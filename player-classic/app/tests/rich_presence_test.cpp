// Rich presence against the stand-in of the client library: nothing at all is called with the
// preference off; with it on, the presence is published once, the library's events are logged
// from runCallbacks, and the presence is cleared before the connection is shut down.

#include "richpresencemanager.h"
#include "streamingpreferences.h"
#include "support.h"

#include <discord_rpc_standin.h>

#include <QDateTime>
#include <QSettings>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QString> s_Messages;
void collectMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  s_Messages.push_back((type == QtWarningMsg ? "W " : "I ") + message);
}

class RichPresence : public testing::Test {
protected:
  void SetUp() override {
    m_SavedFormat = QSettings::defaultFormat();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(m_Dir.path()));
    QSettings().clear();
    richpresence_standin::reset();
    s_Messages.clear();
    m_Previous = qInstallMessageHandler(collectMessage);
  }
  // A later case of the same process keeps the store format it had.
  void TearDown() override {
    qInstallMessageHandler(m_Previous);
    QSettings::setDefaultFormat(m_SavedFormat);
  }

  tp_test::TempDir m_Dir;
  QtMessageHandler m_Previous = nullptr;
  QSettings::Format m_SavedFormat = QSettings::NativeFormat;
};

TEST_F(RichPresence, OffCallsNothingAtAll) {
  StreamingPreferences prefs;
  prefs.richPresence = false;
  {
    RichPresenceManager manager(prefs, "Desktop");
    manager.runCallbacks();
    manager.runCallbacks();
  }
  EXPECT_TRUE(richpresence_standin::snapshot().calls.empty());
}

TEST_F(RichPresence, OnPublishesTheAppAndClearsItAtTheEnd) {
  StreamingPreferences prefs;
  prefs.richPresence = true;
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  {
    RichPresenceManager manager(prefs, "Desktop");
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    auto record = richpresence_standin::snapshot();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"Discord_Initialize", "Discord_UpdatePresence"}));
    EXPECT_FALSE(record.applicationId.empty());
    EXPECT_EQ(record.applicationId.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(record.state, "Streaming Desktop");
    EXPECT_EQ(record.largeImageKey, "icon");
    EXPECT_GE(record.startTimestamp, before);
    EXPECT_LE(record.startTimestamp, after);
    const auto start = record.startTimestamp;

    richpresence_standin::postReady("lumen");
    richpresence_standin::postDisconnected(2, "pipe closed");
    richpresence_standin::postErrored(4000, "bad payload");
    manager.runCallbacks();
    ASSERT_EQ(s_Messages.size(), 3u);
    EXPECT_EQ(s_Messages[0], "I Discord integration ready for user: lumen");
    EXPECT_EQ(s_Messages[1], "I Discord integration disconnected: 2 pipe closed");
    EXPECT_EQ(s_Messages[2], "W Discord integration error: 4000 bad payload");
    manager.runCallbacks();
    EXPECT_EQ(s_Messages.size(), 3u);
    // The start time stays the manager's creation time.
    EXPECT_EQ(richpresence_standin::snapshot().startTimestamp, start);
  }
  const auto calls = richpresence_standin::snapshot().calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Discord_ClearPresence");
  EXPECT_EQ(calls.back(), "Discord_Shutdown");
  EXPECT_FALSE(richpresence_standin::snapshot().hasPresence);
}

TEST_F(RichPresence, AppNamesAreSentAsUtf8) {
  StreamingPreferences prefs;
  prefs.richPresence = true;
  RichPresenceManager manager(prefs, QString::fromUtf8("Sp\xC3\xA4t %1 Runde"));
  EXPECT_EQ(richpresence_standin::snapshot().state, "Streaming Sp\xC3\xA4t %1 Runde");
}

} // namespace
