#pragma once
// What the leak checker is told to leave alone in tests that run the media libraries: the
// libraries' own process-lifetime allocations, the one list every program gives.

#include <library_leaks/library_leaks.h>

namespace tf_testing {

inline constexpr const char* media_leak_suppressions = tf::library_leak_suppressions;

} // namespace tf_testing
