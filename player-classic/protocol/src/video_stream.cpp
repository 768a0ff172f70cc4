// The video stream: the RTP socket, the receive thread feeding the video receive queue, the
// decode thread for callback decoders, the pings, and the two ends of a stream that never
// shows a picture.

#include "video_stream.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "connection_state.h"
#include "log.h"
#include "media_ping.h"
#include "platform.h"
#include "platform_sockets.h"
#include "rtp_video_queue.h"
#include "video_depacketizer.h"

namespace {

constexpr int video_receive_poll_ms = 100;
constexpr int first_packet_timeout_ms = 9900; // counted in whole receive time-outs
constexpr uint64_t first_frame_timeout_ms = 10000;
constexpr int encrypted_prefix_size = 32; // IV, clear frame number, tag
constexpr int min_rtp_length = 12;
constexpr unsigned short first_frame_port = 47996;
constexpr int first_frame_connect_timeout_s = 10;

SOCKET videoSocket = INVALID_SOCKET;
SOCKET firstFrameSocket = INVALID_SOCKET;
PPLT_CRYPTO_CONTEXT videoDecryptionCtx;
std::atomic<bool> videoReceivedFromPeer;
uint64_t firstDataTimeMs;
std::atomic<bool> receivedFullFrame;
PLT_THREAD videoReceiveThread;
PLT_THREAD videoDecoderThread;
bool videoDecoderThreadStarted;
media_ping_t videoPing;
RTPV_QUEUE rtpQueue;

std::atomic<media_datagram_filter_t> videoReceiveFilter{nullptr};
std::atomic<void*> videoReceiveFilterContext{nullptr};

bool videoEncrypted() {
  return (EncryptionFeaturesEnabled & SS_ENC_VIDEO) != 0;
}

// The RTP sequence number, timestamp and SSRC from network to host order, in place.
void rtpToHostOrder(uint8_t* packet) {
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  std::memcpy(&sequence, packet + 2, 2);
  std::memcpy(&timestamp, packet + 4, 4);
  std::memcpy(&ssrc, packet + 8, 4);
  sequence = ntohs(sequence);
  timestamp = ntohl(timestamp);
  ssrc = ntohl(ssrc);
  std::memcpy(packet + 2, &sequence, 2);
  std::memcpy(packet + 4, &timestamp, 4);
  std::memcpy(packet + 8, &ssrc, 4);
}

void terminate(int error) {
  ListenerCallbacks.connectionTerminated(error);
}

void videoReceiveThreadProc(void*) {
  const int packetSize = StreamConfig.packetSize;
  const int receiveSize = packetSize + 16;
  const bool encrypted = videoEncrypted();
  const bool usePoll = setNonFatalRecvTimeoutMs(videoSocket, video_receive_poll_ms) < 0;

  uint8_t* encryptedBuffer = nullptr;
  if (encrypted) {
    encryptedBuffer = static_cast<uint8_t*>(std::malloc(receiveSize + encrypted_prefix_size));
    if (encryptedBuffer == nullptr) {
      QbLog("Video Receive: malloc() failed\n");
      terminate(-1);
      return;
    }
  }

  uint8_t* buffer = nullptr;
  int waitingForVideoMs = 0;
  while (!PltIsThreadInterrupted(&videoReceiveThread)) {
    if (buffer == nullptr) {
      buffer = static_cast<uint8_t*>(std::malloc(rtpvBufferSize(packetSize)));
      if (buffer == nullptr) {
        QbLog("Video Receive: malloc() failed\n");
        terminate(-1);
        break;
      }
    }

    int length = encrypted ? recvUdpSocket(videoSocket, reinterpret_cast<char*>(encryptedBuffer),
                                           receiveSize + encrypted_prefix_size, usePoll)
                           : recvUdpSocket(videoSocket, reinterpret_cast<char*>(buffer),
                                           receiveSize, usePoll);
    if (length < 0) {
      int err = LastSocketError();
      QbLog("Video Receive: recvUdpSocket() failed: %d\n", err);
      terminate(err != 0 ? err : -1);
      break;
    }
    if (length == 0) {
      if (!videoReceivedFromPeer) {
        // A host that never sends is broken somewhere we cannot see.
        if (waitingForVideoMs >= first_packet_timeout_ms) {
          QbLog("Terminating connection due to lack of video traffic\n");
          terminate(ML_ERROR_NO_VIDEO_TRAFFIC);
          break;
        }
        waitingForVideoMs += video_receive_poll_ms;
      }
      continue;
    }

    if (!videoReceivedFromPeer) {
      videoReceivedFromPeer = true;
      QbLog("Received first video packet after %d ms\n", waitingForVideoMs);
      firstDataTimeMs = PltGetMillis();
    }
    if (!receivedFullFrame && PltGetMillis() - firstDataTimeMs >= first_frame_timeout_ms) {
      QbLog("Terminating connection due to lack of a successful video frame\n");
      terminate(ML_ERROR_NO_VIDEO_FRAME);
      break;
    }
    if (length < (encrypted ? min_rtp_length + encrypted_prefix_size : min_rtp_length)) {
      continue;
    }

    if (encrypted) {
      // Packets of frames already passed are not worth the decryption.
      const uint32_t frameNumber = loadLe32(encryptedBuffer + 12);
      if (frameNumber != 0 && isBefore32(frameNumber, RtpvGetCurrentFrameNumber(&rtpQueue))) {
        continue;
      }
      int plainLength = 0;
      if (!PltDecryptMessage(videoDecryptionCtx, ALGORITHM_AES_GCM, 0, StreamConfig.remoteInputAesKey,
                             16, encryptedBuffer, 12, encryptedBuffer + 16, 16,
                             encryptedBuffer + encrypted_prefix_size,
                             length - encrypted_prefix_size, buffer, &plainLength)) {
        QbLog("Failed to decrypt video packet!\n");
        continue;
      }
      length = plainLength;
      if (length < min_rtp_length) {
        continue;
      }
    }

    media_datagram_filter_t filter = videoReceiveFilter.load();
    if (filter != nullptr && filter(buffer, length, videoReceiveFilterContext.load())) {
      continue;
    }

    rtpToHostOrder(buffer);
    auto* entry = reinterpret_cast<PRTPV_QUEUE_ENTRY>(buffer + receiveSize);
    if (RtpvAddPacket(&rtpQueue, buffer, length, entry) == RTPF_RET_QUEUED) {
      buffer = nullptr;
    }
  }
  std::free(buffer);
  std::free(encryptedBuffer);
}

void videoDecoderThreadProc(void*) {
  while (!PltIsThreadInterrupted(&videoDecoderThread)) {
    VIDEO_FRAME_HANDLE handle;
    PDECODE_UNIT unit;
    if (!QbWaitForNextVideoFrame(&handle, &unit)) {
      return;
    }
    QbCompleteVideoFrame(handle, VideoCallbacks.submitDecodeUnit(unit));
  }
}

void closeSockets() {
  if (firstFrameSocket != INVALID_SOCKET) {
    closeSocket(firstFrameSocket);
    firstFrameSocket = INVALID_SOCKET;
  }
  if (videoSocket != INVALID_SOCKET) {
    closeSocket(videoSocket);
    videoSocket = INVALID_SOCKET;
  }
}

// Undoes a start that got as far as the renderer's start slot.
void unwindStart(bool receiveStarted) {
  VideoCallbacks.stop();
  stopVideoDepacketizer();
  if (receiveStarted) {
    PltInterruptThread(&videoReceiveThread);
  }
  if (videoDecoderThreadStarted) {
    PltInterruptThread(&videoDecoderThread);
  }
  if (firstFrameSocket != INVALID_SOCKET) {
    shutdownTcpSocket(firstFrameSocket);
  }
  if (receiveStarted) {
    PltJoinThread(&videoReceiveThread);
  }
  if (videoDecoderThreadStarted) {
    PltJoinThread(&videoDecoderThread);
    videoDecoderThreadStarted = false;
  }
  closeSockets();
  VideoCallbacks.cleanup();
}

} // namespace

