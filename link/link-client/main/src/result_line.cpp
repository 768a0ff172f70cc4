#include "result_line.h"

#include "failure.h"

#include <iostream>

namespace link_client {
namespace {

// Quote and backslash, the five short forms, \u00xx for the other controls, every other byte
// as it is: the same text the link server and the engine read elsewhere.
void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

} // namespace

result_line_t& result_line_t::text(std::string name, std::string value) {
  m_members.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

result_line_t& result_line_t::flag(std::string name, bool value) {
  m_members.insert_or_assign(std::move(name), value);
  return *this;
}

std::string result_line_t::line() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : m_members) {
    if (!first) {
      out += ',';
    }
    first = false;
    append_string(out, name);
    out += ':';
    if (const auto* text = std::get_if<std::string>(&value)) {
      append_string(out, *text);
    } else {
      out += std::get<bool>(value) ? "true" : "false";
    }
  }
  out += "}\n";
  return out;
}

void print_result(const result_line_t& result) {
  std::cout << result.line() << std::flush;
  if (!std::cout) {
    internal_failure("writing the result line", "standard output cannot be written");
  }
}

} // namespace link_client
