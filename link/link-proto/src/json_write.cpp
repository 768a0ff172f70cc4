#include "json_write.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace link_proto::json {
namespace {

void append_double(std::string& out, double value)
{
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view digits(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out += digits;
  // "2.0" must not come back as the integer 2.
  if (digits.find_first_of(".e") == std::string_view::npos) {
    out += ".0";
  }
}

// One open array or object while writing: the values still to write, objects with their names.
struct frame_t {
  bool object = false;
  std::vector<std::pair<std::string_view, std::size_t>> entries;
  std::size_t next = 0;
};

frame_t frame_of(const node_t& node)
{
  frame_t frame;
  if (node.kind == node_e::array) {
    for (const std::size_t item : node.items) {
      frame.entries.emplace_back(std::string_view(), item);
    }
    return frame;
  }
  frame.object = true;
  for (const member_t& member : node.members) {
    frame.entries.emplace_back(member.name, member.value);
  }
  std::stable_sort(frame.entries.begin(), frame.entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of equal names the last one received stands.
  std::vector<std::pair<std::string_view, std::size_t>> kept;
  for (std::size_t i = 0; i < frame.entries.size(); ++i) {
    if (i + 1 < frame.entries.size() && frame.entries[i + 1].first == frame.entries[i].first) {
      continue;
    }
    kept.push_back(frame.entries[i]);
  }
  frame.entries = std::move(kept);
  return frame;
}

// Writes a scalar; false for an array or object, which the caller opens.
bool append_scalar(std::string& out, const node_t& node)
{
  switch (node.kind) {
  case node_e::null:
    out += "null";
    return true;
  case node_e::boolean:
    out += node.boolean ? "true" : "false";
    return true;
  case node_e::negative:
    out += std::to_string(node.negative);
    return true;
  case node_e::unsigned_int:
    append_unsigned(out, node.unsigned_int);
    return true;
  case node_e::floating:
    append_double(out, node.floating);
    return true;
  case node_e::string:
    append_string(out, node.text);
    return true;
  case node_e::array:
  case node_e::object:
    return false;
  }
  return true;
}

} // namespace

void append_string(std::string& out, std::string_view text)
{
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

void append_member(std::string& out, std::string_view name, bool first)
{
  if (!first) {
    out += ',';
  }
  append_string(out, name);
  out += ':';
}

void append_unsigned(std::string& out, std::uint64_t value)
{
  out += std::to_string(value);
}

void append_value(std::string& out, const document_t& doc, std::size_t node)
{
  // An explicit stack: the value may nest as deep as its text allows.
  std::vector<frame_t> open;
  auto start = [&](std::size_t index) {
    const node_t& value = doc.nodes[index];
    if (!append_scalar(out, value)) {
      out += value.kind == node_e::object ? '{' : '[';
      open.push_back(frame_of(value));
    }
  };
  start(node);
  while (!open.empty()) {
    frame_t& top = open.back();
    if (top.next == top.entries.size()) {
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    const auto [name, index] = top.entries[top.next];
    if (top.next++ > 0) {
      out += ',';
    }
    if (top.object) {
      append_string(out, name);
      out += ':';
    }
    start(index); // may grow `open`: `top` is not used after this
  }
}

} // namespace link_proto::json
