#pragma once
// CoreGraphics stand-in (the parts this program uses).

#include "CoreGraphics/CGScreenCaptureAccess.h"
