#include "result_line.h"

#include "link_proto/json_text.h"

#include "failure.h"

#include <iostream>

namespace link_client {
namespace {

using link_proto::json::append_string;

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
