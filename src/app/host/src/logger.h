#pragma once
// The host's files log under one target.

#include "logging/logging.h"

namespace host {

inline const logging::Logger logger{"host"};

} // namespace host
