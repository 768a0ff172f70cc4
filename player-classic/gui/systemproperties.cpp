#include "systemproperties.h"

// Inert until the legacy interface is built: it probes nothing.
SystemProperties::SystemProperties() = default;
