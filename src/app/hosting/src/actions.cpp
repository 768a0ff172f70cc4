#include "hosting/actions.h"

namespace host {

void stop_sharing(const webshell::App&) {}
void toggle_hosting(const webshell::App&) {}
void copy_share_link(const webshell::App&) {}
void rewind_action(const webshell::App&, bool) {}

} // namespace host
