#pragma once
// Runs a program for a test: arguments, extra environment, output captured to a file,
// waits with a time-out, and signals.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test {

class child_process_t {
public:
  // env entries are "NAME=value" and are added to (or replace) the test's environment.
  child_process_t(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::filesystem::path& output);
  ~child_process_t();

  pid_t pid() const { return pid_; }
  void signal(int sig) const;

  // The exit status (code, or 128 + signal) once the child ended, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  std::string output() const;
  // Polls the captured output until it contains text, or the time-out passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
  // Polls until the file exists; false when the time-out passes or the child ended first.
  bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout);
  // SIGTERM, and SIGKILL when it has not ended within the grace.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds{10});

private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path output_;
};

// A fresh folder under the system's temporary folder, removed by its destructor.
class temp_dir_t {
public:
  temp_dir_t();
  ~temp_dir_t();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// A copy of an app bundle (`bundle`, its Kestrove.app folder) linked file by file into a
// fresh folder beside it, removed by its destructor: an app run from the copy starts an engine
// of another path, which the bundle's other runs do not take for a stray of theirs. folder()
// holds the copy's Kestrove.app.
class bundle_copy_t {
public:
  explicit bundle_copy_t(const std::filesystem::path& bundle);
  ~bundle_copy_t();
  bundle_copy_t(const bundle_copy_t&) = delete;
  bundle_copy_t& operator=(const bundle_copy_t&) = delete;
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path bundle() const { return folder_ / "Kestrove.app"; }

private:
  std::filesystem::path folder_;
};

std::string read_text(const std::filesystem::path& path);
// Makes the file hold exactly the text, making its folder if need be.
void write_text(const std::filesystem::path& path, const std::string& text);

// Bytes in lower-case hex.
std::string hex_of(std::string_view bytes);

// Seconds since the Unix epoch, as tickets and invite records carry their times.
std::int64_t unix_seconds();

// Moves the calling test process into a network namespace of its own with only its loopback up,
// so whatever binds there (wildcard addresses included) stays inside. False where that is not
// allowed (not root): the process stays on the host's network.
bool enter_loopback_namespace();

// Standard output of a shell command line (standard error stays the test's own).
std::string shell_output(const std::string& command);

// Where each thread of a live process waits, for the report of a program that went silent: each
// thread's kernel state and wait channel, then gdb's backtrace of every thread (a line saying so
// when gdb could not attach).
std::string thread_stacks(pid_t pid);

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A base port whose derived ports (base - 5 to base + 21) are free on loopback, so engines
// of tests running at the same time do not collide. The range stays this process's (no other
// test's pick is given it, free or not) until it is released or the process ends.
int free_base_port();
// Gives the range of a base from free_base_port back, once nothing of this process uses it.
void release_base_port(int base);

// While it lives, no file of this process may grow past `bytes`: a write beyond fails with
// EFBIG (SIGXFSZ ignored meanwhile), as on a full disk, and for root as well, whom folder
// rights do not stop.
class file_size_limit_t {
public:
  explicit file_size_limit_t(std::uint64_t bytes);
  ~file_size_limit_t();
  file_size_limit_t(const file_size_limit_t&) = delete;
  file_size_limit_t& operator=(const file_size_limit_t&) = delete;

private:
  struct saved_t;
  std::unique_ptr<saved_t> saved_;
};

// A TCP port bound on a loopback address and never listening: connecting there is refused,
// and while this lives no other program can take the port (one merely closed again could be
// anyone's by the time a test connects). Port 0 lets the kernel pick; held() says if binding
// worked, as a wanted port may be another program's.
class refused_port_t {
public:
  explicit refused_port_t(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~refused_port_t();
  refused_port_t(const refused_port_t&) = delete;
  refused_port_t& operator=(const refused_port_t&) = delete;

  bool held() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A 127.0.0.1 port that refuses connections for as long as the test process runs.
std::uint16_t refused_port();

// Waits until a TCP connection to the loopback port is accepted; false at the timeout.
bool wait_until_accepting(int port, std::chrono::milliseconds timeout);

// The arguments that keep an engine started by a test on loopback and on free ports.
std::vector<std::string> loopback_engine_args();

} // namespace test
