#pragma once
// Small helpers for the player's tests: private temporary folders, child programs with their
// output captured, and jq over a status line.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tp_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_Path; }
  std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

// A home of this process's own (settings, caches), made fresh and removed at exit: HOME and the
// XDG config and cache folders point into it, and no runtime folder is inherited.
const TempDir& usePrivateHome();

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env; // set (or, with an empty value, unset)
  std::string cwd;
  std::string stdinText;
  bool closeStdout = false; // stdout is a pipe whose reading end is already closed
  int stdinFd = -1;         // spawn: the child's standard input (else /dev/null)
  int timeoutMs = 60000;
};

struct RunResult {
  int status = -1;   // exit status, -1 when killed by a signal or not run
  int signal = 0;    // the signal that ended it
  std::string out;
  std::string err;
  std::vector<std::string> lines() const; // stdout split at line feeds, no empty last line
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Puts a folder first on this process's PATH (once), so that the programs in it are found by
// name, as a user's shell finds them.
bool putFirstOnPath(const std::string& folder);

// Starts a program in the background, in a process group of its own, with stdout and stderr
// to files; its pid (and process group id).
int spawn(const std::vector<std::string>& argv, const RunOptions& options, const std::string& outFile,
          const std::string& errFile);
// A pipe to a spawned program's standard input, held open until closed or destroyed, so that a
// program reading commands there waits for them instead of meeting the end of input.
class InputPipe {
public:
  InputPipe();
  ~InputPipe();
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  // The end the child reads (RunOptions::stdinFd); closed here once the child has it.
  int readEnd() const { return m_Read; }
  void closeReadEnd();
  // Writes all of it; false when the pipe is closed or broken.
  bool write(const std::string& text);
  // The end of input for the child.
  void close();

private:
  int m_Read = -1;
  int m_Write = -1;
};

// The folders and files of one player run against the engine: its working folder, its home,
// the paired identity, the engine's certificate and its captured output.
struct PlayerFiles {
  TempDir dir;
  std::string cwd = dir.file("cwd");
  std::string home = dir.file("home");
  std::string identity = dir.file("paired");
  std::string serverCert = dir.file("engine.pem");
  std::string out = dir.file("out");
  std::string err = dir.file("err");

  // Starts the player in the working folder with this environment, its output to `out` and
  // `err` and its standard input the pipe; its pid, or -1.
  int spawnWithInput(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env,
                     InputPipe& input) const;
};

// Waits for a spawned program; its exit status, or -(signal) when a signal ended it.
int waitFor(int pid, int timeoutMs);

// Waits up to timeoutMs for a spawned program to end, without reaping it: until it is reaped its
// id, and so its process group's, stays its own. True once it has ended.
bool endedWithin(int pid, int timeoutMs);

// waitFor for a player whose output went to files. When the leak checker itself crashed at the
// very end (its thread-suspending tracer caught a signal), the status is the checker's, not the
// program's: the program's own final status line says how it ended, so that exit code stands.
int waitForPlayer(int pid, int timeoutMs, const std::string& outFile, const std::string& errFile);

// `jq -r <filter>` over one JSON text; the output without its last line feed. Plain member
// paths whose output is certain are read in-process; jqProgram always runs jq.
std::string jq(const std::string& json, const std::string& filter);
std::string jqProgram(const std::string& json, const std::string& filter);
// A member of a status line, as `jq -r` prints it.
std::string field(const std::string& line, const std::string& name);

// How many times part occurs in text, without overlaps.
size_t countOf(const std::string& text, const std::string& part);

std::string readFile(const std::string& path);
// The text's lines, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);
void writeFile(const std::string& path, const std::string& content);
// The permission bits of a file, or -1.
int fileMode(const std::string& path);

// A loopback port of the test's own that refuses connections: bound, never listening.
class ClosedPort {
public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int number() const { return m_Port; }

private:
  int m_Fd = -1;
  int m_Port = 0;
};

// A loopback port that nothing listens on, no longer held.
int silentPort();

} // namespace tp_test
