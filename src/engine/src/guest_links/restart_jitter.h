#pragma once
// The random spread of a supervised child's restart delays, shared by the link client's and
// the WebTransport sidecar's supervision.

#include <functional>

namespace links {

// A uniform draw in [0, 1) for each restart.
using jitter_f = std::function<double()>;

// Draws from a Mersenne Twister of its own, seeded once from the system's random device on
// first use.
jitter_f restart_jitter();

} // namespace links
