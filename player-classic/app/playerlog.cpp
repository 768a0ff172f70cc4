#include "playerlog.h"

#include "path.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTextStream>
#include <QThreadPool>
#include <QTime>

#include <SDL.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

std::atomic<std::int32_t> g_AsyncLoggingEnabled{0};

namespace {

// Program-load state: the stream starts on standard error and is pointed at the file once it
// is open; it is never closed before the process exits. The file is declared first so that
// the stream, destroyed first at exit, never flushes into a closed file.
QFile s_LoggerFile;
QFile s_StandardError; // the stream's device again after a test closed the file
QTextStream s_LoggerStream(stderr);
QString s_LoggerFilePath;
QMutex s_LoggerLock;
QThreadPool s_LoggerThread;
QElapsedTimer s_LoggerTime;
std::atomic<std::uint64_t> s_LoggerCharacters{0};

// The launch query carries the stream's key and key id; neither reaches the file. The two rules
// are "&rikey=\w+" and "&rikeyid=[\d-]+" (Unicode classes), applied in that order to every
// occurrence; they are matched by hand because streaming threads pay for every line they log.
bool isWordCharacter(QChar c)
{
  return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool isKeyIdCharacter(QChar c)
{
  return c.isDigit() || c == QLatin1Char('-');
}

void redactField(QString& line, QLatin1StringView field, bool (*accepts)(QChar))
{
  static const QString k_Redacted = QStringLiteral("REDACTED");
  qsizetype from = 0;
  while ((from = line.indexOf(field, from)) >= 0) {
    const qsizetype start = from + field.size();
    qsizetype end = start;
    while (end < line.size() && accepts(line.at(end))) {
      end++;
    }
    if (end > start) {
      line.replace(start, end - start, k_Redacted);
      from = start + k_Redacted.size();
    } else {
      from = start;
    }
  }
}

SDL_LogOutputFunction s_OldSdlLogFn = nullptr;
void* s_OldSdlLogUserdata = nullptr;

// FFmpeg's formatter keeps whether the next message starts a line.
std::atomic<int> s_FfmpegPrintPrefix{1};

// Hours, minutes and seconds since set-up; empty past 24 hours (no time of day holds it).
QString elapsedText()
{
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(s_LoggerTime.elapsed())).toString(QStringLiteral("hh:mm:ss"));
}

void writeLine(const QString& line)
{
  QMutexLocker lock(&s_LoggerLock);
  s_LoggerStream << line;
  s_LoggerStream.flush();
}

const char* sdlPriorityWord(int priority)
{
  switch (priority) {
  case SDL_LOG_PRIORITY_VERBOSE: return "Verbose";
  case SDL_LOG_PRIORITY_DEBUG: return "Debug";
  case SDL_LOG_PRIORITY_INFO: return "Info";
  case SDL_LOG_PRIORITY_WARN: return "Warn";
  case SDL_LOG_PRIORITY_ERROR: return "Error";
  case SDL_LOG_PRIORITY_CRITICAL: return "Critical";
  default: return "Unknown";
  }
}

const char* qtTypeWord(QtMsgType type)
{
  switch (type) {
  case QtDebugMsg: return "Debug";
  case QtWarningMsg: return "Warning";
  case QtCriticalMsg: return "Critical";
  case QtFatalMsg: return "Fatal";
  case QtInfoMsg: return "Info";
  }
  return "Unknown";
}

void sdlLogToDiskHandler(void*, int category, SDL_LogPriority priority, const char* message)
{
  logToLoggerStream(QStringLiteral("%1 - SDL %2 (%3): %4\n")
                        .arg(elapsedText(), QLatin1String(sdlPriorityWord(priority)), QString::number(category),
                             QString::fromUtf8(message)));
}

void qtLogToDiskHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
  logToLoggerStream(QStringLiteral("%1 - Qt %2: %3\n").arg(elapsedText(), QLatin1String(qtTypeWord(type)), message));
}

