#pragma once
// What the menu bar and the status items share inside the stand-in.

#include "Cocoa/NSMenu.h"

#include <gtk/gtk.h>

namespace macsim::cocoa {

// The application set with the menu bar (its name, version and quit).
ApplicationInfo& application_info();
// Carries out a standard item.
void perform_standard(NSStandardItem role);
// The platform's label of a standard item.
const char* standard_title(NSStandardItem role);

} // namespace macsim::cocoa
