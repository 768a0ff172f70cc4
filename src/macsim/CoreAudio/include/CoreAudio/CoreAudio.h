#pragma once
// Linux stand-in for the Core Audio hardware layer, as far as the engine goes: process taps,
// aggregate devices wrapping them, device properties and device I/O callbacks. Backed by
// PulseAudio: a global tap reads the monitor of the server's default sink. When no
// PulseAudio server answers, a started device still runs its I/O callback once per cycle,
// with no input (silence), after one warning on standard error.
// The server's sources (monitors of sinks aside) are the system's input devices: each keeps
// one object id for the life of the process, named by its description, with the source's
// name as its UID; a source that went away stays known but is no longer alive.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreMedia/CFBoolean.h>

#include <cstdint>

class CATapDescription;

using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using Float64 = double;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

constexpr std::uint32_t macsim_ca_code(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// The system object: the device list and the default devices.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(macsim_ca_code("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(macsim_ca_code("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(macsim_ca_code("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(macsim_ca_code("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(macsim_ca_code("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(macsim_ca_code("!dev"));
inline constexpr OSStatus kAudioHardwareBadStreamError = OSStatus(macsim_ca_code("!str"));
inline constexpr OSStatus kAudio_ParamError = -50;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = macsim_ca_code("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = macsim_ca_code("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = macsim_ca_code("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    macsim_ca_code("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize =
    macsim_ca_code("fsiz");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration =
    macsim_ca_code("slay");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = macsim_ca_code("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    macsim_ca_code("dIn ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = macsim_ca_code("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive =
    macsim_ca_code("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyHogMode = macsim_ca_code("oink");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = macsim_ca_code("uid ");

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
};

// A variable-length record: mNumberBuffers entries follow in memory.
struct AudioBufferList {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

struct AudioTimeStamp {
  Float64 mSampleTime;
  std::uint64_t mHostTime;
  UInt32 mFlags;
};

// Channel layouts.
using AudioChannelLayoutTag = std::uint32_t;
using AudioChannelLabel = std::uint32_t;
using AudioChannelBitmap = std::uint32_t;
using AudioChannelFlags = std::uint32_t;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;

struct AudioChannelDescription {
  AudioChannelLabel mChannelLabel;
  AudioChannelFlags mChannelFlags;
  float mCoordinates[3];
};

// A variable-length record: mNumberChannelDescriptions entries follow in memory.
struct AudioChannelLayout {
  AudioChannelLayoutTag mChannelLayoutTag;
  AudioChannelBitmap mChannelBitmap;
  UInt32 mNumberChannelDescriptions;
  AudioChannelDescription mChannelDescriptions[1];
};

// Keys of the aggregate device description.
inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";

using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* input_data,
                                       const AudioTimeStamp* input_time,
                                       AudioBufferList* output_data,
                                       const AudioTimeStamp* output_time, void* client_data);
struct macsim_io_proc_t;
using AudioDeviceIOProcID = macsim_io_proc_t*;

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        UInt32 qualifier_size, const void* qualifier,
                                        UInt32* out_size);
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifier_size, const void* qualifier, UInt32* io_size,
                                    void* out_data);
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifier_size, const void* qualifier, UInt32 size,
                                    const void* data);

// A tap on the output of the processes the description names (here: every process's output
// mixed down to stereo).
OSStatus AudioHardwareCreateProcessTap(CATapDescription* description, AudioObjectID* out_tap);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap);

// An aggregate device over one or more existing taps, named by their UUID texts.
OSStatus AudioHardwareCreateAggregateDevice(CFDictionaryRef description, AudioObjectID* out_device);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device);

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client_data,
                                   AudioDeviceIOProcID* out_id);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id);
// Starts the device's cycles; the I/O callback runs on the device's own thread.
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id);
// Stops the cycles; once it returns the callback no longer runs.
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id);
