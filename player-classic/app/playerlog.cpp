#include "playerlog.h"

#include "path.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTextStream>
#include <QTime>

#include <SDL.h>

extern "C" {
#include <libavutil/log.h>
}

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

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

// The one thread that writes queued lines, in queue order. Starting it never logs, and a start
// that fails leaves the line with its caller: a thread pool's failed start warned through the
// log under the pool's own lock, so the thread that logged waited on itself, every other one
// that logged behind it, and the lines queued before waited for a thread that never ran.
class LineWriter {
public:
  ~LineWriter() { stop(); }

  // False when the line is not queued (no writer thread could be started).
  bool queue(QString&& line)
  {
    {
      std::lock_guard lock(m_Mutex);
      if (!m_Running) {
        // A thread that ended holds nothing any more: it only needs joining.
        if (m_Thread.joinable()) {
          m_Thread.join();
        }
        try {
          m_Thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          return false;
        }
        m_Running = true;
      }
      m_Lines.push_back(std::move(line));
    }
    m_Changed.notify_all();
    return true;
  }

  // Until every line queued so far is written.
  void drain()
  {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Lines.empty() && !m_Writing; });
  }

  // Writes what is queued, then ends the thread; the next queued line starts another.
  void stop()
  {
    std::thread ending;
    {
      std::lock_guard lock(m_Mutex);
      m_Stopping = true;
      ending = std::move(m_Thread);
    }
    m_Changed.notify_all();
    if (ending.joinable()) {
      ending.join();
    }
    std::lock_guard lock(m_Mutex);
    m_Stopping = false;
  }

private:
  void run()
  {
    std::unique_lock lock(m_Mutex);
    for (;;) {
      m_Changed.wait(lock, [this] { return m_Stopping || !m_Lines.empty(); });
      if (m_Lines.empty()) {
        m_Running = false;
        return;
      }
      const QString line = std::move(m_Lines.front());
      m_Lines.pop_front();
      m_Writing = true;
      lock.unlock();
      writeLine(line);
      lock.lock();
      m_Writing = false;
      m_Changed.notify_all();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<QString> m_Lines;
  bool m_Writing = false;
  bool m_Running = false;
  bool m_Stopping = false;
  std::thread m_Thread;
};

// After the stream and the file it writes into: destroyed first, it writes what is left.
LineWriter s_LineWriter;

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
  // Only this user's own logs count: a folder that others write into too (portable mode in a
  // shared folder) keeps theirs.
  const uint me = ::geteuid();
  qsizetype kept = 0;
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink() || entry.ownerId() != me) {
      continue;
    }
    if (++kept <= PlayerLog::k_MaxLogFiles) {
      continue;
    }
    qInfo() << "Removing old log file:" << entry.fileName();
    QFile::remove(entry.absoluteFilePath());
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

  // While streaming the one writer thread takes the lines in queue order; the caller only
  // copies.
  if (g_AsyncLoggingEnabled.load(std::memory_order_acquire) > 0 && s_LineWriter.queue(std::move(line))) {
    return;
  }
  writeLine(line);
}

namespace PlayerLog {

void setUp()
{
  // The user's state folder may not exist yet; made here, it is the user's alone.
  const QString dir = Path::getLogDir();
  if (!QDir(dir).exists() && QDir().mkpath(dir)) {
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  const QString path = QDir(dir)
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
  s_LineWriter.stop();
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
  s_LineWriter.drain();
}

void closeFile()
{
  s_LineWriter.drain();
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
