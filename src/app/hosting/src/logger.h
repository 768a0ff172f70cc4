#pragma once
// The hosting actions log under the host's target, beside the host's own records.

#include "logging/logging.h"

namespace host {

inline const logging::Logger hosting_logger{"host"};

} // namespace host
