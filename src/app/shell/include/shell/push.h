#pragma once
// The shell state built from the running app, and its push to the main window's page.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace webshell {
class App;
}

namespace shell {

// The user's name from the environment, at most 32 characters; "Me" when blank.
std::string suggested_name();

// The state from the app's managed objects; never fails.
nlohmann::json build_state(const webshell::App& app);
// Refreshes the indicator, then hands the state to the page when the main window exists and
// the state changed since the last push.
void push_state(const webshell::App& app);
// Replaces the connection card (null for none) and pushes.
void set_connection(const webshell::App& app, nlohmann::json card);

} // namespace shell
