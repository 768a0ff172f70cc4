#include "session/sessions.h"

#include "core/child_process.h"

#include <SystemTools/SystemTools.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace session {
namespace {

std::optional<std::string> trimmed_or_none(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> from_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? trimmed_or_none(value) : std::nullopt;
}

// The computer's own name as the system's configuration tool answers it.
std::optional<std::string> system_name() {
  const auto run = core::run_collect(macsim_system_tool("/usr/sbin/scutil"), {"--get", "ComputerName"},
                                     core::ChildProcess::clock::now() + std::chrono::seconds{5});
  if (run.start_error || !run.status || !run.status->success()) {
    return std::nullopt;
  }
  return trimmed_or_none(run.out);
}

} // namespace

std::string computer_name() {
  if (auto name = from_env("COMPUTERNAME")) {
    return *name;
  }
  if (auto name = system_name()) {
    return *name;
  }
  if (auto name = from_env("HOSTNAME")) {
    return *name;
  }
  return "Kestrove";
}

} // namespace session
