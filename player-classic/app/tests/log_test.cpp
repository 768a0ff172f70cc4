// The run's log file: SDL, Qt and FFmpeg lines in their formats, the launch-key redaction, the
// per-run cap, queued writes in streaming mode (and without a thread to write them), and a new
// owner-only file per run.

#include "path.h"
#include "playerlog.h"
#include "streamutils.h"
#include "support.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>

#include <SDL.h>
extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class LogTest : public testing::Test {
protected:
  void SetUp() override
  {
    m_Saved = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(m_Dir.path()));
    Path::initialize(true);
    // The run's character total and its file are the process's: each case starts a run of its
    // own.
    PlayerLog::testing::setCharacterTotal(0);
  }
  void TearDown() override
  {
    PlayerLog::shutDown();
    PlayerLog::testing::closeFile();
    QDir::setCurrent(m_Saved);
  }
  std::string logText()
  {
    PlayerLog::testing::drain();
    return tp_test::readFile(PlayerLog::logFilePath().toStdString());
  }
  tp_test::TempDir m_Dir;
  QString m_Saved;
};

TEST_F(LogTest, EachSourceHasItsLineFormat)
{
  PlayerLog::setUp();
  const std::string path = PlayerLog::logFilePath().toStdString();
  ASSERT_TRUE(std::regex_match(path, std::regex(m_Dir.path() + "/TallowfenPlayer-\\d+\\.log"))) << path;
  EXPECT_EQ(tp_test::fileMode(path), 0600);

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "sdl %d", 1);
  SDL_LogWarn(SDL_LOG_CATEGORY_ASSERT, "sdl warn");
  SDL_LogCritical(SDL_LOG_CATEGORY_VIDEO, "sdl critical");
  qWarning("qt %d", 2);
  qInfo() << "Found" << QStringLiteral("x");
  av_log(nullptr, AV_LOG_ERROR, "ffmpeg whole\n");
  av_log(nullptr, AV_LOG_WARNING, "ffmpeg part one, ");
  av_log(nullptr, AV_LOG_WARNING, "part two\n");
  av_log(nullptr, AV_LOG_DEBUG, "above the level\n");

  const std::string t = "\\d\\d:\\d\\d:\\d\\d";
  const std::string text = logText();
  const std::string wanted = t + " - SDL Info \\(0\\): sdl 1\n" + t + " - SDL Warn \\(2\\): sdl warn\n" + t +
                             " - SDL Critical \\(5\\): sdl critical\n" + t + " - Qt Warning: qt 2\n" + t +
                             " - Qt Info: Found \"x\"\n" + t + " - FFmpeg: ffmpeg whole\n" + t +
                             " - FFmpeg: ffmpeg part one, part two\n";
  EXPECT_TRUE(std::regex_match(text, std::regex(wanted))) << text;
}

TEST_F(LogTest, LaunchKeysAreRedactedAndTheRestKept)
{
  PlayerLog::setUp();
  logToLoggerStream(QStringLiteral("GET /launch?uniqueid=0123&rikey=00aaBB11cc&rikeyid=-1234567&rikey=ff&"
                                   "localAudioPlayMode=0&rikeyid=42\n"));
  // Each value ends where its character class ends; an empty value stays empty.
  logToLoggerStream(QStringLiteral("&rikey=ab_C9-cd&rikeyid=12a&rikey=&x=1&rikeyid=&rikey=\u00e9t\u00e9 &rikeyId=5\n"));
  EXPECT_EQ(logText(), "GET /launch?uniqueid=0123&rikey=REDACTED&rikeyid=REDACTED&rikey=REDACTED&"
                       "localAudioPlayMode=0&rikeyid=REDACTED\n"
                       "&rikey=REDACTED-cd&rikeyid=REDACTEDa&rikey=&x=1&rikeyid=&rikey=REDACTED &rikeyId=5\n");
}

