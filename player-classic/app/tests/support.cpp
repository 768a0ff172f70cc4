#include "support.h"

#include "program_end.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace tp_test {

TempDir::TempDir()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tp-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) {
    m_Path = buffer.data();
  }
}

TempDir::~TempDir()
{
  if (!m_Path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
}

const TempDir& usePrivateHome()
{
  static TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", home.file(".cache").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  return home;
}

std::vector<std::string> RunResult::lines() const
{
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

namespace {

// Everything the child needs is made before fork: a test may run programs from several threads,
// and between fork and exec the child may not allocate.
struct ChildPlan {
  std::vector<std::string> argvStrings;
  std::vector<std::string> envStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;

  ChildPlan(const std::vector<std::string>& args, const RunOptions& options) : argvStrings(args), cwd(options.cwd)
  {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const auto& [key, value] : options.env) {
        replaced = replaced || key == name;
      }
      if (!replaced) {
        envStrings.push_back(text);
      }
    }
    for (const auto& [key, value] : options.env) {
      // The last setting of a name wins; an empty value unsets it.
      std::erase_if(envStrings, [&](const std::string& e) { return e.rfind(key + "=", 0) == 0; });
      if (!value.empty()) {
        envStrings.push_back(key + "=" + value);
      }
    }
    for (auto& a : argvStrings) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : envStrings) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
  }

  [[noreturn]] void exec() const
  {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
};

void decodeStatus(int raw, RunResult& result)
{
  if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
  }
}

} // namespace

bool putFirstOnPath(const std::string& folder)
{
  const char* path = std::getenv("PATH");
  const std::string current = path != nullptr ? path : "/usr/bin:/bin";
  if (current.rfind(folder + ":", 0) == 0) {
    return true;
  }
  return setenv("PATH", (folder + ":" + current).c_str(), 1) == 0;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options)
{
  RunResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  const ChildPlan plan(argv, options);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    plan.exec();
  }
  if (pid < 0) {
    // Its -1 must never reach kill() or waitpid(): it names every process, any child.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    result.err = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.closeStdout) {
    close(out[0]);
    out[0] = -1;
  }
  if (!options.stdinText.empty()) {
    [[maybe_unused]] ssize_t w = write(in[1], options.stdinText.data(), options.stdinText.size());
  }
  close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  std::string* sinks[2] = {&result.out, &result.err};
  int fds[2] = {out[0], err[0]};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(pfds, 2, static_cast<int>(left.count())) < 0) {
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i] >= 0 && (pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        const ssize_t n = read(fds[i], buffer, sizeof(buffer));
        if (n <= 0) {
          close(fds[i]);
          fds[i] = -1;
        } else {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        }
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  decodeStatus(raw, result);
  // As for a spawned player: past a crashed leak check, the program's final line stands.
  if (result.status > 0) {
    if (const auto code = tf::testsupport::exit_code_past_a_crashed_leak_check(result.out, result.err)) {
      result.status = *code;
      result.err = tf::testsupport::without_the_crashed_leak_checks_lines(result.err);
    }
  }
  return result;
}

int spawn(const std::vector<std::string>& argv, const RunOptions& options, const std::string& outFile,
          const std::string& errFile)
{
  const ChildPlan plan(argv, options);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0); // its own process group, so a test can stop it with everything it started
    const int input = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
    const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(input, 0);
    dup2(o, 1);
    dup2(e, 2);
    plan.exec();
  }
  return pid;
}

int PlayerFiles::spawnWithInput(const std::vector<std::string>& args,
                                std::vector<std::pair<std::string, std::string>> env, InputPipe& input) const
{
  RunOptions o;
  o.cwd = cwd;
  o.env = std::move(env);
  o.stdinFd = input.readEnd();
  const int pid = spawn(args, o, out, err);
  input.closeReadEnd();
  return pid;
}

InputPipe::InputPipe()
{
  // A write after the child ended fails instead of ending the test.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    m_Read = fds[0];
    m_Write = fds[1];
  }
}

InputPipe::~InputPipe()
{
  closeReadEnd();
  close();
}

