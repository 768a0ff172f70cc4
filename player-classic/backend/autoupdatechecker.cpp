#include "autoupdatechecker.h"

// Inert until the legacy host management is built: it downloads nothing.
AutoUpdateChecker::AutoUpdateChecker() = default;
