#pragma once
// Linux stand-in for the IOKit calls that display code makes: the display registry
// ("IODisplayConnect" services and their info dictionaries) and power assertions. Both
// come from the current display backend (QuartzDisplayServices/macsim_display_backend.h).

#include <CoreFoundation/CoreFoundation.h>

#include <mach/mach_types.h>

#include <cstdint>

using IOReturn = int;
using io_object_t = std::uint32_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using IOOptionBits = std::uint32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bc);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);
inline constexpr mach_port_t kIOMainPortDefault = 0;

// Matching dictionary for services of a class; consumed by IOServiceGetMatchingServices.
CFMutableDictionaryRef IOServiceMatching(const char* name);
kern_return_t IOServiceGetMatchingServices(mach_port_t main_port, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The next service (released by the caller), 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);

// Display info dictionary keys.
#define kDisplayVendorID "DisplayVendorID"
#define kDisplayProductID "DisplayProductID"
#define kDisplaySerialNumber "DisplaySerialNumber"
#define kDisplaySerialString "DisplaySerialString"
#define kDisplayProductName "DisplayProductName"
#define kIODisplayLocationKey "IODisplayLocation"
#define kIODisplayEDIDKey "IODisplayEDID"

inline constexpr IOOptionBits kIODisplayOnlyPreferredName = 0x00000200;
CFDictionaryRef IODisplayCreateInfoDictionary(io_service_t framebuffer, IOOptionBits options);

// Power assertions.
using IOPMAssertionID = std::uint32_t;
using IOPMAssertionLevel = std::uint32_t;
using IOPMUserActiveType = std::uint32_t;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
inline constexpr IOPMUserActiveType kIOPMUserActiveLocal = 0;
inline constexpr IOPMUserActiveType kIOPMUserActiveRemote = 1;
#define kIOPMAssertPreventUserIdleDisplaySleep CFSTR("PreventUserIdleDisplaySleep")

IOReturn IOPMAssertionDeclareUserActivity(CFStringRef assertion_name, IOPMUserActiveType user_type,
                                          IOPMAssertionID* assertion_id);
IOReturn IOPMAssertionCreateWithName(CFStringRef assertion_type, IOPMAssertionLevel assertion_level,
                                     CFStringRef assertion_name, IOPMAssertionID* assertion_id);
IOReturn IOPMAssertionRelease(IOPMAssertionID assertion_id);
