// The launcher's live preferences and quality plan without a stream: the caps with and
// without the data saver, the "prefs" line before the connection, the launch plan's budget
// report, and statistics windows that change nothing.

#include "playerbudget.h"
#include "playerlauncher.h"
#include "stdout_capture.h"
#include "streaming/video/decoder.h"

#include <protocol/tf_extension.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

// The protocol library's own receive path for engine messages, here without a socket.
extern "C" void tfHandleControlMessage(uint16_t type, const uint8_t* payload, uint16_t length, uint64_t nowUs);
extern "C" void tfInitializeSession(void);

namespace {

PlayerOptions dataSaverOptions(bool dataSaver)
{
  PlayerOptions o;
  o.command = PlayerOptions::CommandStream;
  o.host = QStringLiteral("127.0.0.1");
  o.name = o.host;
  o.dataSaver = dataSaver;
  return o;
}

std::string compactJson(const QJsonObject& object)
{
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(LivePrefs, CapsWithAndWithoutTheDataSaverAndThePrefsLineBeforeTheConnection)
{
  PlayerLauncher launcher(dataSaverOptions(false), QSslCertificate(), nullptr);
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
  PlayerLauncher launcher(dataSaverOptions(true), QSslCertificate(), nullptr);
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
  EXPECT_EQ(compactJson(PlayerStatus::budgetJson(report)),
            "{\"connection_kbps\":null,\"effective_fps\":30,\"fps_limit\":null,\"goal\":\"balanced\","
            "\"goal_source\":\"player\",\"host_max_kbps\":null,\"limit\":\"client_cap\",\"limit_detail\":null,"
            "\"max_kbps\":4000,\"path\":null,\"plays\":{\"bitrate_kbps\":4000,\"fps\":30,\"height\":1080,"
            "\"width\":1920},\"requested_fps\":0,\"reserved_kbps\":null,\"screen_aspect\":null,"
            "\"source_aspect\":null,\"source_fps\":null,\"target\":{\"bitrate_kbps\":35000,\"fps\":60,"
            "\"height\":1440,\"width\":2560},\"upload_kbps\":null,\"viable\":true,"
              "\"view\":\"fit\",\"view_auto\":false}");

  // A user's frame-rate cap is what the report says was asked for.
  {
    StdoutCapture capture;
    launcher.setLivePrefs(-1, 24, -1);
  }
  ASSERT_TRUE(PlayerStatus::getBudget(&report));
  EXPECT_EQ(report.requestedFps, 24);
  EXPECT_EQ(report.plan.target.fps, 24);
  EXPECT_EQ(report.effectiveFps, 24);
}

TEST(LivePrefs, WindowsWithoutAStartOrThatMoveNothingWriteNoBudgetLine)
{
  PlayerLauncher launcher(dataSaverOptions(false), QSslCertificate(), nullptr);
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
  EXPECT_EQ(compactJson(PlayerStatus::budgetJson(after)), compactJson(PlayerStatus::budgetJson(before)));

  // A real window that leaves the plan where it was publishes but announces nothing.
  stats.measurementStart = 4000000;
  launcher.onStatsWindow(stats, 5000000, 100000, 0x0001);
  EXPECT_EQ(capture.stop(), "");
  ASSERT_TRUE(PlayerStatus::getBudget(&after));
  EXPECT_EQ(after.plan.target.height, 720);
  EXPECT_EQ(after.playsWidth, 1280);
}

// The engine's 20-byte budget record: version, path, goal, limit, maximum kbit/s, a 16-bit
// value, the frame-rate limit, upload and reserved kbit/s (little-endian).
void receiveBudget(uint8_t path, uint8_t goal, uint8_t limit, uint32_t maxKbps, uint16_t fpsLimit, uint32_t uploadKbps,
                   uint32_t reservedKbps)
{
  uint8_t m[20] = {1, path, goal, limit};
  auto put32 = [&m](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
      m[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  };
  put32(4, maxKbps);
  m[10] = static_cast<uint8_t>(fpsLimit);
  m[11] = static_cast<uint8_t>(fpsLimit >> 8);
  put32(12, uploadKbps);
  put32(16, reservedKbps);
  tfHandleControlMessage(TF_MSG_BUDGET, m, sizeof(m), 1);
}

TEST(LivePrefs, TheEnginesBudgetRecordIsFoldedIntoThePlanAndAnnounced)
{
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, TF_CAP_BUDGET);
  QbSetTallowfenCapabilities(0x7C1);
  tfInitializeSession();
  PlayerLauncher launcher(dataSaverOptions(false), QSslCertificate(), nullptr);
  launcher.planLaunchLocked(60, QSize(1920, 1080), QSize(1280, 720));

  StdoutCapture capture;
  VIDEO_STATS stats{};
  stats.measurementStart = 4000000;
  // Relay, quality, the host limits: 6000 kbit/s, 24 frames a second, an upload above what an
  // int holds.
  receiveBudget(2, 3, 7, 6000, 24, 0xFFFFFFFFu, 100);
  launcher.onStatsWindow(stats, 5000000, 500000, 0x0001);
  // Codes the player does not know: the internet path, no limit, the player's own goal; and a
  // ceiling that is not the host's guest maximum binds only a player that adapts.
  receiveBudget(9, 7, 50, 7000, 24, 0, 100);
  launcher.onStatsWindow(stats, 5000000, 500000, 0x0001);
  // The same record again moves nothing and announces nothing.
  launcher.onStatsWindow(stats, 5000000, 500000, 0x0001);
  const std::string out = capture.stop();

  std::vector<QJsonObject> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(at, end - at))).object());
  }
  ASSERT_EQ(lines.size(), 2u) << out;
  auto pick = [](const QJsonObject& o) {
    QJsonObject kept;
    for (const char* name : {"event", "reconnect", "path", "goal", "goal_source", "host_max_kbps", "max_kbps",
                             "upload_kbps", "reserved_kbps", "effective_fps", "fps_limit", "plays"}) {
      kept.insert(QLatin1String(name), o.value(QLatin1String(name)));
    }
    return compactJson(kept);
  };
  EXPECT_EQ(pick(lines[0]),
            "{\"effective_fps\":24,\"event\":\"budget\",\"fps_limit\":\"host\",\"goal\":\"quality\",\"goal_source\":\"host\","
            "\"host_max_kbps\":6000,\"max_kbps\":6000,\"path\":\"relay\",\"plays\":{\"bitrate_kbps\":6000,\"fps\":60,"
            "\"height\":720,\"width\":1280},\"reconnect\":false,\"reserved_kbps\":100,\"upload_kbps\":2147483647}");
  EXPECT_EQ(pick(lines[1]),
            "{\"effective_fps\":60,\"event\":\"budget\",\"fps_limit\":null,\"goal\":\"balanced\","
            "\"goal_source\":\"player\",\"host_max_kbps\":7000,\"max_kbps\":null,\"path\":\"internet\","
            "\"plays\":{\"bitrate_kbps\":10000,\"fps\":60,\"height\":720,\"width\":1280},\"reconnect\":false,"
            "\"reserved_kbps\":null,\"upload_kbps\":null}");
  QbSetTallowfenHost(TF_HOST_NONE, 0);
  tfInitializeSession();
}

} // namespace
