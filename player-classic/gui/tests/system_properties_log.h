#pragma once
// SDL's log lines of the system facts' tests, caught by their main.

#include <SDL.h>

#include <mutex>
#include <string>
#include <vector>

namespace sysprops_test {

void clearLog();
std::vector<std::string> logLines();
bool logContains(const std::string& text);

} // namespace sysprops_test
