#pragma once
// The session's sound: the protocol library's audio callbacks, which decode each Opus packet
// into a buffer of the audio renderer and hand it back, rebuild a renderer that failed while
// the stream runs, and keep latency down with a drop window after each rebuild.
//
// The session owns one SessionAudio, makes it active from its start to the end of its
// clean-up, and fills the library's callback table with fillCallbacks.

#include "renderers/renderer.h"

#include <protocol/qb_protocol.h>

#include <SDL.h>

#include <atomic>

struct OpusMSDecoder;

class SessionAudio {
public:
  SessionAudio() = default;
  ~SessionAudio();
  SessionAudio(const SessionAudio&) = delete;
  SessionAudio& operator=(const SessionAudio&) = delete;

  // The instance the callbacks act on, or null (then they do nothing).
  static void setActive(SessionAudio* audio) { s_Active.store(audio); }
  static SessionAudio* active() { return s_Active.load(); }

  // Sets init, cleanup, the per-packet entry and the capabilities; start and stop stay as
  // QbInitializeAudioCallbacks left them.
  static void fillCallbacks(AUDIO_CALLBACKS* callbacks);

  // The library's callbacks.
  static int arInit(int audioConfiguration, const POPUS_MULTISTREAM_CONFIGURATION opusConfig,
                    void* arContext, int arFlags);
  static void arCleanup();
  static void arDecodeAndPlaySample(char* sampleData, int sampleLength);

  // 0x10: packets of any duration are fine, so the host may send 10 ms ones.
  static int getAudioRendererCapabilities(int audioConfiguration);
  // Whether an output opens for this configuration code (channel count in bits 8 to 15).
  static bool testAudio(int audioConfiguration);
  // The renderer FW_AUDIO names, prepared for this layout, or null.
  static IAudioRenderer* createAudioRenderer(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig);

  // Mute while the window has lost focus; written by the event loop.
  void setMuted(bool muted) { m_AudioMuted.store(muted, std::memory_order_relaxed); }
  // 0.0 to 1.0; written by the event loop and the tool bar.
  void setVolume(float volume) { m_Volume.store(volume, std::memory_order_relaxed); }
  float volume() const { return m_Volume.load(std::memory_order_relaxed); }

  // Read between packets (on the library's audio thread or after it has stopped).
  int packetCount() const { return m_AudioPacketCount; }
  Uint32 dropUntil() const { return m_AudioDropUntil; }
  bool hasRenderer() const { return m_AudioRenderer != nullptr; }

private:
  bool initializeAudioRenderer();
  void destroyRendererAndDecoder();
  void decodeAndPlaySample(const unsigned char* data, int length);

  static std::atomic<SessionAudio*> s_Active;

  OPUS_MULTISTREAM_CONFIGURATION m_OriginalAudioConfig{};
  OPUS_MULTISTREAM_CONFIGURATION m_ActiveAudioConfig{};
  OpusMSDecoder* m_AudioDecoder = nullptr;
  IAudioRenderer* m_AudioRenderer = nullptr;
  int m_AudioPacketCount = 0;
  Uint32 m_AudioDropUntil = 0;
  std::atomic<bool> m_AudioMuted{false};
  std::atomic<float> m_Volume{1.0f};
};

// Scales count decoded samples by volume in place: floats directly, 16-bit samples through
// float and truncated toward zero.
void scaleAudioSamples(void* samples, int count, IAudioRenderer::AudioFormat format, float volume);
