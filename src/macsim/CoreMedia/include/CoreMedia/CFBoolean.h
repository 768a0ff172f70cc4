#pragma once
// CoreFoundation booleans, which the CoreFoundation stand-in does not offer yet: two
// immortal objects compared by identity.

#include <CoreFoundation/CoreFoundation.h>

namespace macsim::cf {
class boolean_t;
} // namespace macsim::cf

using CFBooleanRef = const macsim::cf::boolean_t*;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);
