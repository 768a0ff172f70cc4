#pragma once
// Hands the cloud's event handling the app's services above it: notifications, the app
// window's test and the main window, toasts, enrolment with its retry, presence and the push.

namespace webshell {
class App;
}

namespace shell {

// Registers them in the application's managed state.
void install_event_services(const webshell::App& app);

} // namespace shell