void setVideoReceiveFilter(media_datagram_filter_t filter, void* context) {
  videoReceiveFilterContext = context;
  videoReceiveFilter = filter;
}

extern "C" {

void initializeVideoStream(void) {
  initializeVideoDepacketizer(StreamConfig.packetSize);
  RtpvInitializeQueue(&rtpQueue);
  videoDecryptionCtx = PltCreateCryptoContext();
  videoReceivedFromPeer = false;
  firstDataTimeMs = 0;
  receivedFullFrame = false;
  videoDecoderThreadStarted = false;
  videoSocket = INVALID_SOCKET;
  firstFrameSocket = INVALID_SOCKET;
  videoPing.socket = INVALID_SOCKET;
  videoPing.started = false;
}

void destroyVideoStream(void) {
  PltDestroyCryptoContext(videoDecryptionCtx);
  videoDecryptionCtx = nullptr;
  destroyVideoDepacketizer();
  RtpvCleanupQueue(&rtpQueue);
}

int startVideoStream(void* rendererContext, int drFlags) {
  int err = VideoCallbacks.setup(NegotiatedVideoFormat, StreamConfig.width, StreamConfig.height,
                                 StreamConfig.fps, rendererContext, drFlags);
  if (err != 0) {
    return err;
  }

  videoSocket = bindUdpSocket(RemoteAddr.ss_family, &LocalAddr, LocalAddrLen,
                            StreamConfig.packetSize * 2048 + 32768, SOCK_QOS_TYPE_VIDEO);
  if (videoSocket == INVALID_SOCKET) {
    err = LastSocketFail();
    VideoCallbacks.cleanup();
    return err;
  }

  VideoCallbacks.start();

  err = PltCreateThread("VideoRecv", videoReceiveThreadProc, nullptr, &videoReceiveThread);
  if (err != 0) {
    unwindStart(false);
    return err;
  }
  if (!(VideoCallbacks.capabilities & (CAPABILITY_DIRECT_SUBMIT | CAPABILITY_PULL_RENDERER))) {
    err = PltCreateThread("VideoDec", videoDecoderThreadProc, nullptr, &videoDecoderThread);
    if (err != 0) {
      unwindStart(true);
      return err;
    }
    videoDecoderThreadStarted = true;
  }

  if (hostGeneration() == 3) {
    // The first generation sends nothing until this connection is made.
    firstFrameSocket = connectTcpSocket(&RemoteAddr, AddrLen, first_frame_port,
                                        first_frame_connect_timeout_s);
    if (firstFrameSocket == INVALID_SOCKET) {
      err = LastSocketFail();
      unwindStart(true);
      return err;
    }
  }

  videoPing.socket = videoSocket;
  videoPing.port = VideoPortNumber;
  std::memcpy(videoPing.payload, VideoPingPayload, sizeof(videoPing.payload));
  err = startMediaPing(&videoPing, "VideoPing");
  if (err != 0) {
    unwindStart(true);
    return err;
  }

  if (hostGeneration() == 3) {
    closeSocket(firstFrameSocket);
    firstFrameSocket = INVALID_SOCKET;
  }
  return 0;
}

void stopVideoStream(void) {
  if (!videoReceivedFromPeer) {
    QbLog("No video traffic was ever received from the host!\n");
  }
  VideoCallbacks.stop();
  stopVideoDepacketizer();

  PltInterruptThread(&videoReceiveThread);
  if (videoDecoderThreadStarted) {
    PltInterruptThread(&videoDecoderThread);
  }
  if (firstFrameSocket != INVALID_SOCKET) {
    shutdownTcpSocket(firstFrameSocket);
  }
  stopMediaPing(&videoPing);
  PltJoinThread(&videoReceiveThread);
  if (videoDecoderThreadStarted) {
    PltJoinThread(&videoDecoderThread);
    videoDecoderThreadStarted = false;
  }
  closeSockets();
  videoPing.socket = INVALID_SOCKET;
  VideoCallbacks.cleanup();
}

void notifyKeyFrameReceived(void) {
  receivedFullFrame = true;
}

int readFirstFrame(void) {
  if (firstFrameSocket != INVALID_SOCKET) {
    closeSocket(firstFrameSocket);
  }
  firstFrameSocket = INVALID_SOCKET;
  return 0;
}

const RTP_VIDEO_STATS* QbGetRTPVideoStats(void) {
  return &rtpQueue.stats;
}

} // extern "C"
