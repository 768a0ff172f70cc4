#pragma once
// Splitting a stored word text into the list: one word per line, a final line feed after the
// last. The count is a build-time invariant, so a wrong one ends the process.

#include "link_proto/cloud.h"

namespace link_proto::cloud {

// The lines of `text` in order ("\r\n" ends a line too); stops the process with "2048 words"
// when there are fewer lines and "exactly 2048 words" when there are more.
word_list_t::words_t split_words(std::string_view text);

} // namespace link_proto::cloud
