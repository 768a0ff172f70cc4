#pragma once
// Stand-in for CoreGraphics colour spaces made by name: reference-counted objects that
// remember their name (the stand-ins do no colour management; a layer shows SDR).

#include <CoreFoundation/CoreFoundation.h>

namespace macsim::cg {
class color_space_t;
}
using CGColorSpaceRef = const macsim::cg::color_space_t*;

extern const CFStringRef kCGColorSpaceSRGB;
extern const CFStringRef kCGColorSpaceDisplayP3;
extern const CFStringRef kCGColorSpaceITUR_709;
extern const CFStringRef kCGColorSpaceITUR_2020;
extern const CFStringRef kCGColorSpaceITUR_2020_sRGBGamma;
extern const CFStringRef kCGColorSpaceITUR_2100_PQ;
extern const CFStringRef kCGColorSpaceITUR_2100_HLG;

CFTypeID CGColorSpaceGetTypeID();
// Null for a name that is not one of the constants above.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
// The name, retained (the caller releases it); null for null.
CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
