// The status writer: one compact JSON line per event, members in ascending order, whole lines
// under concurrency, and the exit-code and codec names.

#include "playerstatus.h"
#include "stdout_capture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace {

TEST(PlayerStatus, OneCompactLineWithMembersInAscendingOrder)
{
  StdoutCapture capture;
  PlayerStatus::emitEvent("ended", QJsonObject{{"reason", "quit_requested"}, {"exit_code", 0}});
  PlayerStatus::emitEvent("starting", QJsonObject{{"name", "Den"}, {"app", "Desktop"}, {"https_port", 47984},
                                                  {"ratio", 1.5}, {"caps", QJsonObject{{"z", 1}, {"a", QJsonValue()}}}});
  PlayerStatus::emitEvent("tools", QJsonObject());
  // A member named "event" gives way to the event's name.
  PlayerStatus::emitEvent("visibility", QJsonObject{{"event", "other"}, {"state", "hidden"}});
  EXPECT_EQ(capture.stop(), "{\"event\":\"ended\",\"exit_code\":0,\"reason\":\"quit_requested\"}\n"
                            "{\"app\":\"Desktop\",\"caps\":{\"a\":null,\"z\":1},\"event\":\"starting\","
                            "\"https_port\":47984,\"name\":\"Den\",\"ratio\":1.5}\n"
                            "{\"event\":\"tools\"}\n"
                            "{\"event\":\"visibility\",\"state\":\"hidden\"}\n");
}

TEST(PlayerStatus, TheCallersObjectIsNotChanged)
{
  StdoutCapture capture;
  QJsonObject fields{{"state", "live"}};
  PlayerStatus::emitEvent("mic", fields);
  EXPECT_FALSE(fields.contains("event"));
}

TEST(PlayerStatus, ErrorsCarryTheCodeNameAndTheRawNumber)
{
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {{0, "ok"}, {1, "internal"}, {2, "bad_args"}, {3, "identity"}, {4, "host_unreachable"},
                        {5, "not_paired"}, {6, "app_not_found"}, {7, "stream_start_failed"},
                        {8, "connection_lost"}, {9, "host_busy"}, {10, "internal"}, {12, "internal"},
                        {-1, "internal"}};
  StdoutCapture capture;
  for (const Case& c : cases) {
    EXPECT_STREQ(PlayerStatus::codeName(static_cast<PlayerStatus::ExitCode>(c.code)), c.name);
  }
  PlayerStatus::emitError(static_cast<PlayerStatus::ExitCode>(12), QStringLiteral("Something “odd” happened"));
  EXPECT_EQ(capture.stop(), "{\"code\":\"internal\",\"event\":\"error\",\"exit_code\":12,"
                            "\"message\":\"Something “odd” happened\"}\n");
}

TEST(PlayerStatus, CodecNamesByFormatBits)
{
  const std::pair<int, const char*> cases[] = {{0x0001, "H264"}, {0x0004, "H264"}, {0x0100, "HEVC"},
                                               {0x0200, "HEVC"}, {0x1000, "AV1"},  {0x4000, "AV1"},
                                               {0x0101, "H264"}, {0x1100, "HEVC"}, {0, "unknown"},
                                               {0x0030, "unknown"}};
  for (const auto& [format, name] : cases) {
    EXPECT_EQ(PlayerStatus::codecName(format).toStdString(), name) << format;
  }
}

TEST(PlayerStatus, ConcurrentWritersNeverMixALine)
{
  constexpr int k_Threads = 4;
  constexpr int k_PerThread = 500;
  // Long lines make a torn write likely if the lock were missing.
  const QString filler(3000, QLatin1Char('x'));
  StdoutCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_Threads; t++) {
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < k_PerThread; i++) {
        PlayerStatus::emitEvent("stats", QJsonObject{{"thread", t}, {"n", i}, {"filler", filler}});
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::istringstream in(capture.stop());
  std::set<std::pair<int, int>> seen;
  for (std::string line; std::getline(in, line);) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.substr(0, 80);
    seen.insert({doc["thread"].toInt(), doc["n"].toInt()});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(k_Threads * k_PerThread));
}

} // namespace
