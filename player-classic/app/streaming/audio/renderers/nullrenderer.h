#pragma once
// A renderer that opens every layout and plays nothing: the session's sound until a real
// output is built.

#include "streaming/audio/renderers/renderer.h"

class NullAudioRenderer : public IAudioRenderer {
public:
  bool prepareForPlayback(const OPUS_MULTISTREAM_CONFIGURATION*) override { return true; }
  void* getAudioBuffer(int*) override { return nullptr; }
  bool submitAudio(int) override { return true; }
  void adjustOpusLayout(OPUS_MULTISTREAM_CONFIGURATION*) override {}
  AudioFormat getAudioBufferFormat() override { return AudioFormat::Float32NE; }
};
