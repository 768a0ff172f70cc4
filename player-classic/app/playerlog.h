#pragma once
// The run's log file and the redirection of SDL's, Qt's and FFmpeg's log output into it: one
// line format per source, secret launch-query fields masked, a per-run cap, and (while a
// stream runs) disk writes moved to one writer thread so streaming threads never wait for the
// disk. Only the GUI path of the entry point uses it.

#include <QString>

#include <atomic>
#include <cstdint>

// Above 0 while a session's event loop runs: lines are queued to the log writer instead of
// being written by the calling thread (StreamUtils::enter/exitAsyncLoggingMode).
extern std::atomic<std::int32_t> g_AsyncLoggingEnabled;

namespace PlayerLog {

// The cap on characters (UTF-16 code units) handed to the log in one run.
inline constexpr std::uint64_t k_MaxLogCharacters = 10485760;
// How many log files the log folder keeps, the new one included.
inline constexpr int k_MaxLogFiles = 10;

// Opens "TallowfenPlayer-<seconds>.log" in Path::getLogDir() (new-only, owner-only; without it
// the lines stay on standard error), installs the three handlers and removes old log files.
void setUp();

// Puts back SDL's earlier output function, removes the Qt handler, gives FFmpeg its default
// callback, then waits without limit until every queued line is written.
void shutDown();

// The path of the open log file; empty while the lines go to standard error.
QString logFilePath();

} // namespace PlayerLog

// The single way into the log stream: redaction, the cap, then a direct or queued write.
void logToLoggerStream(QString line);

namespace PlayerLog::testing {
// Sets the run's character total, so the cap can be reached without writing ten million
// characters first.
void setCharacterTotal(std::uint64_t total);
// Waits until every queued line is written.
void drain();
// Closes the file a setUp opened and points the stream at standard error again, as at program
// load, so that the next setUp of the process opens a file of its own.
void closeFile();
} // namespace PlayerLog::testing
