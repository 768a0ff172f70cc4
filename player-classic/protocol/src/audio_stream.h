#pragma once
// The audio stream's stages: the RTP socket and "AudioPing" once the audio port is known, then
// "AudioRecv" (receive, repair through the FEC queue) and "AudioDec" (decrypt and hand each
// Opus packet to the renderer, unless the renderer decodes on the receive thread).

#include "video_stream.h"

extern "C" {
int initializeAudioStream(void);
// Called by the RTSP handshake once the audio port is known: binds the socket, starts pinging.
int notifyAudioPortNegotiationComplete(void);
int startAudioStream(void* audioContext, int arFlags);
void stopAudioStream(void);
void destroyAudioStream(void);
}

// Loss on demand for the tests (see setVideoReceiveFilter): sees each datagram as received.
void setAudioReceiveFilter(media_datagram_filter_t filter, void* context);
