#pragma once
// AppKit stand-in (the parts this program uses).

#include "AppKit/NSWorkspace.h"
