#pragma once
// A sanitized program's leak check runs after everything else; its thread-suspending tracer can
// itself crash then ("Tracer caught signal"), and the exit status becomes the checker's, not the
// program's. The program's own final status line ("ended" or "error", with "exit_code") says how
// it ended: that code stands, and the test still sees every line the program wrote.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace tf::testsupport {

inline std::optional<int> exit_code_past_a_crashed_leak_check(const std::string& out, const std::string& err)
{
  if (err.find("Tracer caught signal") == std::string::npos ||
      err.find("LeakSanitizer has encountered a fatal error") == std::string::npos) {
    return std::nullopt;
  }
  std::string last;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"ended\"") != std::string::npos || line.find("\"event\":\"error\"") != std::string::npos) {
      last = line;
    }
  }
  const std::string key = "\"exit_code\":";
  const std::size_t at = last.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  std::fprintf(stderr, "note: the leak checker crashed at the program's end; its final line stands: %s\n",
               last.c_str());
  return std::atoi(last.c_str() + at + key.size());
}

// Standard error without the lines of a leak checker that crashed: the runtime's own ("Tracer
// caught signal", its fatal error and hints) and the note a test program's handler adds then.
inline std::string without_the_crashed_leak_checks_lines(const std::string& err)
{
  const auto checkers = [](const std::string& line) {
    const bool runtime = line.rfind("==", 0) == 0 && (line.find("==LeakSanitizer has encountered a fatal error.") !=
                                                          std::string::npos ||
                                                      line.find("==HINT: ") != std::string::npos);
    return runtime || line.rfind("Tracer caught signal ", 0) == 0 ||
           line.rfind("note: the leak checker crashed at the program's end", 0) == 0;
  };
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!checkers(line)) {
      kept += line + "\n";
    }
  }
  return kept;
}

// The same only where the checker crashed after the program's clean end: the note a test
// program's handler writes then marks it (it writes none past a report). A report, and any line
// of the program's own, stays.
inline std::string without_a_crashed_leak_check(const std::string& err)
{
  if (err.find("note: the leak checker crashed at the program's end") == std::string::npos) {
    return err;
  }
  return without_the_crashed_leak_checks_lines(err);
}

} // namespace tf::testsupport
