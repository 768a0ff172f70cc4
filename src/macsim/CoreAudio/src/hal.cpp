// The hardware layer's object table: taps and the aggregate devices over them. A started
// aggregate device records the default sink's monitor in device cycles of its buffer
// frame size and runs its I/O callbacks on the recording thread.
#include "CoreAudio/CATapDescription.h"
#include "CoreAudio/CoreAudio.h"
#include "CoreAudio/macsim_pulse.h"
#include "TCC/permission_store.h"
#include "sources.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

struct macsim_io_proc_t {
  AudioDeviceIOProc proc;
  void* client_data;
};

namespace {

constexpr UInt32 tap_channels = 2; // taps are stereo mixdowns

struct tap_t {
  std::string uuid;
  std::string name;
  bool is_private;
  CATapMuteBehavior mute;
};

struct device_t {
  std::string uid;
  std::string tap_uuid;
  Float64 rate = 48000;
  UInt32 frame_size = 512;
  std::map<macsim_io_proc_t*, std::unique_ptr<macsim_io_proc_t>> procs;
  std::map<macsim_io_proc_t*, std::unique_ptr<macsim::pulse::capture_t>> running;
};

struct hal_t {
  std::mutex mutex;
  AudioObjectID next_id = 100;
  std::map<AudioObjectID, tap_t> taps;
  std::map<AudioObjectID, device_t> devices;
};

hal_t& hal() {
  static hal_t h;
  return h;
}

std::string string_value_text(const void* value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) {
    return {};
  }
  const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  return p ? p : "";
}

const void* lookup(CFDictionaryRef d, const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  const void* v = CFDictionaryGetValue(d, k);
  CFRelease(k);
  return v;
}

} // namespace

std::string macsim_new_uuid_string() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t a, b;
  {
    std::lock_guard lg{m};
    a = rng();
    b = rng();
  }
  a = (a & ~0xF000ull) | 0x4000ull;                        // version 4
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // RFC 4122 variant
  char out[37];
  std::snprintf(out, sizeof out, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32),
                unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return out;
}

