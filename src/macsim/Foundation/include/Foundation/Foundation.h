#pragma once
// Foundation stand-in (the parts this program uses).

#include "Foundation/NSBundle.h"
#include "Foundation/NSFileManager.h"
#include "Foundation/NSProcessInfo.h"
#include "Foundation/NSUserDefaults.h"
