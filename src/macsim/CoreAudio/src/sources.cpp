#include "sources.h"

#include "CoreAudio/macsim_pulse.h"

#include <sys/types.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace macsim::coreaudio {
namespace {

// Far above the taps and aggregate devices the hardware layer numbers from 100.
constexpr AudioObjectID first_source_id = 0x10000;

struct known_t {
  std::string name;        // the server's source name: the UID
  std::string description; // last seen
  UInt32 channels = 0;     // last seen
};

struct table_t {
  std::mutex mutex;
  std::map<AudioObjectID, known_t> by_id;
  std::map<std::string, AudioObjectID> by_name;
  AudioObjectID next = first_source_id;
};

table_t& table() {
  static table_t t;
  return t;
}

AudioObjectID id_for(const pulse::source_info_t& s) {
  auto& t = table();
  std::lock_guard lg{t.mutex};
  auto [it, added] = t.by_name.try_emplace(s.name, t.next);
  if (added) {
    ++t.next;
  }
  t.by_id[it->second] = known_t{s.name, s.description, s.channels};
  return it->second;
}

std::optional<known_t> known(AudioObjectID id) {
  auto& t = table();
  std::lock_guard lg{t.mutex};
  auto it = t.by_id.find(id);
  if (it == t.by_id.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool is_source_id(AudioObjectID id) {
  auto& t = table();
  std::lock_guard lg{t.mutex};
  return t.by_id.count(id) != 0;
}

// The input devices now, in the server's order; nothing when no server answers.
std::optional<std::vector<std::pair<AudioObjectID, pulse::source_info_t>>> inputs() {
  auto sources = pulse::list_sources();
  if (!sources) {
    return std::nullopt;
  }
  std::vector<std::pair<AudioObjectID, pulse::source_info_t>> out;
  for (auto& s : *sources) {
    if (!s.monitor) { // a sink's monitor is what plays, not a microphone
      out.emplace_back(id_for(s), std::move(s));
    }
  }
  return out;
}

std::optional<pulse::source_info_t> present(const std::string& name) {
  auto list = inputs();
  if (!list) {
    return std::nullopt;
  }
  for (auto& [id, s] : *list) {
    if (s.name == name) {
      return s;
    }
  }
  return std::nullopt;
}

template <typename T> OSStatus put(const T& value, UInt32* io_size, void* out) {
  if (*io_size < sizeof(T)) {
    return kAudioHardwareBadPropertySizeError;
  }
  std::memcpy(out, &value, sizeof(T));
  *io_size = sizeof(T);
  return kAudioHardwareNoError;
}

OSStatus system_size(AudioObjectPropertySelector selector, UInt32* out_size) {
  switch (selector) {
  case kAudioHardwarePropertyDevices: {
    auto list = inputs();
    if (!list) {
      return kAudioHardwareUnspecifiedError;
    }
    *out_size = UInt32(list->size() * sizeof(AudioObjectID));
    return kAudioHardwareNoError;
  }
  case kAudioHardwarePropertyDefaultInputDevice:
    *out_size = sizeof(AudioObjectID);
    return kAudioHardwareNoError;
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus system_data(AudioObjectPropertySelector selector, UInt32* io_size, void* out) {
  switch (selector) {
  case kAudioHardwarePropertyDevices: {
    auto list = inputs();
    if (!list) {
      return kAudioHardwareUnspecifiedError;
    }
    // Like the real call, a short buffer gets as many ids as fit.
    const std::size_t n = std::min<std::size_t>(list->size(), *io_size / sizeof(AudioObjectID));
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(static_cast<char*>(out) + i * sizeof(AudioObjectID), &(*list)[i].first,
                  sizeof(AudioObjectID));
    }
    *io_size = UInt32(n * sizeof(AudioObjectID));
    return kAudioHardwareNoError;
  }
  case kAudioHardwarePropertyDefaultInputDevice: {
    AudioObjectID id = kAudioObjectUnknown;
    if (auto name = pulse::default_source()) {
      if (auto s = present(*name)) {
        id = id_for(*s);
      }
    }
    return put(id, io_size, out);
  }
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus device_size(AudioObjectPropertySelector selector, UInt32* out_size) {
  switch (selector) {
  case kAudioDevicePropertyStreamConfiguration:
    *out_size = sizeof(AudioBufferList);
    return kAudioHardwareNoError;
  case kAudioObjectPropertyName:
  case kAudioDevicePropertyDeviceUID:
    *out_size = sizeof(CFStringRef);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyDeviceIsAlive:
    *out_size = sizeof(UInt32);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyHogMode:
    *out_size = sizeof(pid_t);
    return kAudioHardwareNoError;
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus device_data(const known_t& dev, const AudioObjectPropertyAddress& address,
                     UInt32* io_size, void* out) {
  switch (address.mSelector) {
  case kAudioDevicePropertyStreamConfiguration: {
    AudioBufferList list{};
    // A source only records: one interleaved input stream, no output.
    list.mNumberBuffers = address.mScope == kAudioObjectPropertyScopeOutput ? 0 : 1;
    list.mBuffers[0] = AudioBuffer{dev.channels, 0, nullptr};
    return put(list, io_size, out);
  }
  case kAudioObjectPropertyName:
  case kAudioDevicePropertyDeviceUID: {
    if (*io_size < sizeof(CFStringRef)) {
      return kAudioHardwareBadPropertySizeError;
    }
    const std::string& text =
        address.mSelector == kAudioObjectPropertyName ? dev.description : dev.name;
    CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    return put(s, io_size, out); // the caller releases it
  }
  case kAudioDevicePropertyDeviceIsAlive: {
    const auto now = present(dev.name);
    const UInt32 alive = now && !now->port_unavailable ? 1 : 0;
    return put(alive, io_size, out);
  }
  case kAudioDevicePropertyHogMode: {
    const pid_t nobody = -1; // PulseAudio has no exclusive access to take
    return put(nobody, io_size, out);
  }
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

} // namespace

std::optional<OSStatus> source_property_size(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             UInt32* out_size) {
  if (object == kAudioObjectSystemObject) {
    return system_size(address.mSelector, out_size);
  }
  if (!is_source_id(object)) {
    return std::nullopt;
  }
  return device_size(address.mSelector, out_size);
}

std::optional<OSStatus> source_property_data(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             UInt32* io_size, void* out_data) {
  if (object == kAudioObjectSystemObject) {
    return system_data(address.mSelector, io_size, out_data);
  }
  auto dev = known(object);
  if (!dev) {
    return std::nullopt;
  }
  return device_data(*dev, address, io_size, out_data);
}

std::optional<std::string> source_for_uid(const std::string& uid) {
  if (auto s = present(uid)) {
    return s->name;
  }
  return std::nullopt;
}

} // namespace macsim::coreaudio
