#pragma once
// The window server's cursor seed: a number that changes whenever the shape of the cursor on
// screen changes; 0 without an X server with XFixes. Callers find it by name at run time, as
// the window server's own is private, so every program that links this stand-in exports it.

#include <cstdint>

extern "C" std::uint32_t CGSCurrentCursorSeed();