OSStatus AudioHardwareCreateProcessTap(CATapDescription* description, AudioObjectID* out_tap) {
  if (!description || !out_tap || description->UUID().empty()) {
    return kAudio_ParamError;
  }
  // Creating a tap is what asks the user for system audio recording.
  const auto allowed = macsim::tcc::prompt("system_audio");
  if (allowed == macsim::tcc::state_e::denied || allowed == macsim::tcc::state_e::restricted) {
    return kAudioHardwareIllegalOperationError;
  }
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  for (auto& [id, tap] : h.taps) {
    if (tap.uuid == description->UUID()) {
      return kAudioHardwareIllegalOperationError;
    }
  }
  const AudioObjectID id = h.next_id++;
  h.taps[id] = tap_t{description->UUID(), description->name(), description->isPrivate(),
                     description->muteBehavior()};
  *out_tap = id;
  return kAudioHardwareNoError;
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  return h.taps.erase(tap) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus AudioHardwareCreateAggregateDevice(CFDictionaryRef description,
                                            AudioObjectID* out_device) {
  if (!description || !out_device) {
    return kAudio_ParamError;
  }
  device_t dev;
  dev.uid = string_value_text(lookup(description, kAudioAggregateDeviceUIDKey));
  const void* taps = lookup(description, kAudioAggregateDeviceTapListKey);
  if (dev.uid.empty() || !taps || CFGetTypeID(taps) != CFArrayGetTypeID() ||
      CFArrayGetCount(static_cast<CFArrayRef>(taps)) < 1) {
    return kAudio_ParamError;
  }
  const void* first = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(taps), 0);
  if (!first || CFGetTypeID(first) != CFDictionaryGetTypeID()) {
    return kAudio_ParamError;
  }
  dev.tap_uuid = string_value_text(lookup(static_cast<CFDictionaryRef>(first), kAudioSubTapUIDKey));

  auto& h = hal();
  std::lock_guard lg{h.mutex};
  bool tap_found = false;
  for (auto& [id, tap] : h.taps) {
    tap_found = tap_found || tap.uuid == dev.tap_uuid;
  }
  if (!tap_found) {
    return kAudioHardwareBadObjectError;
  }
  for (auto& [id, other] : h.devices) {
    if (other.uid == dev.uid) {
      return kAudioHardwareIllegalOperationError;
    }
  }
  const AudioObjectID id = h.next_id++;
  h.devices.emplace(id, std::move(dev));
  *out_device = id;
  return kAudioHardwareNoError;
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
  std::map<macsim_io_proc_t*, std::unique_ptr<macsim::pulse::capture_t>> running;
  {
    auto& h = hal();
    std::lock_guard lg{h.mutex};
    auto it = h.devices.find(device);
    if (it == h.devices.end()) {
      return kAudioHardwareBadObjectError;
    }
    running = std::move(it->second.running);
    h.devices.erase(it);
  }
  running.clear(); // outside the lock: a callback in flight may finish first
  return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, UInt32,
                                        const void*, UInt32* out_size) {
  if (!address || !out_size) {
    return kAudio_ParamError;
  }
  if (auto st = macsim::coreaudio::source_property_size(object, *address, out_size)) {
    return *st;
  }
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  if (!h.devices.count(object)) {
    return kAudioHardwareBadObjectError;
  }
  switch (address->mSelector) {
  case kAudioDevicePropertyNominalSampleRate:
    *out_size = sizeof(Float64);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyBufferFrameSize:
    *out_size = sizeof(UInt32);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyStreamConfiguration:
    *out_size = sizeof(AudioBufferList);
    return kAudioHardwareNoError;
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32* io_size, void* out_data) {
  if (!address || !io_size || !out_data) {
    return kAudio_ParamError;
  }
  if (auto st = macsim::coreaudio::source_property_data(object, *address, io_size, out_data)) {
    return *st;
  }
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  auto it = h.devices.find(object);
  if (it == h.devices.end()) {
    return kAudioHardwareBadObjectError;
  }
  const device_t& dev = it->second;
  switch (address->mSelector) {
  case kAudioDevicePropertyNominalSampleRate:
    if (*io_size < sizeof(Float64)) {
      return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(out_data, &dev.rate, sizeof(Float64));
    *io_size = sizeof(Float64);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyBufferFrameSize:
    if (*io_size < sizeof(UInt32)) {
      return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(out_data, &dev.frame_size, sizeof(UInt32));
    *io_size = sizeof(UInt32);
    return kAudioHardwareNoError;
  case kAudioDevicePropertyStreamConfiguration: {
    if (*io_size < sizeof(AudioBufferList)) {
      return kAudioHardwareBadPropertySizeError;
    }
    AudioBufferList list{};
    // The device's input side is the tap; it has no output streams.
    list.mNumberBuffers = address->mScope == kAudioObjectPropertyScopeInput ? 1 : 0;
    list.mBuffers[0] = AudioBuffer{tap_channels, 0, nullptr};
    std::memcpy(out_data, &list, sizeof list);
    *io_size = sizeof list;
    return kAudioHardwareNoError;
  }
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32 size, const void* data) {
  if (!address || !data) {
    return kAudio_ParamError;
  }
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  auto it = h.devices.find(object);
  if (it == h.devices.end()) {
    return kAudioHardwareBadObjectError;
  }
  device_t& dev = it->second;
  if (!dev.running.empty()) {
    return kAudioHardwareIllegalOperationError; // the stand-in does not reformat a running device
  }
  switch (address->mSelector) {
  case kAudioDevicePropertyNominalSampleRate: {
    Float64 rate = 0;
    if (size != sizeof rate) {
      return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(&rate, data, sizeof rate);
    if (!(rate >= 8000 && rate <= 384000)) {
      return kAudioHardwareIllegalOperationError;
    }
    dev.rate = rate;
    return kAudioHardwareNoError;
  }
  case kAudioDevicePropertyBufferFrameSize: {
    UInt32 frames = 0;
    if (size != sizeof frames) {
      return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(&frames, data, sizeof frames);
    if (frames < 15 || frames > 4096) {
      return kAudioHardwareIllegalOperationError;
    }
    dev.frame_size = frames;
    return kAudioHardwareNoError;
  }
  default:
    return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client_data,
                                   AudioDeviceIOProcID* out_id) {
  if (!proc || !out_id) {
    return kAudio_ParamError;
  }
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  auto it = h.devices.find(device);
  if (it == h.devices.end()) {
    return kAudioHardwareBadObjectError;
  }
  auto rec = std::make_unique<macsim_io_proc_t>(macsim_io_proc_t{proc, client_data});
  *out_id = rec.get();
  it->second.procs.emplace(rec.get(), std::move(rec));
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  std::unique_ptr<macsim::pulse::capture_t> running;
  auto& h = hal();
  std::unique_lock lk{h.mutex};
  auto it = h.devices.find(device);
  if (it == h.devices.end() || !it->second.procs.count(id)) {
    return kAudioHardwareBadObjectError;
  }
  if (auto r = it->second.running.find(id); r != it->second.running.end()) {
    running = std::move(r->second);
    it->second.running.erase(r);
  }
  it->second.procs.erase(id);
  lk.unlock();
  running.reset();
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
  auto& h = hal();
  std::lock_guard lg{h.mutex};
  auto it = h.devices.find(device);
  if (it == h.devices.end()) {
    return kAudioHardwareBadObjectError;
  }
  device_t& dev = it->second;
  auto p = dev.procs.find(id);
  if (p == dev.procs.end()) {
    return kAudioHardwareBadObjectError;
  }
  if (dev.running.count(id)) {
    return kAudioHardwareNoError;
  }
  const macsim_io_proc_t rec = *p->second;
  auto cycle = [device, rec](const float* samples, UInt32 frames) {
    AudioTimeStamp now{};
    AudioBufferList input{};
    if (samples) {
      input.mNumberBuffers = 1;
      input.mBuffers[0] = AudioBuffer{tap_channels, UInt32(frames * tap_channels * sizeof(float)),
                                      const_cast<float*>(samples)};
    }
    AudioBufferList output{};
    rec.proc(device, &now, &input, &now, &output, &now, rec.client_data);
  };
  auto capture = macsim::pulse::capture_t::open(macsim::pulse::default_monitor, UInt32(dev.rate),
                                                tap_channels, dev.frame_size, cycle, true);
  if (!capture) {
    return kAudioHardwareBadDeviceError;
  }
  dev.running.emplace(id, std::move(capture));
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
  std::unique_ptr<macsim::pulse::capture_t> running;
  {
    auto& h = hal();
    std::lock_guard lg{h.mutex};
    auto it = h.devices.find(device);
    if (it == h.devices.end()) {
      return kAudioHardwareBadObjectError;
    }
    if (auto r = it->second.running.find(id); r != it->second.running.end()) {
      running = std::move(r->second);
      it->second.running.erase(r);
    }
  }
  running.reset();
  return kAudioHardwareNoError;
}
