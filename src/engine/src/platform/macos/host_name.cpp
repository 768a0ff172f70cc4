#include "platform/macos/host_name.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits.h>
#include <unistd.h>

#include "core/logging.h"
#include "core/utility.h"

namespace platf {

namespace macos {
namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

std::string preferred_host_name(std::string_view computer_name, std::string_view host_name) {
  if (auto computer = strip(computer_name); !computer.empty()) {
    return std::string{computer};
  }
  auto host = strip(host_name);
  if (host.empty()) {
    return "Kestrove";
  }
  constexpr std::string_view local = ".local";
  if (host.size() > local.size() && util::iequals(host.substr(host.size() - local.size()), local)) {
    host.remove_suffix(local.size());
  }
  return std::string{host};
}
} // namespace macos
namespace {
// The user-chosen computer name. Here it is the pretty host name of /etc/machine-info,
// the closest thing to the name set in the system settings; empty when none is set.
std::string computer_name() {
  std::ifstream in{"/etc/machine-info"};
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!line.starts_with(key)) {
      continue;
    }
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}
} // namespace

std::string get_host_name() {
  char buf[HOST_NAME_MAX + 1]{};
  std::string host_name;
  if (::gethostname(buf, sizeof(buf) - 1) == 0) {
    host_name = buf;
  } else {
    TF_LOG(error) << "Failed to get hostname: " << std::strerror(errno);
  }
  return macos::preferred_host_name(computer_name(), host_name);
}
} // namespace platf
