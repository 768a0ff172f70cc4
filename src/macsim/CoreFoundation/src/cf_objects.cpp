#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/macsim_object.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <utf8/utf8.h>

namespace macsim::cf {
namespace {
enum builtin_type : CFTypeID {
  type_string = 7,
  type_number = 22,
  type_data = 20,
  type_array = 19,
  type_dictionary = 18,
};

std::atomic<CFTypeID> next_type_id{100};

// Splits valid UTF-8 into code points (as byte ranges); false for invalid text.
bool splitUtf8(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto point = utf8::decode(std::string_view{text}.substr(i));
    if (!point.valid) {
      return false;
    }
    out.emplace_back(i, point.length);
    i += point.length;
  }
  return true;
}
} // namespace

CFTypeID registerTypeId() {
  return next_type_id.fetch_add(1);
}

class string_t : public object_t {
public:
  string_t(std::string text, std::vector<std::pair<std::size_t, std::size_t>> points)
      : object_t{type_string}, m_text{std::move(text)}, m_points{std::move(points)} {
    for (const auto& point : m_points) {
      // Code points above the basic plane take two UTF-16 units.
      m_units.push_back(point.second == 4 ? 2 : 1);
    }
  }
  const std::string& text() const { return m_text; }
  bool ascii() const { return m_points.size() == m_text.size(); }
  CFIndex utf16Length() const {
    CFIndex total = 0;
    for (auto units : m_units) {
      total += units;
    }
    return total;
  }
  const std::vector<std::pair<std::size_t, std::size_t>>& points() const { return m_points; }
  const std::vector<int>& units() const { return m_units; }

private:
  std::string m_text;
  std::vector<std::pair<std::size_t, std::size_t>> m_points;
  std::vector<int> m_units;
};

class number_t : public object_t {
public:
  explicit number_t(long long value) : object_t{type_number}, m_integer{true}, m_int{value} {}
  explicit number_t(double value) : object_t{type_number}, m_integer{false}, m_double{value} {}
  bool integer() const { return m_integer; }
  long long intValue() const { return m_int; }
  double doubleValue() const { return m_integer ? static_cast<double>(m_int) : m_double; }
  bool operator==(const number_t& other) const {
    return doubleValue() == other.doubleValue() &&
           (!m_integer || !other.m_integer || m_int == other.m_int);
  }

private:
  bool m_integer;
  long long m_int{0};
  double m_double{0.0};
};

class data_t : public object_t {
public:
  explicit data_t(std::vector<UInt8> bytes) : object_t{type_data}, m_bytes{std::move(bytes)} {}
  const std::vector<UInt8>& bytes() const { return m_bytes; }

private:
  std::vector<UInt8> m_bytes;
};

namespace {
void retainRef(CFTypeRef ref) {
  if (ref != nullptr) {
    CFRetain(ref);
  }
}
void releaseRef(CFTypeRef ref) {
  if (ref != nullptr) {
    CFRelease(ref);
  }
}
} // namespace

class array_t : public object_t {
public:
  array_t(const void** values, CFIndex count) : object_t{type_array} {
    for (CFIndex i = 0; i < count; ++i) {
      retainRef(values[i]);
      m_values.push_back(values[i]);
    }
  }
  ~array_t() override {
    for (auto value : m_values) {
      releaseRef(value);
    }
  }
  const std::vector<const void*>& values() const { return m_values; }

private:
  std::vector<const void*> m_values;
};

class dictionary_t : public object_t {
public:
  dictionary_t() : object_t{type_dictionary} {}
  ~dictionary_t() override {
    for (auto& [key, value] : m_entries) {
      releaseRef(key);
      releaseRef(value);
    }
  }
  void set(const void* key, const void* value) {
    retainRef(key);
    retainRef(value);
    for (auto& entry : m_entries) {
      if (keysEqual(entry.first, key)) {
        releaseRef(entry.first);
        releaseRef(entry.second);
        entry = {key, value};
        return;
      }
    }
    m_entries.emplace_back(key, value);
  }
  const void* get(const void* key) const {
    for (const auto& entry : m_entries) {
      if (keysEqual(entry.first, key)) {
        return entry.second;
      }
    }
    return nullptr;
  }
  const std::vector<std::pair<const void*, const void*>>& entries() const { return m_entries; }

private:
  static bool keysEqual(const void* a, const void* b) {
    if (a == b) {
      return true;
    }
    if (a == nullptr || b == nullptr) {
      return false;
    }
    const auto* object_a = fromRef(a);
    const auto* object_b = fromRef(b);
    if (object_a->typeId() != object_b->typeId()) {
      return false;
    }
    if (object_a->typeId() == type_string) {
      return static_cast<const string_t*>(object_a)->text() ==
             static_cast<const string_t*>(object_b)->text();
    }
    if (object_a->typeId() == type_number) {
      return *static_cast<const number_t*>(object_a) == *static_cast<const number_t*>(object_b);
    }
    return false;
  }

  std::vector<std::pair<const void*, const void*>> m_entries;
};

} // namespace macsim::cf

using namespace macsim::cf;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};
const CFArrayCallBacks kCFTypeArrayCallBacks{0};

