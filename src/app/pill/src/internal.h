#pragma once
// What the pill's own sources share among themselves.

namespace webshell {
class App;
class Window;
} // namespace webshell

namespace indicator {

class Indicator;

// Reads the window's number and asks the engine to leave it out of capture; the outcome goes
// into the hide state and the log.
void apply_exclusion(const webshell::App& app, Indicator& indicator,
                     const webshell::Window& window);

} // namespace indicator
