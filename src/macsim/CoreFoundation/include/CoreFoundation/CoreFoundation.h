#pragma once
// Linux stand-in for the part of CoreFoundation that display code uses. Objects are
// reference counted: every Create/Copy result is released with CFRelease; Get results
// are borrowed.

#include <cstddef>
#include <cstdint>

namespace macsim::cf {
class object_t;
class string_t;
class number_t;
class data_t;
class array_t;
class dictionary_t;
} // namespace macsim::cf

using Boolean = unsigned char;
using UInt8 = std::uint8_t;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using CFTypeRef = const void*;
using CFAllocatorRef = const void*;
using CFStringRef = const macsim::cf::string_t*;
using CFMutableStringRef = macsim::cf::string_t*;
using CFNumberRef = const macsim::cf::number_t*;
using CFDataRef = const macsim::cf::data_t*;
using CFArrayRef = const macsim::cf::array_t*;
using CFDictionaryRef = const macsim::cf::dictionary_t*;
using CFMutableDictionaryRef = macsim::cf::dictionary_t*;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  return CFRange{location, length};
}

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
// The allocator that frees nothing: memory handed over with it stays the caller's.
extern const CFAllocatorRef kCFAllocatorNull;

using CFStringEncoding = std::uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberDoubleType = 13,
};

// Callback tables exist only so that calls keep their usual shape; the stand-in always
// retains keys and values.
struct CFDictionaryKeyCallBacks {
  int unused;
};
struct CFDictionaryValueCallBacks {
  int unused;
};
struct CFArrayCallBacks {
  int unused;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Strings. Text is held as UTF-8; lengths and ranges count UTF-16 units as on the Mac.
// CFStringGetCStringPtr hands out a direct pointer only for plain ASCII text, so callers
// must be ready for NULL and convert with CFStringGetBytes.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 loss_byte, Boolean is_external_representation, UInt8* buffer,
                         CFIndex max_buffer_length, CFIndex* used_buffer_length);
// A string that lives for the whole process, as a compile-time constant string does.
CFStringRef macsim_CFConstantString(const char* text);
#define CFSTR(text) macsim_CFConstantString(text)

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Converts to the requested type; false when the value does not fit exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
const UInt8* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// Dictionaries keep their keys in insertion order; keys compare by value for strings and
// numbers and by identity otherwise.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values);

// Preferences: a property list value by key for an application (or every application) of a
// user. The stand-in keeps a user's values in the same JSON files as the user defaults:
// $HOME/.config/macsim/defaults/<application id>.json, and ".GlobalPreferences.json" for
// every application. A number comes back as a CFNumber and a string as a CFString (both to
// be released); any other value, a missing key or an unreadable file give NULL.
using CFPropertyListRef = CFTypeRef;
extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef application_id,
                                         CFStringRef user_name, CFStringRef host_name);
// The leading decimal number of the string (white space before it is skipped); 0 when none.
double CFStringGetDoubleValue(CFStringRef string);
