#pragma once
// tallowfen-link-client as the engine and a person run it: arguments, an environment (the
// test's own less any TALLOWFEN_LINK_ variable, plus the case's), standard input from a text,
// standard output and standard error captured apart, standard error on a terminal if asked.

#include <string>
#include <vector>

namespace link_client_test {

struct run_setup_t {
  std::vector<std::string> args;
  std::vector<std::string> env{}; // "NAME=value"
  std::string stdin_text{};
  bool stderr_on_terminal = false;
};

struct run_result_t {
  int exit_code = -1; // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program to its end (killed after 30 seconds).
run_result_t run_link_client(const run_setup_t& setup);

std::vector<std::string> lines(const std::string& text);

} // namespace link_client_test
