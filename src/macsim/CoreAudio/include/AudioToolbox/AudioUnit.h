#pragma once
// Linux stand-in for the default output audio unit and the system object's property
// listeners. The unit plays through a PulseAudio playback stream into the server's default
// sink; the stream's write requests drive the render callback on the stream's thread. The
// default-output-device listener fires when the server's default sink changes. Without a
// PulseAudio server no output component is found.

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <functional>
#include <memory>

using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioUnitRenderActionFlags = std::uint32_t;

inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    macsim_ca_code("dOut");

inline constexpr std::uint32_t kAudioUnitType_Output = macsim_ca_code("auou");
inline constexpr std::uint32_t kAudioUnitSubType_DefaultOutput = macsim_ca_code("def ");
inline constexpr std::uint32_t kAudioUnitManufacturer_Apple = macsim_ca_code("appl");

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_AudioChannelLayout = 19;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;

inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;

inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr AudioChannelLabel kAudioChannelLabel_Left = 1;
inline constexpr AudioChannelLabel kAudioChannelLabel_Right = 2;
inline constexpr AudioChannelLabel kAudioChannelLabel_Center = 3;
inline constexpr AudioChannelLabel kAudioChannelLabel_LFEScreen = 4;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftSurround = 5;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightSurround = 6;
inline constexpr AudioChannelLabel kAudioChannelLabel_RearSurroundLeft = 33;
inline constexpr AudioChannelLabel kAudioChannelLabel_RearSurroundRight = 34;

struct AudioComponentDescription {
  std::uint32_t componentType;
  std::uint32_t componentSubType;
  std::uint32_t componentManufacturer;
  std::uint32_t componentFlags;
  std::uint32_t componentFlagsMask;
};

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
struct OpaqueAudioComponentInstance;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

using AURenderCallback = OSStatus (*)(void* ref_con, AudioUnitRenderActionFlags* action_flags,
                                      const AudioTimeStamp* time_stamp, UInt32 bus_number,
                                      UInt32 number_frames, AudioBufferList* data);
struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

// A listener "block": a heap copy of the function, compared by identity on removal.
using AudioObjectPropertyListenerBlock =
    std::shared_ptr<const std::function<void(UInt32, const AudioObjectPropertyAddress*)>>;
struct macsim_dispatch_queue_t;
using dispatch_queue_t = macsim_dispatch_queue_t*;

// Only the default output unit exists, and only while a PulseAudio server answers.
AudioComponent AudioComponentFindNext(AudioComponent previous,
                                      const AudioComponentDescription* description);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* out);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance unit);

// Stream format: packed interleaved 32-bit float linear PCM, 1 to 8 channels. The channel
// layout takes one description per channel. kAudioDevicePropertyBufferFrameSize (global
// scope) is the period the server is asked for, 15 to 4096 frames; a change while running
// takes effect at the next start.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 size);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* io_size);
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
// Opens the playback stream; the render callback then runs on the stream's thread.
OSStatus AudioOutputUnitStart(AudioUnit unit);
// Once it returns the render callback no longer runs.
OSStatus AudioOutputUnitStop(AudioUnit unit);

// Only kAudioHardwarePropertyDefaultOutputDevice of the system object; the block runs on a
// notification thread of the stand-in (the queue is ignored).
OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             dispatch_queue_t queue,
                                             AudioObjectPropertyListenerBlock listener);
OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                dispatch_queue_t queue,
                                                AudioObjectPropertyListenerBlock listener);
