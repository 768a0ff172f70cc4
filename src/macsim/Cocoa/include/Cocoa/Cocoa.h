#pragma once
// Cocoa stand-in: the desktop half of AppKit the desktop app uses (alerts, open panels, the
// pasteboard, opening URLs and revealing files), on GTK3 and GIO. Main thread only, like
// the classes it stands in for.

#include "Cocoa/NSAlert.h"
#include "Cocoa/NSOpenPanel.h"
#include "Cocoa/NSPasteboard.h"
#include "Cocoa/NSWorkspaceOpening.h"
