#include "kept_certificate.h"

#include "kept_state.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace test {
namespace {

// Runs the program with its output thrown away; true when it exited 0.
bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool kept_certificate(const std::string& common_name, const std::filesystem::path& key,
                      const std::filesystem::path& cert, const std::vector<std::string>& extra) {
  std::string name = common_name;
  for (const auto& e : extra) {
    name += '\n' + e;
  }
  std::vector<std::string> argv{"openssl", "req",  "-x509", "-newkey", "rsa:2048",
                                "-nodes",  "-days", "3650", "-subj",  "/CN=" + common_name};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-keyout", key.string(), "-out", cert.string()});
  return take_kept_or_make(nth_kept_set("rsa-certificate", name), {{"key.pem", key}, {"cert.pem", cert}},
                           [&] { return run_quietly(argv); });
}

} // namespace test
