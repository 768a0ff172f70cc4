#pragma once
// The link protocol's compact writing: no white space, its own string escaping, and opaque
// values written again with their members in name order.

#include "json_document.h"
#include "link_proto/json_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace link_proto::json {

// ',' unless it is the object's first member, then the name and ':'.
void append_member(std::string& out, std::string_view name, bool first = false);

void append_unsigned(std::string& out, std::uint64_t value);

// The value at `node`, compact: object members in ascending byte order of their names (a name
// given twice keeps its last value), arrays in order, integers as read, other numbers in the
// shortest form that reads back as the same double and still reads as a fraction.
void append_value(std::string& out, const document_t& doc, std::size_t node);

} // namespace link_proto::json
