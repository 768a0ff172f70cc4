#pragma once
// Detaching the cursor from the mouse: while detached the cursor stays put and the mouse
// only reports motion. On the stand-in it is SDL's relative mouse mode on the Metal stand-in's
// GL worker (hidden cursor, motion read raw from the X server), for the window with the
// keyboard focus.

#include <QuartzDisplayServices/QuartzDisplayServices.h>

CGError CGAssociateMouseAndMouseCursorPosition(bool connected);

namespace macsim::cg {
// Test hook: make the next calls fail as a window system without the mode would.
void set_association_fails(bool fails);
// Whether the cursor is detached now.
bool mouse_detached();
} // namespace macsim::cg
