#pragma once
// The link protocol's JSON strings, for every line a program writes in the protocol's form.

#include <string>
#include <string_view>

namespace link_proto::json {

// A JSON string: '"' and '\' escaped, \b \t \n \f \r for those five, \u00xx (lower-case hex)
// for the rest below U+0020, every other byte (including '/' and U+007F) as it is.
void append_string(std::string& out, std::string_view text);

} // namespace link_proto::json
