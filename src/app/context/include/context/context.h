#pragma once
// The generated application context handed to the application builder: configuration,
// the app's pages with their content security, and the permission table.

#include "webshell/context.h"

namespace context {

webshell::Context make_context();

} // namespace context
