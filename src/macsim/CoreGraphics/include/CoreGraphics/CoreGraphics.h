#pragma once
// CoreGraphics stand-in (the parts this program uses).

#include "CoreGraphics/CGEventAccess.h"
#include "CoreGraphics/CGScreenCaptureAccess.h"
