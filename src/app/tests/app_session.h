#pragma once
// The real tallowfen-app under test: a private X desktop, a private session bus, private
// home and XDG folders; launches are started and stopped by process id.

#include <kept_engine_home.h>
#include <x_session.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;

class AppSession {
public:
  AppSession() : AppSession(1400, 900) {}
  // On an X desktop of this size.
  AppSession(int width, int height);
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  bool ok() const { return m_error.empty() && m_x && m_x->ok(); }
  const std::string& error() const { return m_error; }
  tf::testsupport::x_session_t& x() { return *m_x; }
  const std::filesystem::path& home() const { return m_home; }
  // The session bus the app's launches use.
  const std::string& bus_address() const { return m_bus_address; }
  std::filesystem::path log_path() const;

  struct launch_t {
    pid_t pid = -1;
    std::filesystem::path out; // standard output
    std::filesystem::path err; // standard error
  };
  // The program later launches run (default: the build's tallowfen-app), e.g. the copy in
  // the app bundle the build lays out.
  void set_program(std::filesystem::path program) { m_program = std::move(program); }
  // "NAME=value" entries added to the environment of later launches.
  void add_environment(std::string entry) { m_extra_env.push_back(std::move(entry)); }
  // The app's data folder (its prefs.json and other files).
  std::filesystem::path data_folder() const;

  // Starts the program with `args`; `display` false starts it without one.
  launch_t launch(const std::vector<std::string>& args, bool display = true);
  // The exit status, or -1 when it did not end in time (or was killed by a signal).
  int wait_exit(const launch_t& launch, std::chrono::milliseconds timeout = 30s);
  bool running(const launch_t& launch);
  void terminate(const launch_t& launch);

  // Output of a command run in the session's environment (bus, folders, display).
  std::string run(const std::vector<std::string>& argv);
  std::string read(const std::filesystem::path& path) const;
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);
  // The X window ids of visible windows titled exactly `title`.
  std::vector<std::string> windows_titled(const std::string& title);

private:
  std::vector<std::string> environment(bool display) const;

  std::string m_error;
  std::filesystem::path m_home;
  std::unique_ptr<tf::testsupport::x_session_t> m_x;
  pid_t m_bus = -1;
  std::string m_bus_address;
  struct launched_t {
    pid_t pid = -1;
    std::string args;
    std::filesystem::path err;
    std::string ended; // how it ended, once reaped
  };
  void note_end(pid_t pid, int status);
  void report_launches();

  std::vector<launched_t> m_launched;
  std::filesystem::path m_program = TF_APP_PROGRAM;
  std::vector<std::string> m_extra_env;
  int m_count = 0;
  // What the engine the app starts and GStreamer in its web view make in a fresh home, from
  // earlier cases' homes.
  std::optional<test::kept_engine_home_t> m_kept;
};

// Whether `text` holds `part` (a log line, say).
inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

} // namespace apptest
