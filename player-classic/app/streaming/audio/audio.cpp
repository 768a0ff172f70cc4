// The session's sound callbacks until playback is built: every layout "opens" on a renderer
// that plays nothing, and packets are dropped undecoded.

#include "streaming/session.h"

#include "streaming/audio/renderers/nullrenderer.h"

int Session::getAudioRendererCapabilities(int)
{
  return AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS;
}

bool Session::testAudio(int)
{
  NullAudioRenderer renderer;
  OPUS_MULTISTREAM_CONFIGURATION config{};
  return renderer.prepareForPlayback(&config);
}

int Session::arInit(int, const POPUS_MULTISTREAM_CONFIGURATION opusConfig, void*, int)
{
  if (Session* session = s_ActiveSession.load()) {
    session->m_OriginalAudioConfig = *opusConfig;
    session->m_ActiveAudioConfig = *opusConfig;
  }
  return 0;
}

void Session::arCleanup() {}

void Session::arDecodeAndPlaySample(char*, int) {}
