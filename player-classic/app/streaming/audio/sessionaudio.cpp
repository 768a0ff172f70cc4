#include "sessionaudio.h"

#include "renderers/sdlaud.h"
#include "streamutils.h"

#include <opus_multistream.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

std::atomic<SessionAudio*> SessionAudio::s_Active{nullptr};

namespace {
// A missing renderer is retried once per this many counted packets.
constexpr int kRendererRetryInterval = 200;
// Below this the volume is applied; at or above it the samples play unchanged.
constexpr float kFullVolume = 0.999f;
} // namespace

SessionAudio::~SessionAudio() {
  SessionAudio* self = this;
  s_Active.compare_exchange_strong(self, nullptr);
  destroyRendererAndDecoder();
}

void SessionAudio::fillCallbacks(AUDIO_CALLBACKS* callbacks) {
  callbacks->init = arInit;
  callbacks->cleanup = arCleanup;
  callbacks->decodeAndPlaySample = arDecodeAndPlaySample;
  callbacks->capabilities = getAudioRendererCapabilities(0);
}

int SessionAudio::getAudioRendererCapabilities(int) {
  return AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS;
}

IAudioRenderer* SessionAudio::createAudioRenderer(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig) {
  const char* env = std::getenv("FW_AUDIO");
  std::string backend = env ? env : "";
  for (char& c : backend) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!backend.empty() && backend != "sdl") {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unknown audio backend: %s", env);
    return nullptr;
  }
  auto* renderer = new SdlAudioRenderer();
  if (!renderer->prepareForPlayback(opusConfig)) {
    delete renderer;
    return nullptr;
  }
  return renderer;
}

bool SessionAudio::testAudio(int audioConfiguration) {
  OPUS_MULTISTREAM_CONFIGURATION config{};
  config.sampleRate = 48000;
  config.channelCount = CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(audioConfiguration);
  config.streams = 0;
  config.coupledStreams = 0;
  config.samplesPerFrame = 240;
  IAudioRenderer* renderer = createAudioRenderer(&config);
  delete renderer;
  return renderer != nullptr;
}

bool SessionAudio::initializeAudioRenderer() {
  m_AudioRenderer = createAudioRenderer(&m_OriginalAudioConfig);
  if (m_AudioRenderer == nullptr) {
    return false;
  }
  m_ActiveAudioConfig = m_OriginalAudioConfig;
  m_AudioRenderer->adjustOpusLayout(&m_ActiveAudioConfig);

  int error = OPUS_OK;
  m_AudioDecoder = opus_multistream_decoder_create(
      m_ActiveAudioConfig.sampleRate, m_ActiveAudioConfig.channelCount, m_ActiveAudioConfig.streams,
      m_ActiveAudioConfig.coupledStreams, m_ActiveAudioConfig.mapping, &error);
  if (m_AudioDecoder == nullptr) {
    delete m_AudioRenderer;
    m_AudioRenderer = nullptr;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create decoder: %d", error);
    return false;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Audio stream has %d channels",
              m_ActiveAudioConfig.channelCount);
  return true;
}

void SessionAudio::destroyRendererAndDecoder() {
  delete m_AudioRenderer;
  m_AudioRenderer = nullptr;
  if (m_AudioDecoder != nullptr) {
    opus_multistream_decoder_destroy(m_AudioDecoder);
    m_AudioDecoder = nullptr;
  }
}

int SessionAudio::arInit(int, const POPUS_MULTISTREAM_CONFIGURATION opusConfig, void*, int) {
  StreamUtils::releaseSdlStorageAtThreadEnd();
  SessionAudio* self = active();
  if (self == nullptr || opusConfig == nullptr) {
    return 0;
  }
  // A second init without a clean-up between must not leak the first renderer.
  self->destroyRendererAndDecoder();
  self->m_OriginalAudioConfig = *opusConfig;
  self->m_AudioPacketCount = 0;
  self->m_AudioDropUntil = 0;
  // A stream without working sound goes on silently; the packets retry.
  self->initializeAudioRenderer();
  return 0;
}

void SessionAudio::arCleanup() {
  StreamUtils::releaseSdlStorageAtThreadEnd();
  if (SessionAudio* self = active()) {
    self->destroyRendererAndDecoder();
  }
}

void SessionAudio::arDecodeAndPlaySample(char* sampleData, int sampleLength) {
  // Called on the library's audio thread, which SDL did not start.
  StreamUtils::releaseSdlStorageAtThreadEnd();
  if (SessionAudio* self = active()) {
    self->decodeAndPlaySample(reinterpret_cast<const unsigned char*>(sampleData), sampleLength);
  }
}

void scaleAudioSamples(void* samples, int count, IAudioRenderer::AudioFormat format,
                       float volume) {
  if (format == IAudioRenderer::AudioFormat::Float32NE) {
    auto* f = static_cast<float*>(samples);
    for (int i = 0; i < count; i++) {
      f[i] *= volume;
    }
  } else {
    auto* s = static_cast<int16_t*>(samples);
    for (int i = 0; i < count; i++) {
      s[i] = static_cast<int16_t>(static_cast<float>(s[i]) * volume);
    }
  }
}

void SessionAudio::decodeAndPlaySample(const unsigned char* data, int length) {
  if (m_AudioPacketCount == 0 && SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) < 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to set audio thread to high priority: %s",
                SDL_GetError());
  }

  if (m_AudioDropUntil != 0) {
    if (static_cast<int32_t>(m_AudioDropUntil - SDL_GetTicks()) > 0) {
      return;
    }
    m_AudioDropUntil = 0;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Audio drop window has ended");
  }

  m_AudioPacketCount++;

  if (m_AudioMuted.load(std::memory_order_relaxed)) {
    return;
  }

  if (m_AudioRenderer != nullptr) {
    const IAudioRenderer::AudioFormat format = m_AudioRenderer->getAudioBufferFormat();
    const int bytesPerFrame = m_ActiveAudioConfig.channelCount *
                              (format == IAudioRenderer::AudioFormat::Float32NE ? 4 : 2);
    int size = m_ActiveAudioConfig.samplesPerFrame * bytesPerFrame;
    void* buffer = m_AudioRenderer->getAudioBuffer(&size);
    if (buffer == nullptr) {
      return;
    }
    const int frameCapacity = size / bytesPerFrame;
    int frames;
    if (format == IAudioRenderer::AudioFormat::Float32NE) {
      frames = opus_multistream_decode_float(m_AudioDecoder, data, length,
                                             static_cast<float*>(buffer), frameCapacity, 0);
    } else {
      frames = opus_multistream_decode(m_AudioDecoder, data, length,
                                       static_cast<opus_int16*>(buffer), frameCapacity, 0);
    }

    const float volume = m_Volume.load(std::memory_order_relaxed);
    if (frames > 0 && volume < kFullVolume) {
      scaleAudioSamples(buffer, frames * m_ActiveAudioConfig.channelCount, format, volume);
    }

    if (m_AudioRenderer->submitAudio(frames > 0 ? frames * bytesPerFrame : 0)) {
      return;
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Reinitializing audio renderer after failure");
    destroyRendererAndDecoder();
  }

  if (m_AudioPacketCount % kRendererRetryInterval == 0) {
    const Uint32 startTicks = SDL_GetTicks();
    if (initializeAudioRenderer()) {
      const Uint32 took = SDL_GetTicks() - startTicks;
      m_AudioDropUntil = SDL_GetTicks() + took;
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                  "Audio reinitialization took %d ms - starting drop window",
                  static_cast<int>(took));
    }
  }
}
