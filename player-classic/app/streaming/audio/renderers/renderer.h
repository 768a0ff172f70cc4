#pragma once
// How the session's audio callbacks play decoded sound: a renderer lends a buffer for one
// packet and plays what was decoded into it.

#include <protocol/qb_protocol.h>

class IAudioRenderer {
public:
  virtual ~IAudioRenderer() = default;
  // Opens the output for this layout.
  virtual bool prepareForPlayback(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig) = 0;
  // A buffer for one packet, or null to skip the packet; may lower the size.
  virtual void* getAudioBuffer(int* size) = 0;
  // Plays that many bytes of the buffer; false when the output is gone.
  virtual bool submitAudio(int bytesWritten) = 0;
  // May rewrite the channel mapping before the decoder is made.
  virtual void adjustOpusLayout(OPUS_MULTISTREAM_CONFIGURATION* activeConfig) = 0;
  enum AudioFormat { kAudioFormatS16 = 0, kAudioFormatF32 = 1 };
  virtual AudioFormat getAudioBufferFormat() = 0;
};
