#pragma once
// Video capture and encoding: what the engine's entry needs of it.

namespace video {
int probe_encoders();
} // namespace video
