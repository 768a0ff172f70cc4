#include "session/sessions.h"

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace session {
namespace {

std::optional<std::string> trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> from_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? trimmed(value) : std::nullopt;
}

// The computer's own name, as the system shows it (the host name here).
std::optional<std::string> system_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::nullopt;
  }
  return trimmed(name);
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
