#pragma once
// What the audio callbacks need of a sound output: a buffer for one decoded packet, a way to
// play it, and the sample format the decoder must write.

#include <protocol/qb_protocol.h>

class IAudioRenderer {
public:
  virtual ~IAudioRenderer() {}

  // Opens the output for this layout; false when it cannot play it.
  virtual bool prepareForPlayback(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig) = 0;

  // A buffer for one packet of *size bytes, or null to skip the packet; may lower *size.
  virtual void* getAudioBuffer(int* size) = 0;

  // Plays bytesWritten bytes of the buffer; false when the output is gone.
  virtual bool submitAudio(int bytesWritten) = 0;

  // May rewrite the channel mapping before the decoder is made.
  virtual void adjustOpusLayout(OPUS_MULTISTREAM_CONFIGURATION* /*opusConfig*/) {}

  enum class AudioFormat {
    Sint16NE, // 0: signed 16-bit samples
    Float32NE // 1: 32-bit float samples
  };
  virtual AudioFormat getAudioBufferFormat() = 0;
};
