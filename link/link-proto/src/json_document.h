#pragma once
// A JSON text read into a flat table of values. Objects keep every member in the order it came,
// repeats included, so the message readers can refuse a repeated member instead of losing it to
// the last one; flat storage keeps deeply nested input from recursing on the way out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace link_proto::json {

enum class node_e { null, boolean, negative, unsigned_int, floating, string, array, object };

struct member_t {
  std::string name;
  std::size_t key_end = 0; // byte offset just after the name
  std::size_t value = 0;   // the value's node
};

struct node_t {
  node_e kind = node_e::null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_int = 0;
  double floating = 0;
  std::string text;               // a string's value, or a fractional number as written
  std::vector<std::size_t> items; // an array's values
  std::vector<member_t> members;  // an object's members
  std::size_t end = 0;            // byte offset just after the value
};

struct document_t {
  std::vector<node_t> nodes; // the top value is nodes[0]
};

// One JSON value and nothing after it but white space; else the reader's description of the
// fault followed by its position.
std::variant<document_t, std::string> read_document(std::string_view text);

// " at line <l> column <c>" for a byte offset, counted as the JSON reader counts: lines from 1,
// the column being the number of bytes read on the line.
std::string position_suffix(std::string_view text, std::size_t offset);

} // namespace link_proto::json
