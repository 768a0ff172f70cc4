#pragma once
// Hosting from the bundle logs under one target.

#include "logging/logging.h"

namespace machost {

inline const logging::Logger logger{"machost"};

} // namespace machost
