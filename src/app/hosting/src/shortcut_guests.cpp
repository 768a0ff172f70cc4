#include "hosting/actions.h"

namespace host {

void shortcut_guests(const webshell::App&, bool) {}

} // namespace host
