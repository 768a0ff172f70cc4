#pragma once
// CoreGraphics stand-in (the parts this program uses).

#include "CoreGraphics/CGEvent.h"
#include "CoreGraphics/CGEventAccess.h"
#include "CoreGraphics/CGEventPost.h"
#include "CoreGraphics/CGScreenCaptureAccess.h"
#include "CoreGraphics/CGWindowList.h"
