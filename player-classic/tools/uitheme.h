#pragma once
// The tools' two colour sets.

#include "ui.h"

namespace Tools {

// The light set when `light`, the dark one otherwise; both live until the process ends.
const Theme& theme(bool light);

} // namespace Tools
