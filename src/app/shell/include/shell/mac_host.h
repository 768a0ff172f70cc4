#pragma once
// The switch that hosts this computer with the bundle's engine: the engine child started or
// stopped, the choice remembered in the preferences, the supervisor told.

#include <functional>
#include <optional>
#include <string>

namespace core {
class AppState;
}
namespace machost {
class MacHost;
}

namespace shell {

class Shell;

// Blocking (the switch runs on a blocking worker and is awaited): none on success, else the
// text for the user. `push` sends the shell state to the page.
std::optional<std::string> set_mac_host(Shell& shell, machost::MacHost& host,
                                        core::AppState* state, bool enabled,
                                        const std::function<void()>& push);

} // namespace shell
