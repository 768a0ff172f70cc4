// The audio stream's stages as far as they are built: the socket and the "AudioPing" thread
// that the host's audio sender waits for. Receiving, repairing and decoding come with the
// media path.

#include "audio_stream.h"

#include <cerrno>
#include <cstring>

#include "connection_state.h"
#include "media_ping.h"

namespace {

media_ping_t audioPing;

} // namespace

extern "C" {

int initializeAudioStream(void) {
  audioPing.socket = INVALID_SOCKET;
  audioPing.started = false;
  return 0;
}

int notifyAudioPortNegotiationComplete(void) {
  audioPing.socket = bindUdpSocket(RemoteAddr.ss_family, &LocalAddr, LocalAddrLen, 0,
                                   SOCK_QOS_TYPE_AUDIO);
  if (audioPing.socket == INVALID_SOCKET) {
    return LastSocketFail();
  }
  audioPing.port = AudioPortNumber;
  std::memcpy(audioPing.payload, AudioPingPayload, sizeof(audioPing.payload));
  return startMediaPing(&audioPing, "AudioPing");
}

int startAudioStream(void*, int) {
  return 0;
}

void stopAudioStream(void) {}

void destroyAudioStream(void) {
  stopMediaPing(&audioPing);
  if (audioPing.socket != INVALID_SOCKET) {
    closeSocket(audioPing.socket);
    audioPing.socket = INVALID_SOCKET;
  }
}

} // extern "C"
