#pragma once
// Thread names: set on the calling thread and kept in full, since the system shortens them.
// In core so that the task pool and every other thread owner can name threads.

#include <cstddef>
#include <string>
#include <string_view>

namespace platf {

// Acts on the calling thread only.
void set_thread_name(std::string_view name);
// The full name last given to the calling thread (the system may keep a shortened copy).
const std::string& thread_name();

// The longest prefix of name that fits in max_bytes without cutting a UTF-8 sequence.
std::string_view fit_thread_name(std::string_view name, std::size_t max_bytes);

} // namespace platf
