// Placeholder until rewind recording lands.
#include "rewind_track.h"

#include "logging.h"

namespace rewind_track {
void serve_coach() { TF_LOG(debug) << "rewind_track: placeholder, no recorder for the coach"; }
} // namespace rewind_track
