#pragma once
// The audio stream's stages. Until the media receive path lands it keeps the host's audio
// sender pointed at this client with its pings and receives nothing.

extern "C" {
int initializeAudioStream(void);
// Called by the RTSP handshake once the audio port is known: binds the socket, starts pinging.
int notifyAudioPortNegotiationComplete(void);
int startAudioStream(void* audioContext, int arFlags);
void stopAudioStream(void);
void destroyAudioStream(void);
}
