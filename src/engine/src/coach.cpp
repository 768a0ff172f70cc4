// Placeholder until the coach overlay lands.
#include "coach.h"

#include "logging.h"

namespace coach {
void start() { TF_LOG(debug) << "coach: placeholder, no coach service"; }
void stop() { TF_LOG(debug) << "coach: placeholder stop"; }
} // namespace coach
