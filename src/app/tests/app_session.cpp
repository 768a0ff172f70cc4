#include "app_session.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace apptest {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
  // A failed spawn's -1 would wait for any child.
  if (pid <= 0) {
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      return -2;
    }
    std::this_thread::sleep_for(20ms);
  }
}

void stop(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) {
    return;
  }
  ::kill(pid, SIGTERM);
  if (wait_pid(pid, 10s) == -2) {
    ::kill(pid, SIGKILL);
    wait_pid(pid, 5s);
  }
}

} // namespace

AppSession::AppSession(int width, int height) {
  char pattern[] = "/tmp/tf-app-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    m_error = "no temporary folder";
    return;
  }
  m_home = pattern;
  m_kept.emplace(m_home, m_home / "cache");
  m_kept->give();
  m_x = std::make_unique<tf::testsupport::x_session_t>(
      tf::testsupport::x_session_t::options_t{.width = width, .height = height});
  if (!m_x->ok()) {
    m_error = m_x->error();
    return;
  }
  // A private session bus; it prints its address once it listens.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    m_error = "pipe failed";
    return;
  }
  auto env = environment(false);
  m_bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env, fds[1], -1);
  ::close(fds[1]);
  pollfd reading{fds[0], POLLIN, 0};
  while (m_bus > 0 && m_bus_address.find('\n') == std::string::npos &&
         ::poll(&reading, 1, 10000) > 0) {
    char buffer[512];
    const auto got = ::read(fds[0], buffer, sizeof(buffer));
    if (got <= 0) {
      break;
    }
    m_bus_address.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (m_bus_address.find('\n') == std::string::npos) {
    m_error = "the session bus did not start";
    return;
  }
  m_bus_address.resize(m_bus_address.find('\n'));
}

AppSession::~AppSession() {
  if (::testing::Test::HasFailure()) {
    report_launches();
  }
  for (const auto& launched : m_launched) {
    // A launch already reaped has given up its id, which another process may hold by now.
    if (launched.ended.empty()) {
      stop(launched.pid);
    }
  }
  stop(m_bus);
  m_x.reset();
  if (m_kept) {
    m_kept->keep_made();
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_home, ignored);
}

std::filesystem::path AppSession::log_path() const {
  return m_home / "state" / "com.tallowfen.kestrove" / "Kestrove.log";
}

std::filesystem::path AppSession::data_folder() const {
  return m_home / "data" / "com.tallowfen.kestrove";
}

std::vector<std::string> AppSession::environment(bool display) const {
  std::vector<std::string> env;
  const char* replaced[] = {"DISPLAY=", "HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=",
                            "NO_AT_BRIDGE="};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    bool keep = true;
    for (const char* prefix : replaced) {
      keep = keep && text.rfind(prefix, 0) != 0;
    }
    if (keep) {
      env.emplace_back(text);
    }
  }
  const std::string home = m_home.string();
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_STATE_HOME=" + home + "/state");
  env.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env.push_back("XDG_RUNTIME_DIR=" + home);
  env.push_back("NO_AT_BRIDGE=1");
  if (!m_bus_address.empty()) {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus_address);
  }
  if (display && m_x) {
    env.push_back("DISPLAY=" + m_x->display());
  }
  env.insert(env.end(), m_extra_env.begin(), m_extra_env.end());
  // The app reaches for its cloud at start: unless a test names one, a loopback port where
  // nothing listens, so no launch looks beyond this machine.
  const bool named = std::any_of(env.begin(), env.end(), [](const std::string& entry) {
    return entry.rfind("TALLOWFEN_CLOUD_URL=", 0) == 0;
  });
  if (!named) {
    env.push_back("TALLOWFEN_CLOUD_URL=http://127.0.0.1:1");
  }
  return env;
}

AppSession::launch_t AppSession::launch(const std::vector<std::string>& args, bool display) {
  launch_t launch;
  const std::string name = "launch" + std::to_string(++m_count);
  launch.out = m_home / (name + ".out");
  launch.err = m_home / (name + ".err");
  const int out = ::open(launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> argv{m_program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  launch.pid = spawn(argv, environment(display), out, err);
  ::close(out);
  ::close(err);
  if (launch.pid > 0) {
    std::string joined;
    for (const auto& arg : args) {
      joined += (joined.empty() ? "" : " ") + arg;
    }
    m_launched.push_back({launch.pid, joined, launch.err, {}});
  }
  return launch;
}

int AppSession::wait_exit(const launch_t& launch, std::chrono::milliseconds timeout) {
  const int status = wait_pid(launch.pid, timeout);
  if (status != -2) {
    note_end(launch.pid, status);
  }
  return status == -2 ? -1 : status;
}

bool AppSession::running(const launch_t& launch) {
  if (launch.pid <= 0) {
    return false;
  }
  int status = 0;
  const pid_t done = ::waitpid(launch.pid, &status, WNOHANG);
  if (done == launch.pid) {
    note_end(launch.pid, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return done == 0;
}

void AppSession::note_end(pid_t pid, int status) {
  for (auto& launched : m_launched) {
    if (launched.pid == pid && launched.ended.empty()) {
      launched.ended = status >= 0 ? "exited with " + std::to_string(status) : "killed by a signal";
    }
  }
}

// A failed case says how each launch ended and what it wrote on standard error: a launch
// that ended early otherwise leaves nothing to go on.
void AppSession::report_launches() {
  for (const auto& launched : m_launched) {
    std::string err = read(launched.err);
    if (err.size() > 4000) {
      err = "..." + err.substr(err.size() - 4000);
    }
    std::fprintf(stderr, "launch %d (%s): %s; standard error:\n%s\n", static_cast<int>(launched.pid),
                 launched.args.c_str(), launched.ended.empty() ? "not reaped" : launched.ended.c_str(),
                 err.c_str());
  }
}

void AppSession::terminate(const launch_t& launch) {
  // A launch already reaped has given up its id, which another process (a later launch too)
  // may hold by now: the latest launch of that id decides.
  const auto latest = std::find_if(m_launched.rbegin(), m_launched.rend(),
                                   [&](const auto& launched) { return launched.pid == launch.pid; });
  // A launch that never started has -1, which would name every process.
  if (launch.pid <= 0 || (latest != m_launched.rend() && !latest->ended.empty())) {
    return;
  }
  ::kill(launch.pid, SIGTERM);
}

std::string AppSession::run(const std::vector<std::string>& argv) {
  const auto file = m_home / "run.out";
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = spawn(argv, environment(true), out, -1);
  ::close(out);
  if (pid < 0 || wait_pid(pid, 20s) == -2) {
    stop(pid);
  }
  return read(file);
}

std::string AppSession::read(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool AppSession::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> AppSession::windows_titled(const std::string& title) {
  // A window destroyed while the search walks the tree ends it with X's BadWindow error,
  // status 1 and nothing found, as a search that matched nothing ends: a walk that found
  // nothing is done again, twice.
  std::vector<std::string> ids;
  for (int walk = 0; walk < 3 && ids.empty(); ++walk) {
    const auto found = m_x->xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    std::istringstream lines(found.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) {
        ids.push_back(line);
      }
    }
    if (found.status != 1) {
      break;
    }
  }
  return ids;
}

} // namespace apptest
