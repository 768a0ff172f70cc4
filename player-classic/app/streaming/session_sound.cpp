// The session's audio entries: the library's callbacks and the device test go to the sound
// of the session between its start and the end of its clean-up.

#include "streaming/session.h"

int Session::getAudioRendererCapabilities(int audioConfiguration)
{
  return SessionAudio::getAudioRendererCapabilities(audioConfiguration);
}

bool Session::testAudio(int audioConfiguration)
{
  return SessionAudio::testAudio(audioConfiguration);
}

int Session::arInit(int audioConfiguration, const POPUS_MULTISTREAM_CONFIGURATION opusConfig, void* context, int arFlags)
{
  return SessionAudio::arInit(audioConfiguration, opusConfig, context, arFlags);
}

void Session::arCleanup()
{
  SessionAudio::arCleanup();
}

void Session::arDecodeAndPlaySample(char* sampleData, int sampleLength)
{
  SessionAudio::arDecodeAndPlaySample(sampleData, sampleLength);
}
