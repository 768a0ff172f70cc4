#pragma once
// Foundation stand-in (the parts this program uses).

#include "Foundation/NSProcessInfo.h"
