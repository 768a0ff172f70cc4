#include "sdlaud.h"

#include <cstdlib>

namespace {
// Beyond this the player is behind the host; dropping a packet catches up.
constexpr int kMaxPendingAudioMs = 30;
// The device queue is kept below this, waiting for it at most kMaxQueueWaits milliseconds.
constexpr Uint32 kMaxQueuedAudioMs = 51;
constexpr int kMaxQueueWaits = 100;
} // namespace

SdlAudioRenderer::SdlAudioRenderer() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_AUDIO) failed: %s",
                 SDL_GetError());
    return;
  }
  m_AudioInitialized = true;
}

SdlAudioRenderer::~SdlAudioRenderer() {
  if (m_AudioDevice != 0) {
    SDL_PauseAudioDevice(m_AudioDevice, 1);
    SDL_CloseAudioDevice(m_AudioDevice);
  }
  std::free(m_AudioBuffer);
  if (m_AudioInitialized) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

bool SdlAudioRenderer::prepareForPlayback(const OPUS_MULTISTREAM_CONFIGURATION* opusConfig) {
  if (opusConfig->sampleRate <= 0 || opusConfig->channelCount <= 0 ||
      opusConfig->channelCount > 8 || opusConfig->samplesPerFrame <= 0 ||
      opusConfig->samplesPerFrame > 5760) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to open audio device: %s",
                 "unsupported audio layout");
    return false;
  }

  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = opusConfig->sampleRate;
  want.format = AUDIO_F32LSB;
  want.channels = static_cast<Uint8>(opusConfig->channelCount);
  // Short packets get a slightly larger device buffer; SDL's minimum would underrun.
  want.samples = static_cast<Uint16>(opusConfig->samplesPerFrame < 160
                                         ? 480
                                         : opusConfig->samplesPerFrame * 3);

  m_FrameSize = static_cast<Uint32>(opusConfig->channelCount * opusConfig->samplesPerFrame) *
                static_cast<Uint32>(sizeof(float));
  // In milliseconds as a whole: samples ÷ (rate ÷ 1000) in integers would give 0 for short packets
  // and leave the queue unbounded.
  m_FrameDurationMs = static_cast<Uint32>(opusConfig->samplesPerFrame * 1000LL /
                                          opusConfig->sampleRate);

  m_AudioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (m_AudioDevice == 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to open audio device: %s", SDL_GetError());
    return false;
  }

  m_AudioBuffer = std::malloc(m_FrameSize);
  if (m_AudioBuffer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to allocate audio buffer");
    return false;
  }

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Desired audio buffer: %u samples (%u bytes)",
              static_cast<unsigned>(want.samples),
              static_cast<unsigned>(want.samples) * want.channels *
                  static_cast<unsigned>(sizeof(float)));
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Obtained audio buffer: %u samples (%u bytes)",
              static_cast<unsigned>(have.samples), static_cast<unsigned>(have.size));
  const char* driver = SDL_GetCurrentAudioDriver();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "SDL audio driver: %s", driver ? driver : "");

  SDL_PauseAudioDevice(m_AudioDevice, 0);
  return true;
}

void* SdlAudioRenderer::getAudioBuffer(int*) {
  return m_AudioBuffer;
}

int SdlAudioRenderer::pendingAudioDuration() {
  return QbGetPendingAudioDuration();
}

bool SdlAudioRenderer::submitAudio(int bytesWritten) {
  if (bytesWritten <= 0) {
    return true;
  }
  if (pendingAudioDuration() > kMaxPendingAudioMs) {
    return true;
  }

  for (int i = 0; i < kMaxQueueWaits; i++) {
    if (SDL_GetAudioDeviceStatus(m_AudioDevice) == SDL_AUDIO_STOPPED) {
      return false;
    }
    if (SDL_GetQueuedAudioSize(m_AudioDevice) / m_FrameSize * m_FrameDurationMs <
        kMaxQueuedAudioMs) {
      break;
    }
    SDL_Delay(1);
  }

  if (SDL_QueueAudio(m_AudioDevice, m_AudioBuffer, static_cast<Uint32>(bytesWritten)) < 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to queue audio sample: %s",
                 SDL_GetError());
  }
  return true;
}