void ffmpegLogToDiskHandler(void* ptr, int level, const char* fmt, va_list vl)
{
  if ((level & 0xFF) > av_log_get_level()) {
    return;
  }
  char buffer[1024];
  int printPrefix = s_FfmpegPrintPrefix.load();
  const bool startsLine = printPrefix != 0;
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line(ptr, level, fmt, copy, buffer, sizeof(buffer), &printPrefix);
  va_end(copy);
  s_FfmpegPrintPrefix.store(printPrefix);

  const QString text = QString::fromUtf8(buffer);
  logToLoggerStream(startsLine ? QStringLiteral("%1 - FFmpeg: %2").arg(elapsedText(), text) : text);
}

void removeOldLogFiles()
{
  QDir logDir(Path::getLogDir());
  const QFileInfoList entries = logDir.entryInfoList(QStringList() << QStringLiteral("TallowfenPlayer-*.log"),
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
  for (qsizetype i = PlayerLog::k_MaxLogFiles; i < entries.size(); i++) {
    qInfo() << "Removing old log file:" << entries.at(i).fileName();
    QFile::remove(entries.at(i).absoluteFilePath());
  }
}

} // namespace

void logToLoggerStream(QString line)
{
  if (line.contains(QLatin1StringView("&rikey"))) {
    redactField(line, QLatin1StringView("&rikey="), isWordCharacter);
    redactField(line, QLatin1StringView("&rikeyid="), isKeyIdCharacter);
  }

  const std::uint64_t length = static_cast<std::uint64_t>(line.size());
  const std::uint64_t before = s_LoggerCharacters.fetch_add(length);
  if (before >= PlayerLog::k_MaxLogCharacters) {
    return;
  }
  if (before + length >= PlayerLog::k_MaxLogCharacters) {
    line = QStringLiteral("Log size limit reached!");
  }

  if (g_AsyncLoggingEnabled.load(std::memory_order_acquire) > 0) {
    // The one writer thread takes the lines in queue order; the caller only copies.
    s_LoggerThread.start([line = std::move(line)] { writeLine(line); });
  } else {
    writeLine(line);
  }
}

namespace PlayerLog {

void setUp()
{
  const QString path = QDir(Path::getLogDir())
                           .absoluteFilePath(QStringLiteral("TallowfenPlayer-%1.log")
                                                 .arg(QDateTime::currentSecsSinceEpoch()));
  // New-only: a second run in the same second keeps its lines on standard error rather than
  // writing into the first run's file.
  QMutexLocker lock(&s_LoggerLock);
  s_LoggerFile.setFileName(path);
  if (s_LoggerFile.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    std::fprintf(stderr, "Redirecting log output to %s\n", qPrintable(path));
    s_LoggerStream.setDevice(&s_LoggerFile);
    s_LoggerFilePath = path;
  }
  lock.unlock();

  s_LoggerThread.setMaxThreadCount(1);
  s_LoggerTime.start();

  SDL_LogGetOutputFunction(&s_OldSdlLogFn, &s_OldSdlLogUserdata);
  SDL_LogSetOutputFunction(sdlLogToDiskHandler, nullptr);
  qInstallMessageHandler(qtLogToDiskHandler);
  av_log_set_callback(ffmpegLogToDiskHandler);

  removeOldLogFiles();
}

void shutDown()
{
  SDL_LogSetOutputFunction(s_OldSdlLogFn, s_OldSdlLogUserdata);
  qInstallMessageHandler(nullptr);
  av_log_set_callback(av_log_default_callback);
  s_LoggerThread.waitForDone(-1);
}

QString logFilePath()
{
  QMutexLocker lock(&s_LoggerLock);
  return s_LoggerFilePath;
}

} // namespace PlayerLog

namespace PlayerLog::testing {

void setCharacterTotal(std::uint64_t total)
{
  s_LoggerCharacters.store(total);
}

void drain()
{
  s_LoggerThread.waitForDone(-1);
}

void closeFile()
{
  s_LoggerThread.waitForDone(-1);
  QMutexLocker lock(&s_LoggerLock);
  if (!s_LoggerFile.isOpen()) {
    return;
  }
  s_LoggerStream.flush();
  if (!s_StandardError.isOpen()) {
    s_StandardError.open(stderr, QIODevice::WriteOnly);
  }
  s_LoggerStream.setDevice(&s_StandardError);
  s_LoggerFile.close();
  s_LoggerFilePath.clear();
}

} // namespace PlayerLog::testing
