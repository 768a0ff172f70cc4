#pragma once
// The enrollment code as `enroll` reads it: the first line of standard input.

#include <string>

namespace link_client {

// Reads `fd` up to and including the first line feed, or to its end, and nothing after it;
// white space (Unicode White_Space) is removed from both ends. A read failure or bytes that
// are not UTF-8 give the empty text. Blocks until the line is there.
std::string read_enrollment_code(int fd);

} // namespace link_client
