#include <CoreFoundation/macsim_object.h>
#include <CoreGraphics/CGColorSpace.h>

#include <cstring>
#include <string>

namespace macsim::cg {
namespace {
CFTypeID color_space_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class color_space_t : public macsim::cf::object_t {
public:
  explicit color_space_t(CFStringRef name) : object_t{color_space_type()}, name{name} {}
  CFStringRef name;
};
} // namespace macsim::cg

const CFStringRef kCGColorSpaceSRGB = CFSTR("kCGColorSpaceSRGB");
const CFStringRef kCGColorSpaceDisplayP3 = CFSTR("kCGColorSpaceDisplayP3");
const CFStringRef kCGColorSpaceITUR_709 = CFSTR("kCGColorSpaceITUR_709");
const CFStringRef kCGColorSpaceITUR_2020 = CFSTR("kCGColorSpaceITUR_2020");
const CFStringRef kCGColorSpaceITUR_2020_sRGBGamma = CFSTR("kCGColorSpaceITUR_2020_sRGBGamma");
const CFStringRef kCGColorSpaceITUR_2100_PQ = CFSTR("kCGColorSpaceITUR_2100_PQ");
const CFStringRef kCGColorSpaceITUR_2100_HLG = CFSTR("kCGColorSpaceITUR_2100_HLG");

CFTypeID CGColorSpaceGetTypeID() {
  return macsim::cg::color_space_type();
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
  const char* wanted = name ? CFStringGetCStringPtr(name, kCFStringEncodingUTF8) : nullptr;
  if (wanted == nullptr) {
    return nullptr;
  }
  for (CFStringRef known : {kCGColorSpaceSRGB, kCGColorSpaceDisplayP3, kCGColorSpaceITUR_709,
                            kCGColorSpaceITUR_2020, kCGColorSpaceITUR_2020_sRGBGamma,
                            kCGColorSpaceITUR_2100_PQ, kCGColorSpaceITUR_2100_HLG}) {
    if (std::strcmp(CFStringGetCStringPtr(known, kCFStringEncodingUTF8), wanted) == 0) {
      return new macsim::cg::color_space_t{known};
    }
  }
  return nullptr;
}

CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space) {
  if (space == nullptr) {
    return nullptr;
  }
  CFRetain(space->name);
  return space->name;
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
  if (space != nullptr) {
    CFRetain(space);
  }
  return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space != nullptr) {
    CFRelease(space);
  }
}
