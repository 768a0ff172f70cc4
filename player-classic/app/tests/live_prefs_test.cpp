// The launcher's live preferences and quality plan without a stream: the caps with and
// without the data saver, the "prefs" line before the connection, the launch plan's budget
// report, and statistics windows that change nothing.

#include "playerbudget.h"
#include "playerlauncher.h"
#include "stdout_capture.h"
#include "streaming/video/decoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

PlayerOptions options(bool dataSaver)
{
  PlayerOptions o;
  o.command = PlayerOptions::CommandStream;
  o.host = QStringLiteral("127.0.0.1");
  o.name = o.host;
  o.dataSaver = dataSaver;
  return o;
}

std::string compact(const QJsonObject& object)
{
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(LivePrefs, CapsWithAndWithoutTheDataSaverAndThePrefsLineBeforeTheConnection)
{
  PlayerLauncher launcher(options(false), QSslCertificate(), nullptr);
  struct Step {
    int dataSaver, maxFps, maxKbps; // -1 leaves the value alone
    int fpsCap, kbpsCap;
  };
  const Step steps[] = {
      {0, 0, 0, 0, 0},          // no caps at all
      {1, -1, -1, 30, 4000},    // the saver's caps
      {-1, 24, 3000, 24, 3000}, // the user's lower caps stay
      {-1, 60, 8000, 30, 4000}, // higher ones give way to the saver's
      {-1, 30, 4000, 30, 4000},
      {-1, 31, 4001, 30, 4000},
      {0, -1, -1, 31, 4001}, // without the saver the user's caps hold again
      {-1, 0, -1, 0, 4001},  // a frame-rate cap of 0 is no cap
      {1, -1, 0, 30, 4000},
  };
  StdoutCapture capture;
  for (const Step& s : steps) {
    launcher.setLivePrefs(s.dataSaver, s.maxFps, s.maxKbps);
    EXPECT_EQ(launcher.fpsCap(), s.fpsCap) << s.dataSaver << " " << s.maxFps;
    EXPECT_EQ(launcher.bitrateCapKbps(), s.kbpsCap) << s.dataSaver << " " << s.maxKbps;
  }
  const std::string out = capture.stop();
  // One line per change, with no rates and "applied" false while nothing is connected.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(std::size(steps)));
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "{\"applied\":false,\"bitrate_kbps\":null,\"data_saver\":false,\"event\":\"prefs\",\"fps\":null,"
            "\"max_bitrate_kbps\":0,\"max_fps\":0}");
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
            "{\"applied\":false,\"bitrate_kbps\":null,\"data_saver\":true,\"event\":\"prefs\",\"fps\":null,"
            "\"max_bitrate_kbps\":4000,\"max_fps\":30}\n");
}

TEST(LivePrefs, TheLaunchPlanUnderTheDataSaverAndItsBudgetReport)
{
  PlayerLauncher launcher(options(true), QSslCertificate(), nullptr);
  PlayerStatus::clearBudget();
  // A 1440-line screen at 60 Hz, nothing requested.
  launcher.planLaunchLocked(60, QSize(2560, 1440), QSize(-1, -1));
  EXPECT_EQ(launcher.budgetSizeLocked(1080), QSize(1920, 1080));
  EXPECT_EQ(launcher.budgetSizeLocked(1440), QSize(2560, 1440));
  EXPECT_EQ(launcher.budgetSizeLocked(2160), QSize(2560, 1440));
  EXPECT_EQ(launcher.sentFpsCap(), 30);
  EXPECT_EQ(launcher.sentBitrateCapKbps(), 4000);
  EXPECT_EQ(launcher.effectiveBitrateKbps(), 4000);

  PlayerStatus::BudgetReport report;
  ASSERT_TRUE(PlayerStatus::getBudget(&report));
  EXPECT_EQ(compact(PlayerStatus::budgetJson(report)),
            "{\"connection_kbps\":null,\"effective_fps\":30,\"fps_limit\":null,\"goal\":\"balanced\","
            "\"goal_source\":\"player\",\"host_max_kbps\":null,\"limit\":\"client_cap\",\"limit_detail\":null,"
            "\"max_kbps\":4000,\"path\":null,\"plays\":{\"bitrate_kbps\":4000,\"fps\":30,\"height\":1080,"
            "\"width\":1920},\"requested_fps\":0,\"reserved_kbps\":null,\"screen_aspect\":null,"
            "\"source_aspect\":null,\"source_fps\":null,\"target\":{\"bitrate_kbps\":"
            + std::to_string(report.plan.maxBitrateKbps)
            + ",\"fps\":30,\"height\":1080,\"width\":1920},\"upload_kbps\":null,\"viable\":true,"
              "\"view\":\"fit\",\"view_auto\":false}");

  // A user's frame-rate cap is what the report says was asked for.
  {
    StdoutCapture capture;
    launcher.setLivePrefs(-1, 24, -1);
  }
  ASSERT_TRUE(PlayerStatus::getBudget(&report));
  EXPECT_EQ(report.requestedFps, 24);
  EXPECT_EQ(report.plan.chosenFps, 24);
  EXPECT_EQ(report.effectiveFps, 24);
}

TEST(LivePrefs, WindowsWithoutAStartOrThatMoveNothingWriteNoBudgetLine)
{
  PlayerLauncher launcher(options(false), QSslCertificate(), nullptr);
  launcher.planLaunchLocked(60, QSize(1920, 1080), QSize(1280, 720));
  PlayerStatus::BudgetReport before;
  ASSERT_TRUE(PlayerStatus::getBudget(&before));

  StdoutCapture capture;
  VIDEO_STATS stats{};
  stats.totalFrames = stats.receivedFrames = stats.decodedFrames = 60;
  stats.totalDecodeTime = 60000;
  stats.measurementStart = 0; // no start
  launcher.onStatsWindow(stats, 5000000, 100000, 0x0100);
  stats.measurementStart = 5000000; // not before now
  launcher.onStatsWindow(stats, 5000000, 100000, 0x0100);
  PlayerStatus::BudgetReport after;
  ASSERT_TRUE(PlayerStatus::getBudget(&after));
  EXPECT_EQ(compact(PlayerStatus::budgetJson(after)), compact(PlayerStatus::budgetJson(before)));

  // A real window that leaves the plan where it was publishes but announces nothing.
  stats.measurementStart = 4000000;
  launcher.onStatsWindow(stats, 5000000, 100000, 0x0001);
  EXPECT_EQ(capture.stop(), "");
  ASSERT_TRUE(PlayerStatus::getBudget(&after));
  EXPECT_EQ(after.plan.chosenLines, 720);
  EXPECT_EQ(after.playsWidth, 1280);
}

} // namespace
