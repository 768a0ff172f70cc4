#pragma once
// Hands the engine supervisor the Shell's side of each tick: the guest list and its count,
// the hosting flag, the engine's platform, name and link, this computer's enrolment, the
// presence report and the state push.

namespace webshell {
class App;
}

namespace shell {

// Registers the supervisor's hooks; the Shell must be managed already.
void install_shell_hooks(const webshell::App& app);

} // namespace shell
