#include "address.h"

#include <arpa/inet.h>

#include <array>
#include <string>

namespace link_proto::address {
namespace {

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

bool is_label_char(char c)
{
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

} // namespace

bool is_ipv4(std::string_view text)
{
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
      return false;
    }
    int value = 0;
    for (const char c : part) {
      if (!is_digit(c)) {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return parts == 4;
    }
    text.remove_prefix(dot + 1);
  }
}

bool is_ipv6(std::string_view text)
{
  // Only the characters of the text forms: this keeps out zones ('%') and embedded NULs, which
  // the C parser would otherwise stop at.
  if (text.empty() || text.size() > 45) {
    return false;
  }
  for (const char c : text) {
    const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') {
      return false;
    }
  }
  const std::string terminated(text);
  std::array<unsigned char, 16> bytes{};
  return inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1;
}

bool is_dns_name(std::string_view text)
{
  if (text.size() > 253) {
    return false;
  }
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!is_label_char(c)) {
        return false;
      }
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(dot + 1);
  }
}

} // namespace link_proto::address
