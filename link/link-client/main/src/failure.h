#pragma once
// A broken invariant: the report names where it broke and why, on standard error, and the
// whole process ends at once by the abort signal. Nothing is wound down.

#include <string_view>

namespace link_client {

[[noreturn]] void internal_failure(std::string_view place, std::string_view error);

} // namespace link_client
