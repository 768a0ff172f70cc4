// The video stream's stages as far as they are built: the RTP socket and the "VideoPing"
// thread that the host's video sender waits for. Receiving and depacketizing come with the
// media path.

#include "video_stream.h"

#include <cerrno>
#include <cstring>

#include "connection_state.h"
#include "media_ping.h"

namespace {

media_ping_t videoPing;

} // namespace

extern "C" {

void initializeVideoStream(void) {
  videoPing.socket = INVALID_SOCKET;
  videoPing.started = false;
}

int startVideoStream(void*, int) {
  videoPing.socket = bindUdpSocket(RemoteAddr.ss_family, &LocalAddr, LocalAddrLen, 0,
                                   SOCK_QOS_TYPE_VIDEO);
  if (videoPing.socket == INVALID_SOCKET) {
    return LastSocketFail();
  }
  videoPing.port = VideoPortNumber;
  std::memcpy(videoPing.payload, VideoPingPayload, sizeof(videoPing.payload));
  int err = startMediaPing(&videoPing, "VideoPing");
  if (err != 0) {
    closeSocket(videoPing.socket);
    videoPing.socket = INVALID_SOCKET;
  }
  return err;
}

void stopVideoStream(void) {
  stopMediaPing(&videoPing);
  if (videoPing.socket != INVALID_SOCKET) {
    closeSocket(videoPing.socket);
    videoPing.socket = INVALID_SOCKET;
  }
}

void destroyVideoStream(void) {}

} // extern "C"
