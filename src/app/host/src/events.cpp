#include "host/events.h"

namespace host {

void on_menu_event(const webshell::App&, const std::string&) {}

void on_shortcut(const webshell::App&, const webshell::Shortcut&, webshell::ShortcutState) {}

} // namespace host
