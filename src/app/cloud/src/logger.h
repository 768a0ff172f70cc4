#pragma once
// The cloud client's files log under one target.

#include "logging/logging.h"

namespace cloud {

inline const logging::Logger logger{"cloud"};

} // namespace cloud
