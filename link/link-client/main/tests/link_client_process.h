#pragma once
// tallowfen-link-client as the engine and a person run it: arguments, an environment (the
// test's own less any TALLOWFEN_LINK_ variable, plus the case's, which replace the test's),
// standard input from a text, standard output and standard error captured apart, standard error on
// a terminal if asked.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace link_client_test {

struct run_setup_t {
  std::vector<std::string> args;
  std::vector<std::string> env{}; // "NAME=value"
  std::string stdin_text{};
  bool stderr_on_terminal = false;
  // The file-creation mask the program starts with; the test's own when none.
  std::optional<mode_t> umask{};
};

struct run_result_t {
  int exit_code = -1; // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program to its end (killed after 30 seconds).
run_result_t run_link_client(const run_setup_t& setup);

// The program left running, as the engine keeps `run`: standard input stays open until closed,
// both outputs are collected as they come. Killed when the handle goes.
class live_link_client_t {
public:
  explicit live_link_client_t(const run_setup_t& setup);
  ~live_link_client_t();
  live_link_client_t(const live_link_client_t&) = delete;
  live_link_client_t& operator=(const live_link_client_t&) = delete;

  void write_stdin(const std::string& text);
  void close_stdin();
  // Until the output holds the text; false when the time-out or the program's end came first.
  bool wait_for_out(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds{20});
  bool wait_for_err(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds{20});
  // The exit code (-1 for a signal) once the program ended by itself; none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds{20});
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return m_pid; }

private:
  bool wait_for(const std::string& stream_text_name, const std::string& text,
                std::chrono::milliseconds timeout);
  void collect();

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_out_text;
  std::string m_err_text;
  bool m_ended = false;
  int m_status = -1;
  std::thread m_reader;
};

std::vector<std::string> lines(const std::string& text);

} // namespace link_client_test