TEST_F(LogTest, TheLineThatReachesTheCapIsReplacedAndLaterLinesDropped)
{
  PlayerLog::setUp();
  logToLoggerStream(QStringLiteral("before\n"));
  PlayerLog::testing::setCharacterTotal(10485750);
  logToLoggerStream(QStringLiteral("0123456789abcdefghi\n")); // 20 characters: 10,485,770
  logToLoggerStream(QStringLiteral("after\n"));
  EXPECT_EQ(logText(), "before\nLog size limit reached!");

  // Below the cap a line goes out whole.
  PlayerLog::testing::setCharacterTotal(0);
  logToLoggerStream(QString(9, QLatin1Char('x')) + QLatin1Char('\n'));
  EXPECT_EQ(logText(), "before\nLog size limit reached!xxxxxxxxx\n");
}

TEST_F(LogTest, TheCapCountsCharactersNotBytes)
{
  PlayerLog::setUp();
  PlayerLog::testing::setCharacterTotal(PlayerLog::k_MaxLogCharacters - 3);
  logToLoggerStream(QStringLiteral("äö\n")); // three characters, five bytes
  EXPECT_EQ(logText(), "Log size limit reached!");
}

TEST_F(LogTest, StreamingModeQueuesLinesAndKeepsTheirOrder)
{
  PlayerLog::setUp();
  StreamUtils::enterAsyncLoggingMode();
  std::string expected;
  for (int i = 0; i < 2000; i++) {
    logToLoggerStream(QStringLiteral("line %1\n").arg(i));
    expected += "line " + std::to_string(i) + "\n";
  }
  StreamUtils::exitAsyncLoggingMode();
  PlayerLog::testing::drain();
  logToLoggerStream(QStringLiteral("direct\n"));
  EXPECT_EQ(logText(), expected + "direct\n");
  EXPECT_EQ(g_AsyncLoggingEnabled.load(), 0);
}

// A user at the process limit: no thread can start. Streaming mode then writes each line on
// the thread that logs it, SDL's, Qt's and FFmpeg's, and the end of the run waits for nothing.
// The run is a child of the test, so that the limit is its own; it drops to a stock user first
// when the test runs as root, whose threads the limit does not count.
TEST_F(LogTest, WithNoRoomForAWriterThreadLinesAreWrittenByTheirCallers)
{
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PlayerLog::setUp();
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(3);
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(3);
    }
    StreamUtils::enterAsyncLoggingMode();
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "sdl while no thread starts");
    qWarning("qt while no thread starts");
    av_log(nullptr, AV_LOG_ERROR, "ffmpeg while no thread starts\n");
    StreamUtils::exitAsyncLoggingMode();
    PlayerLog::shutDown();
    _exit(0);
  }
  int status = 0;
  pid_t ended = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       (ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the run stalled in its log for 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the limit could not be set";
  const QStringList files = QDir(QString::fromStdString(m_Dir.path())).entryList({QStringLiteral("TallowfenPlayer-*.log")});
  ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
  const std::string text = tp_test::readFile(m_Dir.file(files.front().toStdString()));
  const std::string t = "\\d\\d:\\d\\d:\\d\\d";
  EXPECT_TRUE(std::regex_match(text, std::regex(t + " - SDL Info \\(0\\): sdl while no thread starts\n" + t +
                                                " - Qt Warning: qt while no thread starts\n" + t +
                                                " - FFmpeg: ffmpeg while no thread starts\n")))
      << text;
}

TEST_F(LogTest, ASecondRunInTheSameSecondLeavesTheFirstFileAlone)
{
  // The names of this second and the next two exist already: the run writes to standard error.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (qint64 s = now; s < now + 3; s++) {
    tp_test::writeFile(m_Dir.file("TallowfenPlayer-" + std::to_string(s) + ".log"), "first run\n");
  }
  PlayerLog::setUp();
  EXPECT_TRUE(PlayerLog::logFilePath().isEmpty());
  logToLoggerStream(QStringLiteral("to stderr\n"));
  PlayerLog::testing::drain();
  for (qint64 s = now; s < now + 3; s++) {
    EXPECT_EQ(tp_test::readFile(m_Dir.file("TallowfenPlayer-" + std::to_string(s) + ".log")), "first run\n");
  }
}

} // namespace
