#pragma once
// The built-in display used when no X server can be reached: colour bars with a bar sweeping
// across once every two seconds, and the wall clock.

#include "frame_source.h"

#include <memory>

namespace macsim::sck {

std::unique_ptr<frame_source_t> make_synthetic_source();

} // namespace macsim::sck
