#pragma once
// Shell commands for tests that set up namespaces and daemons, and the checks that tell a test
// to skip when this machine cannot.

#include <optional>
#include <string>
#include <vector>

namespace host_services {

struct run_result_t {
  int status = -1; // exit code, or -1 when the command could not run
  std::string output;
};
// Runs a shell command line, standard error with standard output.
run_result_t run(const std::string& command);
// Runs each command in order; the first failure is returned as text.
std::optional<std::string> run_all(const std::vector<std::string>& commands);

// Why namespaces cannot be made here (not root, no `ip`, no kernel support), or empty.
std::optional<std::string> namespaces_unavailable();
// Why a program is missing, or empty.
std::optional<std::string> missing_program(const std::string& name);

// A namespace name of this process's own ("tf" kind pid role), so tests that run at the same
// time stay apart.
std::string unique_name(const char* kind, const char* role);

} // namespace host_services
