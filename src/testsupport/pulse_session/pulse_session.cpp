#include "pulse_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tf::testsupport {

namespace {
using namespace std::chrono_literals;

std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry{*e};
    const auto key = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == key; });
    if (!replaced) {
      env.push_back(std::move(entry));
    }
  }
  for (const auto& [k, v] : extra) {
    env.push_back(k + "=" + v);
  }
  return env;
}

pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool stdin_zero, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_zero ? "/dev/zero" : "/dev/null", O_RDONLY,
                                   0);
  const std::string out = log.empty() ? "/dev/null" : log;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  for (const auto& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

pulse_session_t::pulse_session_t() {
  char tmpl[] = "/tmp/tf-pulse-XXXXXX";
  if (!mkdtemp(tmpl)) {
    m_error = "cannot make a temporary folder";
    return;
  }
  m_dir = tmpl;
  m_server = "unix:" + m_dir + "/native";
  {
    std::ofstream pa(m_dir + "/test.pa");
    pa << "load-module module-native-protocol-unix socket=" << m_dir << "/native auth-anonymous=1\n"
       << "load-module module-null-sink sink_name=tfsink rate=48000 channels=2 "
          "sink_properties=device.description=TfNull\n"
       << "load-module module-remap-source source_name=tfmic master=tfsink.monitor "
          "source_properties=device.description=TfMic\n"
       << "set-default-sink tfsink\n"
       << "set-default-source tfmic\n";
  }
  for (const char* sub : {"/cfg", "/rt", "/state"}) {
    mkdir((m_dir + sub).c_str(), 0700);
  }
  const auto env = environment_with({{"HOME", m_dir},
                                     {"XDG_RUNTIME_DIR", m_dir},
                                     {"XDG_CONFIG_HOME", m_dir + "/cfg"},
                                     {"PULSE_RUNTIME_PATH", m_dir + "/rt"},
                                     {"PULSE_STATE_PATH", m_dir + "/state"}});
  m_daemon =
      spawn_with({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                  "-F", m_dir + "/test.pa", "--use-pid-file=no", "--log-target=stderr"},
                 env, false, m_dir + "/pa.log");
  if (m_daemon < 0) {
    m_error = "pulseaudio could not be started";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (access((m_dir + "/native").c_str(), F_OK) == 0 && run({"pactl", "info"}) == 0) {
      return;
    }
    int status = 0;
    if (waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
      m_daemon = -1;
      m_error = "pulseaudio exited; see " + m_dir + "/pa.log";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  m_error = "pulseaudio did not answer in time; see " + m_dir + "/pa.log";
}

pulse_session_t::~pulse_session_t() {
  for (pid_t pid : m_children) {
    kill(pid, SIGTERM);
    reap(pid);
  }
  if (m_daemon > 0) {
    kill(m_daemon, SIGTERM);
    reap(m_daemon);
  }
  if (m_env_set) {
    if (m_had_env) {
      setenv("PULSE_SERVER", m_saved_env.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

void pulse_session_t::use_as_default() {
  if (!m_env_set) {
    const char* old = std::getenv("PULSE_SERVER");
    m_had_env = old != nullptr;
    m_saved_env = old ? old : "";
    m_env_set = true;
  }
  setenv("PULSE_SERVER", m_server.c_str(), 1);
}

pid_t pulse_session_t::spawn(const std::vector<std::string>& argv, bool stdin_zero,
                             const std::string& log) const {
  return spawn_with(argv, environment_with({{"PULSE_SERVER", m_server}}), stdin_zero, log);
}

int pulse_session_t::run(const std::vector<std::string>& argv) const {
  const pid_t pid = spawn(argv, false, "");
  return pid < 0 ? -1 : reap(pid);
}

pid_t pulse_session_t::play_tone(double hz, double seconds, double amplitude) {
  static int counter = 0;
  const std::string file = m_dir + "/tone" + std::to_string(counter++) + ".wav";
  if (run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth",
           std::to_string(seconds), "sine", std::to_string(hz), "vol",
           std::to_string(amplitude)}) != 0) {
    return -1;
  }
  const pid_t pid = spawn({"paplay", file}, false, m_dir + "/paplay.log");
  if (pid > 0) {
    m_children.push_back(pid);
  }
  return pid;
}

pid_t pulse_session_t::keep_sink_awake() {
  const pid_t pid = spawn({"pacat", "-p", "--latency-msec=10", "--raw", "--format=s16le",
                           "--channels=2", "--rate=48000"},
                          true, m_dir + "/pacat.log");
  if (pid > 0) {
    m_children.push_back(pid);
  }
  return pid;
}

void pulse_session_t::stop(pid_t pid) {
  auto it = std::find(m_children.begin(), m_children.end(), pid);
  if (it == m_children.end()) {
    return;
  }
  m_children.erase(it);
  kill(pid, SIGTERM);
  reap(pid);
}

int pulse_session_t::wait(pid_t pid) {
  auto it = std::find(m_children.begin(), m_children.end(), pid);
  if (it == m_children.end()) {
    return -1;
  }
  m_children.erase(it);
  return reap(pid);
}

} // namespace tf::testsupport
