#include "system_broker_place.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace test {

namespace {

bool something_answers() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, system_broker_socket, sizeof address.sun_path - 1);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

std::string system_broker_unavailable() {
  if (geteuid() != 0) {
    return "the engine trusts only a gamepad broker socket owned by the superuser";
  }
  if (something_answers()) {
    return std::string{"a gamepad broker already serves "} + system_broker_socket;
  }
  return {};
}

system_broker_place_t::system_broker_place_t() {
  std::filesystem::create_directories(system_broker_folder);
  chmod(system_broker_folder, 0755);
  std::error_code ignored;
  std::filesystem::remove(system_broker_socket, ignored);
}

system_broker_place_t::~system_broker_place_t() {
  std::error_code ignored;
  std::filesystem::remove(system_broker_socket, ignored);
}

bool has_report(const std::vector<std::vector<std::uint8_t>>& reports, std::string_view pattern) {
  std::string digits;
  for (const char c : pattern) {
    if (c != ' ') {
      digits += c;
    }
  }
  for (const auto& r : reports) {
    bool all = r.size() >= digits.size() / 2;
    for (std::size_t i = 0; all && i + 1 < digits.size(); i += 2) {
      if (digits[i] == '.' && digits[i + 1] == '.') {
        continue;
      }
      all = hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1]) == r[i / 2];
    }
    if (all) {
      return true;
    }
  }
  return false;
}

bool newest_report_is(const std::vector<std::vector<std::uint8_t>>& reports, std::uint8_t id,
                      std::string_view pattern) {
  const auto newest = std::find_if(reports.rbegin(), reports.rend(),
                                   [&](const auto& r) { return !r.empty() && r[0] == id; });
  return newest != reports.rend() && has_report({*newest}, pattern);
}

std::string last_report(const std::vector<std::vector<std::uint8_t>>& reports) {
  std::string text;
  if (!reports.empty()) {
    for (const std::uint8_t byte : reports.back()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", byte);
      text += hex;
    }
  }
  return text;
}

} // namespace test
