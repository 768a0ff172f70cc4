#pragma once
// Plays decoded packets through an SDL playback device, keeping its queue short so that sound
// stays close to the picture.

#include "renderer.h"

#include <SDL.h>

class SdlAudioRenderer : public IAudioRenderer {
public:
  SdlAudioRenderer();
  ~SdlAudioRenderer() override;
  SdlAudioRenderer(const SdlAudioRenderer&) = delete;
  SdlAudioRenderer& operator=(const SdlAudioRenderer&) = delete;

  bool prepareForPlayback(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig) override;
  void* getAudioBuffer(int* size) override;
  bool submitAudio(int bytesWritten) override;
  AudioFormat getAudioBufferFormat() override { return AudioFormat::Float32NE; }

protected:
  // The sound still waiting in the protocol library's queue, in milliseconds.
  virtual int pendingAudioDuration();

  SDL_AudioDeviceID m_AudioDevice = 0;
  void* m_AudioBuffer = nullptr;
  Uint32 m_FrameSize = 0;          // bytes of one packet
  Uint32 m_FrameDurationMs = 0;    // milliseconds of one packet

private:
  bool m_AudioInitialized = false;
};
