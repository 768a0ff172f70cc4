#pragma once
// Linux stand-in for the audio input queue: records a PulseAudio source (the queue's current
// device by UID, else the server's default source) into the buffers the owner enqueued, in
// order, and hands each filled buffer to the input callback on the queue's own thread. Data
// that arrives while no buffer is enqueued is lost, as on an overrun. Signed 16-bit and
// 32-bit float packed linear PCM, 1 to 8 channels. While the user has not granted the
// microphone, buffers are filled with silence.

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>

struct OpaqueAudioQueue;
using AudioQueueRef = OpaqueAudioQueue*;
using AudioQueuePropertyID = std::uint32_t;

struct AudioQueueBuffer {
  UInt32 mAudioDataBytesCapacity;
  void* mAudioData;
  UInt32 mAudioDataByteSize;
  void* mUserData;
  UInt32 mPacketDescriptionCapacity;
  AudioStreamPacketDescription* mPacketDescriptions;
  UInt32 mPacketDescriptionCount;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

using AudioQueueInputCallback = void (*)(void* user_data, AudioQueueRef queue,
                                         AudioQueueBufferRef buffer, const AudioTimeStamp* start,
                                         UInt32 packets,
                                         const AudioStreamPacketDescription* descriptions);

inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsSignedInteger =
    kAudioFormatFlagIsSignedInteger;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;

// The queue's device, a CFStringRef holding the device's UID.
inline constexpr AudioQueuePropertyID kAudioQueueProperty_CurrentDevice = macsim_ca_code("aqcd");
// An AudioChannelLayout whose tag matches the format's channel count.
inline constexpr AudioQueuePropertyID kAudioQueueProperty_ChannelLayout = macsim_ca_code("aqcl");

inline constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
inline constexpr OSStatus kAudioQueueErr_InvalidProperty = -66684;
inline constexpr OSStatus kAudioQueueErr_InvalidPropertySize = -66683;
inline constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
inline constexpr OSStatus kAudioQueueErr_CannotStart = -66681;
inline constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;
inline constexpr OSStatus kAudioQueueErr_BufferInQueue = -66679;
inline constexpr OSStatus kAudioQueueErr_InvalidPropertyValue = -66675;
inline constexpr OSStatus kAudioFormatUnsupportedDataFormatError = OSStatus(macsim_ca_code("fmt?"));

// The run loop arguments must be null: callbacks come on the queue's internal thread.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format,
                            AudioQueueInputCallback callback, void* user_data,
                            const void* run_loop, CFStringRef run_loop_mode, UInt32 flags,
                            AudioQueueRef* out_queue);
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bytes, AudioQueueBufferRef* out);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer,
                                 UInt32 packet_descriptions,
                                 const AudioStreamPacketDescription* descriptions);
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID id, const void* data,
                               UInt32 size);
// Recording starts now (a start time is not supported); each callback's buffer holds the
// frames of one enqueued buffer's capacity at the time of the start.
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* start_time);
OSStatus AudioQueueFlush(AudioQueueRef queue);
// Once it returns the input callback no longer runs; a callback in flight finishes first,
// so a callback must not stop its own queue.
OSStatus AudioQueueStop(AudioQueueRef queue, Boolean immediate);
OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean immediate);
