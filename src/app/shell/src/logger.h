#pragma once
// The shell's files log under one target.

#include "logging/logging.h"

namespace shell {

inline const logging::Logger log{"shell"};

} // namespace shell
