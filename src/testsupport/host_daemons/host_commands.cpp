#include "host_commands.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace host_services {

run_result_t run(const std::string& command) {
  run_result_t result;
  std::string wrapped = "(" + command + ") 2>&1";
  FILE* pipe = ::popen(wrapped.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    result.output.append(buffer, n);
  }
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> run_all(const std::vector<std::string>& commands) {
  for (auto& command : commands) {
    auto result = run(command);
    if (result.status != 0) {
      return command + " -> " + std::to_string(result.status) + ": " + result.output;
    }
  }
  return std::nullopt;
}

std::string unique_name(const char* kind, const char* role) {
  return std::string{"tf"} + kind + std::to_string(::getpid()) + role;
}

std::optional<std::string> missing_program(const std::string& name) {
  if (run("command -v " + name + " >/dev/null").status != 0) {
    return name + " is not installed (scripts/setup installs it)";
  }
  return std::nullopt;
}

std::optional<std::string> namespaces_unavailable() {
  if (::geteuid() != 0) {
    return "network namespaces need root";
  }
  if (auto missing = missing_program("ip")) {
    return missing;
  }
  auto probe = unique_name("probe", "");
  auto result = run("ip netns add " + probe + " && ip netns del " + probe);
  if (result.status != 0) {
    return "cannot make network namespaces: " + result.output;
  }
  return std::nullopt;
}

} // namespace host_services
