#pragma once
// Text rules the link protocol's readers share.

#include <string_view>

namespace link_proto::text {

// Unicode White_Space removed from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

} // namespace link_proto::text
