#pragma once
// Linux stand-in for the audio converter: interleaved 32-bit float linear PCM from one rate
// and channel count to another. Channels are copied in order (a mono source feeds the
// first two outputs); outputs beyond the source's are silent, inputs beyond the
// destination's are dropped. Rates are converted by linear interpolation that carries its
// position across calls.

#include <CoreAudio/CoreAudio.h>

#include <cstdint>

using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;

inline constexpr AudioFormatID kAudioFormatLinearPCM = macsim_ca_code("lpcm");
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(macsim_ca_code("fmt?"));

struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};

struct AudioStreamPacketDescription {
  std::int64_t mStartOffset;
  UInt32 mVariableFramesInPacket;
  UInt32 mDataByteSize;
};

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;

// Asked for up to *io_packets frames of source data: points io_data's buffers at them and
// sets *io_packets to the count handed out (0: no more input for this call).
using AudioConverterComplexInputDataProc =
    OSStatus (*)(AudioConverterRef converter, UInt32* io_packets, AudioBufferList* io_data,
                 AudioStreamPacketDescription** out_descriptions, void* user_data);

// Only packed, interleaved 32-bit float linear PCM with 1 to 64 channels and a positive
// rate is supported; anything else is kAudioConverterErr_FormatNotSupported.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* source,
                           const AudioStreamBasicDescription* destination, AudioConverterRef* out);
// Fills up to *io_packets destination frames into out's first buffer, pulling source frames
// through the callback until it reports none; *io_packets becomes the count produced.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                         AudioConverterComplexInputDataProc proc, void* user_data,
                                         UInt32* io_packets, AudioBufferList* out,
                                         AudioStreamPacketDescription* out_descriptions);
OSStatus AudioConverterDispose(AudioConverterRef converter);
