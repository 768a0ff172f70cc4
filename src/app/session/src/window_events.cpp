#include "session/window_events.h"

namespace session {

void on_window_event(const webshell::App&, const std::string&, const webshell::WindowEvent&) {}

} // namespace session
