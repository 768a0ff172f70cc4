#include "player_process.h"

#include "program_end.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kp_test {

std::string player_path() { return KP_PLAYER_PATH; }

const std::vector<std::string>& switch_variables() {
  static const std::vector<std::string> names = {
      "VT_FORCE_METAL", "VT_FORCE_INDIRECT", "SDL_RENDER_DRIVER", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER",
      "SDL_FRAMEBUFFER_ACCELERATION", "LIBGL_ALWAYS_SOFTWARE", "PLVK_ALLOW_SOFTWARE", "GALLIUM_DRIVER",
      "MESA_LOADER_DRIVER_OVERRIDE", "QT_QPA_PLATFORM", "KESTROVE_PLAYER_TEST_SILENT_AUDIO",
      "KESTROVE_PLAYER_TEST_INPUT", "KESTROVE_PLAYER_TEST_COACH", "KESTROVE_PLAYER_TEST_MIC",
      "KESTROVE_PLAYER_TEST_TOOLS",
      "KESTROVE_PLAYER_TEST_NO_WARP", "KESTROVE_PLAYER_DEBUG", "KESTROVE_PLAYER_GS_LOG",
      "KESTROVE_PLAYER_PRESENT_TRACE"};
  return names;
}

tf::testsupport::pulse_session_t& shared_sound() {
  // One server for the whole test process: starting one takes a while, and each player makes
  // its own streams on it.
  static tf::testsupport::pulse_session_t sound;
  return sound;
}

std::vector<std::string> user_env(const std::string& display) {
  return {"DISPLAY=" + display, "PULSE_SERVER=" + shared_sound().server()};
}

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
} // namespace

PlayerProcess::PlayerProcess(const Setup& setup) {
  char templ[] = "/tmp/kp-player-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  dir_ = templ;
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    vars[kv.substr(0, kv.find('='))] = kv;
  }
  for (const auto& name : switch_variables()) vars.erase(name);
  for (const auto& name : setup.unset) vars.erase(name);
  for (const auto& kv : setup.env) vars[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> env_text;
  for (auto& [_, kv] : vars) env_text.push_back(kv);
  std::vector<std::string> argv_text{player_path()};
  argv_text.insert(argv_text.end(), setup.args.begin(), setup.args.end());

  int in_pipe[2], out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (setup.close_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string out_path = (dir_ / "stdout").string(), err_path = (dir_ / "stderr").string();
  const int netns_fd = setup.netns.empty() ? -1 : ::open(("/run/netns/" + setup.netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (!setup.netns.empty() && netns_fd < 0) throw std::runtime_error("no network namespace " + setup.netns);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (netns_fd >= 0 && ::setns(netns_fd, CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(in_pipe[0], 0);
    int out = setup.close_stdout ? out_pipe[1] : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // A failed fork counts as a program that could not run: its -1 must never reach waitpid() or
  // kill(), where it names any child, every process.
  if (pid_ < 0) {
    reaped_ = true;
    status_ = 127;
  }
  if (netns_fd >= 0) ::close(netns_fd);
  ::close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
  if (setup.close_stdout) {
    ::close(out_pipe[1]);
    ::close(out_pipe[0]);
    std::ofstream(out_path).flush();
  }
}

PlayerProcess::~PlayerProcess() {
  close_stdin();
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void PlayerProcess::write_stdin(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PlayerProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// Once reaped, the process id may already name another process.
void PlayerProcess::signal(int sig) const {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> PlayerProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (status_ != 0) {
        status_ = tf::testsupport::exit_code_past_a_crashed_leak_check(out(), err()).value_or(status_);
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string PlayerProcess::out() const { return slurp(dir_ / "stdout"); }
std::string PlayerProcess::err() const { return slurp(dir_ / "stderr"); }

std::vector<std::string> PlayerProcess::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool PlayerProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out().find(text) != std::string::npos;
}

Result run_player(const PlayerProcess::Setup& setup, std::chrono::milliseconds timeout) {
  PlayerProcess p(setup);
  p.close_stdin();
  const auto code = p.wait(timeout);
  return {code.value_or(-1), p.out(), p.err()};
}

std::vector<nlohmann::json> events(const PlayerProcess& p, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& line : p.out_lines()) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) out.push_back(std::move(j));
  }
  return out;
}

std::string find_window(const tf::testsupport::x_session_t& x, const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    const auto r = x.xdotool({"search", "--name", "."});
    std::istringstream ids(r.output);
    for (std::string id; std::getline(ids, id);)
      if (x.xdotool({"getwindowname", id}).output == title + "\n") return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

void close_window(const tf::testsupport::x_session_t& x, const std::string& id) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
  x.wmctrl({"-i", "-c", hex});
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

} // namespace kp_test