CFTypeRef CFRetain(CFTypeRef object) {
  const auto* base = fromRef(object);
  if (!base->immortal) {
    base->retain();
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  const auto* base = fromRef(object);
  if (!base->immortal && base->release()) {
    delete base;
  }
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  return fromRef(object)->typeId();
}
CFIndex CFGetRetainCount(CFTypeRef object) {
  return fromRef(object)->references();
}

CFTypeID CFStringGetTypeID() {
  return type_string;
}
CFTypeID CFNumberGetTypeID() {
  return type_number;
}
CFTypeID CFDataGetTypeID() {
  return type_data;
}
CFTypeID CFArrayGetTypeID() {
  return type_array;
}
CFTypeID CFDictionaryGetTypeID() {
  return type_dictionary;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8) {
    return nullptr;
  }
  std::string value{text};
  std::vector<std::pair<std::size_t, std::size_t>> points;
  if (!splitUtf8(value, points)) {
    return nullptr;
  }
  return new string_t{std::move(value), std::move(points)};
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  if (string == nullptr || encoding != kCFStringEncodingUTF8 || !string->ascii()) {
    return nullptr;
  }
  return string->text().c_str();
}

CFIndex CFStringGetLength(CFStringRef string) {
  return string->utf16Length();
}

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8,
                         Boolean, UInt8* buffer, CFIndex max_buffer_length,
                         CFIndex* used_buffer_length) {
  if (used_buffer_length != nullptr) {
    *used_buffer_length = 0;
  }
  if (encoding != kCFStringEncodingUTF8 || range.location < 0 || range.length < 0) {
    return 0;
  }
  // Walk the code points, counting UTF-16 units, and copy those inside the range that fit.
  CFIndex unit = 0;
  CFIndex converted = 0;
  CFIndex used = 0;
  const auto& points = string->points();
  const auto& units = string->units();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const CFIndex begin = unit;
    unit += units[i];
    if (begin < range.location) {
      continue;
    }
    if (unit > range.location + range.length) {
      break;
    }
    const auto length = static_cast<CFIndex>(points[i].second);
    if (buffer != nullptr) {
      if (used + length > max_buffer_length) {
        break;
      }
      std::memcpy(buffer + used, string->text().data() + points[i].first,
                  static_cast<std::size_t>(length));
    }
    used += length;
    converted += units[i];
  }
  if (used_buffer_length != nullptr) {
    *used_buffer_length = used;
  }
  return converted;
}

CFStringRef macsim_CFConstantString(const char* text) {
  static std::mutex mutex;
  // Never destroyed, like the constant strings of a binary.
  static auto* constants = new std::unordered_map<std::string, const string_t*>;
  std::lock_guard lock{mutex};
  auto& slot = (*constants)[text];
  if (slot == nullptr) {
    auto* created =
        const_cast<string_t*>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
    created->immortal = true;
    slot = created;
  }
  return slot;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  switch (type) {
  case kCFNumberSInt32Type:
    return new number_t{static_cast<long long>(*static_cast<const std::int32_t*>(value))};
  case kCFNumberSInt64Type:
    return new number_t{static_cast<long long>(*static_cast<const std::int64_t*>(value))};
  case kCFNumberDoubleType:
    return new number_t{*static_cast<const double*>(value)};
  }
  return nullptr;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  switch (type) {
  case kCFNumberSInt32Type: {
    const long long whole =
        number->integer() ? number->intValue() : static_cast<long long>(number->doubleValue());
    *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(whole);
    return number->integer() && whole >= std::numeric_limits<std::int32_t>::min() &&
           whole <= std::numeric_limits<std::int32_t>::max();
  }
  case kCFNumberSInt64Type:
    *static_cast<std::int64_t*>(value) =
        number->integer() ? number->intValue() : static_cast<std::int64_t>(number->doubleValue());
    return number->integer();
  case kCFNumberDoubleType:
    *static_cast<double*>(value) = number->doubleValue();
    return 1;
  }
  return 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) {
    return nullptr;
  }
  return new data_t{std::vector<UInt8>(bytes, bytes + length)};
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  return data->bytes().empty() ? nullptr : data->bytes().data();
}

CFIndex CFDataGetLength(CFDataRef data) {
  return static_cast<CFIndex>(data->bytes().size());
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks*) {
  if (count < 0 || (count > 0 && values == nullptr)) {
    return nullptr;
  }
  return new array_t{values, count};
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return static_cast<CFIndex>(array->values().size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (index < 0 || static_cast<std::size_t>(index) >= array->values().size()) {
    return nullptr;
  }
  return array->values()[static_cast<std::size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  auto* dictionary = new dictionary_t{};
  for (CFIndex i = 0; i < count; ++i) {
    dictionary->set(keys[i], values[i]);
  }
  return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new dictionary_t{};
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  dictionary->set(key, value);
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  return dictionary->get(key);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  return static_cast<CFIndex>(dictionary->entries().size());
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values) {
  std::size_t i = 0;
  for (const auto& [key, value] : dictionary->entries()) {
    if (keys != nullptr) {
      keys[i] = key;
    }
    if (values != nullptr) {
      values[i] = value;
    }
    ++i;
  }
}

namespace {
const char null_allocator_tag = 0;
} // namespace
const CFAllocatorRef kCFAllocatorNull = &null_allocator_tag;