void InputPipe::closeReadEnd()
{
  if (m_Read >= 0) {
    ::close(m_Read);
    m_Read = -1;
  }
}

bool InputPipe::write(const std::string& text)
{
  size_t done = 0;
  while (m_Write >= 0 && done < text.size()) {
    const ssize_t n = ::write(m_Write, text.data() + done, text.size() - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return m_Write >= 0;
}

void InputPipe::close()
{
  if (m_Write >= 0) {
    ::close(m_Write);
    m_Write = -1;
  }
}

int waitFor(int pid, int timeoutMs)
{
  // A failed spawn's -1 would wait for any child and kill every process; it counts as a
  // program that could not run, as a shell reports one.
  if (pid <= 0) {
    return 127;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -SIGKILL;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

bool endedWithin(int pid, int timeoutMs)
{
  if (pid <= 0) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int waitForPlayer(int pid, int timeoutMs, const std::string& outFile, const std::string& errFile)
{
  const int status = waitFor(pid, timeoutMs);
  if (status == 0) {
    return status;
  }
  return tf::testsupport::exit_code_past_a_crashed_leak_check(readFile(outFile), readFile(errFile)).value_or(status);
}

namespace {

// A filter that is a plain member path (".a" or ".a.b"), split into its names.
std::optional<std::vector<std::string>> memberPath(const std::string& filter)
{
  std::vector<std::string> names;
  size_t at = 0;
  while (at < filter.size()) {
    if (filter[at] != '.') {
      return std::nullopt;
    }
    size_t end = at + 1;
    while (end < filter.size() && (std::isalnum(static_cast<unsigned char>(filter[end])) || filter[end] == '_')) {
      end++;
    }
    if (end == at + 1 || std::isdigit(static_cast<unsigned char>(filter[at + 1]))) {
      return std::nullopt;
    }
    names.push_back(filter.substr(at + 1, end - at - 1));
    at = end;
  }
  if (names.empty()) {
    return std::nullopt;
  }
  return names;
}

// What `jq -r` prints for a member path, read here: starting jq costs more than most checks
// that ask it. Only where the output is certain (a string, an integer jq prints as it is, a
// boolean or null); anything else, and any text that is not one JSON value, goes to jq itself.
std::optional<std::string> memberText(const std::string& json, const std::string& filter)
{
  const auto names = memberPath(filter);
  if (!names) {
    return std::nullopt;
  }
  nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  for (const std::string& name : *names) {
    if (value.is_null()) {
      continue;
    }
    if (!value.is_object()) {
      return std::nullopt;
    }
    const auto member = value.find(name);
    value = member == value.end() ? nlohmann::json() : nlohmann::json(*member);
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  // jq holds numbers as doubles: integers from 2^53 on may print otherwise.
  if (value.is_number_integer() && std::fabs(value.get<double>()) < 9007199254740992.0) {
    return value.dump();
  }
  if (value.is_boolean() || value.is_null()) {
    return value.dump();
  }
  return std::nullopt;
}

} // namespace

std::string jq(const std::string& json, const std::string& filter)
{
  if (auto text = memberText(json, filter)) {
    return *text;
  }
  return jqProgram(json, filter);
}

std::string jqProgram(const std::string& json, const std::string& filter)
{
  RunOptions options;
  options.stdinText = json;
  RunResult result = run({"jq", "-r", filter}, options);
  if (!result.out.empty() && result.out.back() == '\n') {
    result.out.pop_back();
  }
  return result.out;
}

std::string field(const std::string& line, const std::string& name)
{
  return jq(line, "." + name);
}

size_t countOf(const std::string& text, const std::string& part)
{
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    n++;
  }
  return n;
}

std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int fileMode(const std::string& path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return -1;
  }
  return static_cast<int>(st.st_mode & 07777);
}

ClosedPort::ClosedPort()
{
  m_Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    m_Port = ntohs(address.sin_port);
  }
}

ClosedPort::~ClosedPort()
{
  if (m_Fd >= 0) {
    close(m_Fd);
  }
}

int silentPort()
{
  const ClosedPort port;
  return port.number() > 0 ? port.number() : -1;
}

std::vector<std::string> linesOf(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace tp_test
