#pragma once
// How deeply JSON text nests, found without parsing it. The JSON library parses, copies and
// writes nested values recursively, so text from a peer nested thousands of levels deep
// would exhaust the stack; such text is refused before it is parsed.

#include <cstddef>
#include <string_view>

namespace util {

// Nesting that every JSON body the engine accepts stays within.
inline constexpr std::size_t json_max_depth = 32;

// Whether no array or object in text lies deeper than max_depth levels (brackets inside
// strings do not count). Text that is not JSON is judged the same way; the parser still
// refuses it afterwards.
bool json_depth_within(std::string_view text, std::size_t max_depth = json_max_depth);

} // namespace util
