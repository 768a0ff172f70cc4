#include <IOKit/IOKit.h>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace {
using macsim::display::registry_entry_t;

// Registry objects live in a handle table, as IOKit objects are ports.
struct service_t {
  registry_entry_t entry;
};
struct iterator_t {
  std::vector<io_object_t> services;
  std::size_t next = 0;
};
struct handle_t {
  std::variant<service_t, iterator_t> object;
  int references = 1;
};

std::mutex handles_mutex;
std::map<io_object_t, handle_t> handles;
io_object_t next_handle = 0x1000;

io_object_t addHandle(handle_t handle) {
  const io_object_t id = next_handle++;
  handles.emplace(id, std::move(handle));
  return id;
}

void releaseLocked(io_object_t object) {
  auto it = handles.find(object);
  if (it == handles.end() || --it->second.references > 0) {
    return;
  }
  if (auto* iterator = std::get_if<iterator_t>(&it->second.object)) {
    // Services not yet handed out belong to the iterator.
    const auto rest = std::vector<io_object_t>(iterator->services.begin() +
                                                   static_cast<std::ptrdiff_t>(iterator->next),
                                               iterator->services.end());
    handles.erase(it);
    for (auto service : rest) {
      releaseLocked(service);
    }
    return;
  }
  handles.erase(it);
}

class cf_holder_t {
public:
  explicit cf_holder_t(CFTypeRef ref) : m_ref{ref} {}
  ~cf_holder_t() {
    if (m_ref != nullptr) {
      CFRelease(m_ref);
    }
  }
  cf_holder_t(const cf_holder_t&) = delete;
  cf_holder_t& operator=(const cf_holder_t&) = delete;
  CFTypeRef get() const { return m_ref; }

private:
  CFTypeRef m_ref;
};

void setNumber(CFMutableDictionaryRef dictionary, const char* key, std::int64_t value) {
  cf_holder_t number{CFNumberCreate(nullptr, kCFNumberSInt64Type, &value)};
  CFDictionarySetValue(dictionary, CFSTR(key), number.get());
}

void setString(CFMutableDictionaryRef dictionary, const char* key, const std::string& text) {
  cf_holder_t string{CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8)};
  if (string.get() != nullptr) {
    CFDictionarySetValue(dictionary, CFSTR(key), string.get());
  }
}

IOReturn createAssertion(macsim::display::assertion_kind_e kind, IOPMAssertionID* assertion_id) {
  if (assertion_id == nullptr) {
    return kIOReturnError;
  }
  std::uint32_t id = 0;
  const auto result = macsim::display::currentBackend()->createAssertion(kind, id);
  if (result == kIOReturnSuccess) {
    *assertion_id = id;
  }
  return result;
}
} // namespace

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  auto dictionary = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
  setString(dictionary, "IOProviderClass", name);
  return dictionary;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
  if (existing == nullptr || matching == nullptr) {
    if (matching != nullptr) {
      CFRelease(matching);
    }
    return KERN_INVALID_ARGUMENT;
  }
  *existing = 0;
  std::string class_name;
  if (auto value = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
      value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    const auto* text =
        CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
    class_name = text != nullptr ? text : "";
  }
  CFRelease(matching);

  std::vector<registry_entry_t> entries;
  if (class_name == "IODisplayConnect") {
    auto registry = macsim::display::currentBackend()->registry();
    if (!registry) {
      return kIOReturnError;
    }
    entries = std::move(*registry);
  }
  std::lock_guard lock{handles_mutex};
  iterator_t iterator;
  for (auto& entry : entries) {
    iterator.services.push_back(addHandle(handle_t{service_t{std::move(entry)}}));
  }
  *existing = addHandle(handle_t{std::move(iterator)});
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  std::lock_guard lock{handles_mutex};
  auto it = handles.find(iterator);
  if (it == handles.end()) {
    return 0;
  }
  auto* state = std::get_if<iterator_t>(&it->second.object);
  if (state == nullptr || state->next >= state->services.size()) {
    return 0;
  }
  return state->services[state->next++];
}

kern_return_t IOObjectRelease(io_object_t object) {
  std::lock_guard lock{handles_mutex};
  if (!handles.contains(object)) {
    return KERN_INVALID_ARGUMENT;
  }
  releaseLocked(object);
  return KERN_SUCCESS;
}

CFDictionaryRef IODisplayCreateInfoDictionary(io_service_t framebuffer, IOOptionBits options) {
  registry_entry_t entry;
  {
    std::lock_guard lock{handles_mutex};
    auto it = handles.find(framebuffer);
    if (it == handles.end() || !std::holds_alternative<service_t>(it->second.object)) {
      return nullptr;
    }
    entry = std::get<service_t>(it->second.object).entry;
  }
  if (!entry.has_info) {
    return nullptr;
  }
  auto dictionary = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
  if (entry.vendor_id) {
    setNumber(dictionary, kDisplayVendorID, *entry.vendor_id);
  }
  if (entry.product_id) {
    setNumber(dictionary, kDisplayProductID, *entry.product_id);
  }
  if (entry.serial_number) {
    setNumber(dictionary, kDisplaySerialNumber, *entry.serial_number);
  }
  if (entry.serial_string) {
    setString(dictionary, kDisplaySerialString, *entry.serial_string);
  }
  if (entry.location) {
    setString(dictionary, kIODisplayLocationKey, *entry.location);
  }
  if (const auto* name = std::get_if<std::string>(&entry.product_name)) {
    setString(dictionary, kDisplayProductName, *name);
  } else if (const auto* names = std::get_if<std::vector<std::pair<std::string, std::string>>>(
                 &entry.product_name)) {
    // Names by language; with only the preferred name asked for, the first one stays.
    auto by_language = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    for (const auto& [language, text] : *names) {
      setString(by_language, language.c_str(), text);
      if ((options & kIODisplayOnlyPreferredName) != 0 && !text.empty()) {
        break;
      }
    }
    CFDictionarySetValue(dictionary, CFSTR(kDisplayProductName), by_language);
    CFRelease(by_language);
  }
  if (!entry.edid.empty()) {
    cf_holder_t data{
        CFDataCreate(nullptr, entry.edid.data(), static_cast<CFIndex>(entry.edid.size()))};
    CFDictionarySetValue(dictionary, CFSTR(kIODisplayEDIDKey), data.get());
  }
  return dictionary;
}

IOReturn IOPMAssertionDeclareUserActivity(CFStringRef assertion_name, IOPMUserActiveType,
                                          IOPMAssertionID* assertion_id) {
  if (assertion_name == nullptr) {
    return kIOReturnError;
  }
  return createAssertion(macsim::display::assertion_kind_e::user_activity, assertion_id);
}

IOReturn IOPMAssertionCreateWithName(CFStringRef assertion_type, IOPMAssertionLevel,
                                     CFStringRef assertion_name, IOPMAssertionID* assertion_id) {
  if (assertion_type == nullptr || assertion_name == nullptr) {
    return kIOReturnError;
  }
  return createAssertion(macsim::display::assertion_kind_e::prevent_display_sleep, assertion_id);
}

IOReturn IOPMAssertionRelease(IOPMAssertionID assertion_id) {
  return macsim::display::currentBackend()->releaseAssertion(assertion_id);
}
