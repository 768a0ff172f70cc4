#pragma once
// What the pill's own sources share among themselves.

#include <nlohmann/json.hpp>

namespace webshell {
class App;
class Window;
} // namespace webshell

namespace indicator {

class Indicator;

// The member `key` of `object`, or nullptr when `object` isn't an object or lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// Reads the window's number and asks the engine to leave it out of capture; the outcome goes
// into the hide state and the log, unless the window was closed since the hide `round` was
// read (before the window was looked up or made).
void apply_exclusion(const webshell::App& app, Indicator& indicator,
                     const webshell::Window& window, std::uint64_t round);

} // namespace indicator
