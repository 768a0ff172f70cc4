#pragma once
// The library's log lines as a test sees them: installed as the logMessage slot of the
// library's copied connection callbacks (or given in a test's own table).

#include <string>
#include <vector>

namespace test_log {

// The printf-style slot.
void capture(const char* format, ...);
// Installs capture() as the library's current log slot and clears what was kept.
void install();
void clear();
std::vector<std::string> lines();
// Everything logged, concatenated (the library logs some lines in two pieces).
std::string text();
bool contains(const std::string& piece);
// Waits up to timeout_ms for the piece to be logged.
bool wait_for(const std::string& piece, int timeout_ms);

} // namespace test_log
