#pragma once
// The core's files log under the app's root target.

#include "logging/logging.h"

namespace core {

inline const logging::Logger logger{""};

} // namespace core
