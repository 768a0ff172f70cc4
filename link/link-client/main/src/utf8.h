#pragma once
// Whether bytes are well-formed UTF-8: arguments and environment values that must be text.

#include <string_view>

namespace link_client {

bool valid_utf8(std::string_view bytes);

} // namespace link_client
