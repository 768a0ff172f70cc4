#pragma once
// The coach overlay service: what the engine's entry needs of it.

namespace coach {
void start();
void stop();
} // namespace coach
