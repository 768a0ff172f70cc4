// The audio stream: the RTP socket and pings, the receive thread feeding the FEC queue, the
// decode thread, and decryption of each Opus packet.

#include "audio_stream.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "connection_state.h"
#include "lbq.h"
#include "log.h"
#include "media_ping.h"
#include "platform.h"
#include "platform_sockets.h"
#include "rtp_audio_queue.h"

namespace {

constexpr int audio_receive_poll_ms = 100;
constexpr int resync_period_ms = 500;
constexpr int packet_queue_depth = 30;
constexpr int max_packet_size = 1400;
constexpr int packet_offset = 32;
constexpr int audio_rtp_header_size = 12;

// A received packet: the decode queue's link and the length, then the RTP packet 32 bytes in.
struct audio_buffer_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  int32_t length;
};
static_assert(sizeof(audio_buffer_t) <= packet_offset);
constexpr size_t receive_buffer_size = packet_offset + max_packet_size;

SOCKET audioSocket = INVALID_SOCKET;
media_ping_t audioPing;
LINKED_BLOCKING_QUEUE packetQueue;
RTPA_QUEUE fecQueue;
PPLT_CRYPTO_CONTEXT audioDecryptionCtx;
std::atomic<bool> audioReceivedFromPeer;
uint16_t lastSequenceNumber;
uint32_t ivBase;
PLT_THREAD audioReceiveThread;
PLT_THREAD audioDecoderThread;
bool audioDecoderThreadStarted;

std::atomic<media_datagram_filter_t> audioReceiveFilter{nullptr};
std::atomic<void*> audioReceiveFilterContext{nullptr};

uint8_t* packetOf(audio_buffer_t* buffer) {
  return reinterpret_cast<uint8_t*>(buffer) + packet_offset;
}

bool directDecode() {
  return (AudioCallbacks.capabilities & AUDIO_CAPABILITY_DIRECT_SUBMIT) != 0;
}

void freePacketList(PLINKED_BLOCKING_QUEUE_ENTRY entry) {
  while (entry != nullptr) {
    PLINKED_BLOCKING_QUEUE_ENTRY next = entry->flink;
    std::free(entry->data);
    entry = next;
  }
}

// PKCS #7 padding off the end: false when it is not well formed.
bool removePadding(const uint8_t* data, int* length) {
  if (*length <= 0) {
    return false;
  }
  const int pad = data[*length - 1];
  if (pad < 1 || pad > 16 || pad > *length) {
    return false;
  }
  for (int i = 1; i <= pad; ++i) {
    if (data[*length - i] != pad) {
      return false;
    }
  }
  *length -= pad;
  return true;
}

void decodeInputData(audio_buffer_t* buffer) {
  if (buffer->length == 0) {
    AudioCallbacks.decodeAndPlaySample(nullptr, 0);
    return;
  }
  uint8_t* packet = packetOf(buffer);
  uint16_t sequence;
  std::memcpy(&sequence, packet + 2, 2);
  if (lastSequenceNumber != 0 && static_cast<uint16_t>(lastSequenceNumber + 1) != sequence) {
    QbLog("Network dropped audio data (expected %d, but received %d)\n",
          static_cast<uint16_t>(lastSequenceNumber + 1), sequence);
  }
  lastSequenceNumber = sequence;

  const int payloadLength = buffer->length - audio_rtp_header_size;
  if (!AudioEncryptionEnabled) {
    AudioCallbacks.decodeAndPlaySample(reinterpret_cast<char*>(packet + audio_rtp_header_size),
                                       payloadLength);
    return;
  }
  uint8_t iv[16] = {};
  const uint32_t ivValue = ivBase + sequence;
  iv[0] = static_cast<uint8_t>(ivValue >> 24);
  iv[1] = static_cast<uint8_t>(ivValue >> 16);
  iv[2] = static_cast<uint8_t>(ivValue >> 8);
  iv[3] = static_cast<uint8_t>(ivValue);
  uint8_t clear[max_packet_size + 16];
  int clearLength = 0;
  if (payloadLength <= 0 || payloadLength % 16 != 0 ||
      !PltDecryptMessage(audioDecryptionCtx, ALGORITHM_AES_CBC,
                         CIPHER_FLAG_RESET_IV | CIPHER_FLAG_FINISH, StreamConfig.remoteInputAesKey,
                         16, iv, 16, nullptr, 0, packet + audio_rtp_header_size, payloadLength, clear,
                         &clearLength) ||
      !removePadding(clear, &clearLength)) {
    QbLog("Failed to decrypt audio packet (sequence number: %u)\n", sequence);
    return;
  }
  AudioCallbacks.decodeAndPlaySample(reinterpret_cast<char*>(clear), clearLength);
}

// Hands a buffer to the decode thread, making room when the queue is full; false (the buffer
// still the caller's) once the queue has been stopped.
bool queueAudioBuffer(audio_buffer_t* buffer) {
  for (;;) {
    int err = LbqOfferQueueItem(&packetQueue, buffer, &buffer->entry);
    if (err == LBQ_OK) {
      return true;
    }
    if (err != LBQ_FULL) {
      return false;
    }
    QbLog("Audio packet queue overflow\n");
    freePacketList(LbqFlushQueueItems(&packetQueue));
  }
}

void audioReceiveThreadProc(void*) {
  int resyncCount = AudioPacketDuration > 0 ? resync_period_ms / AudioPacketDuration : 0;
  const bool usePoll = setNonFatalRecvTimeoutMs(audioSocket, audio_receive_poll_ms) < 0;
  int waitingForAudioMs = 0;
  audio_buffer_t* buffer = nullptr;

  while (!PltIsThreadInterrupted(&audioReceiveThread)) {
    if (buffer == nullptr) {
      buffer = static_cast<audio_buffer_t*>(std::malloc(receive_buffer_size));
      if (buffer == nullptr) {
        QbLog("Audio Receive: malloc() failed\n");
        ListenerCallbacks.connectionTerminated(-1);
        break;
      }
    }
    uint8_t* packet = packetOf(buffer);
    int length = recvUdpSocket(audioSocket, reinterpret_cast<char*>(packet), max_packet_size, usePoll);
    if (length < 0) {
      int err = LastSocketError();
      QbLog("Audio Receive: recvUdpSocket() failed: %d\n", err);
      ListenerCallbacks.connectionTerminated(err != 0 ? err : -1);
      break;
    }
    if (length == 0) {
      if (!audioReceivedFromPeer) {
        waitingForAudioMs += audio_receive_poll_ms;
      } else {
        // A pause in the host's audio ends the resync period early.
        resyncCount = 0;
      }
      continue;
    }
    if (length < audio_rtp_header_size) {
      continue;
    }
    if (!audioReceivedFromPeer) {
      audioReceivedFromPeer = true;
      QbLog("Received first audio packet after %d ms\n", waitingForAudioMs);
      QbLog("Initial audio resync period: %d milliseconds\n", resyncCount * AudioPacketDuration);
    }

    media_datagram_filter_t filter = audioReceiveFilter.load();
    if (filter != nullptr && filter(packet, length, audioReceiveFilterContext.load())) {
      continue;
    }

    // The host's first packets are what its sound card buffered before we listened.
    if (resyncCount > 0) {
      if (packet[1] == 0x61) {
        resyncCount--;
      }
      continue;
    }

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

    buffer->length = length;
    const int result = RtpaAddPacket(&fecQueue, packet, static_cast<uint16_t>(length));
    if (result & RTPQ_RET_HANDLE_NOW) {
      if (directDecode()) {
        decodeInputData(buffer);
      } else if (queueAudioBuffer(buffer)) {
        buffer = nullptr;
      } else {
        break;
      }
      continue;
    }
    if (result & RTPQ_RET_PACKET_READY) {
      uint16_t queuedLength;
      uint8_t* queued;
      bool stopped = false;
      while ((queued = RtpaGetQueuedPacket(&fecQueue, packet_offset, &queuedLength)) != nullptr) {
        auto* queuedBuffer = reinterpret_cast<audio_buffer_t*>(queued);
        queuedBuffer->length = queuedLength;
        if (directDecode()) {
          decodeInputData(queuedBuffer);
          std::free(queuedBuffer);
        } else if (!queueAudioBuffer(queuedBuffer)) {
          std::free(queuedBuffer);
          stopped = true;
          break;
        }
      }
      if (stopped) {
        break;
      }
    }
  }
  std::free(buffer);
}

void audioDecoderThreadProc(void*) {
  while (!PltIsThreadInterrupted(&audioDecoderThread)) {
    void* data;
    if (LbqWaitForQueueElement(&packetQueue, &data) != LBQ_OK) {
      return;
    }
    auto* buffer = static_cast<audio_buffer_t*>(data);
    decodeInputData(buffer);
    std::free(buffer);
  }
}

void closeAudioSocket() {
  stopMediaPing(&audioPing);
  if (audioSocket != INVALID_SOCKET) {
    closeSocket(audioSocket);
    audioSocket = INVALID_SOCKET;
  }
  audioPing.socket = INVALID_SOCKET;
}

} // namespace

void setAudioReceiveFilter(media_datagram_filter_t filter, void* context) {
  audioReceiveFilterContext = context;
  audioReceiveFilter = filter;
}

extern "C" {

int initializeAudioStream(void) {
  LbqInitializeLinkedBlockingQueue(&packetQueue, packet_queue_depth);
  RtpaInitializeQueue(&fecQueue);
  audioReceivedFromPeer = false;
  lastSequenceNumber = 0;
  audioDecoderThreadStarted = false;
  audioDecryptionCtx = PltCreateCryptoContext();
  const uint8_t* iv = StreamConfig.remoteInputAesIv;
  ivBase = static_cast<uint32_t>(iv[0]) << 24 | static_cast<uint32_t>(iv[1]) << 16 |
           static_cast<uint32_t>(iv[2]) << 8 | static_cast<uint32_t>(iv[3]);
  audioSocket = INVALID_SOCKET;
  audioPing.socket = INVALID_SOCKET;
  audioPing.started = false;
  return 0;
}

int notifyAudioPortNegotiationComplete(void) {
  audioSocket = bindUdpSocket(RemoteAddr.ss_family, &LocalAddr, LocalAddrLen, 0,
                            SOCK_QOS_TYPE_AUDIO);
  if (audioSocket == INVALID_SOCKET) {
    return LastSocketFail();
  }
  audioPing.socket = audioSocket;
  audioPing.port = AudioPortNumber;
  std::memcpy(audioPing.payload, AudioPingPayload, sizeof(audioPing.payload));
  return startMediaPing(&audioPing, "AudioPing");
}

int startAudioStream(void* audioContext, int arFlags) {
  OPUS_MULTISTREAM_CONFIGURATION config =
      HighQualitySurroundEnabled ? HighQualityOpusConfig : NormalQualityOpusConfig;
  config.samplesPerFrame = 48 * AudioPacketDuration;
  int err = AudioCallbacks.init(StreamConfig.audioConfiguration, &config, audioContext, arFlags);
  if (err != 0) {
    return err;
  }
  AudioCallbacks.start();

  err = PltCreateThread("AudioRecv", audioReceiveThreadProc, nullptr, &audioReceiveThread);
  if (err != 0) {
    AudioCallbacks.stop();
    closeAudioSocket();
    AudioCallbacks.cleanup();
    return err;
  }
  if (!directDecode()) {
    err = PltCreateThread("AudioDec", audioDecoderThreadProc, nullptr, &audioDecoderThread);
    if (err != 0) {
      AudioCallbacks.stop();
      PltInterruptThread(&audioReceiveThread);
      PltJoinThread(&audioReceiveThread);
      closeAudioSocket();
      AudioCallbacks.cleanup();
      return err;
    }
    audioDecoderThreadStarted = true;
  }
  return 0;
}

void stopAudioStream(void) {
  if (!audioReceivedFromPeer) {
    QbLog("No audio traffic was ever received from the host!\n");
  }
  AudioCallbacks.stop();
  PltInterruptThread(&audioReceiveThread);
  if (audioDecoderThreadStarted) {
    LbqSignalQueueShutdown(&packetQueue);
    PltInterruptThread(&audioDecoderThread);
  }
  PltJoinThread(&audioReceiveThread);
  if (audioDecoderThreadStarted) {
    PltJoinThread(&audioDecoderThread);
    audioDecoderThreadStarted = false;
  }
  AudioCallbacks.cleanup();
}

void destroyAudioStream(void) {
  closeAudioSocket();
  PltDestroyCryptoContext(audioDecryptionCtx);
  audioDecryptionCtx = nullptr;
  freePacketList(LbqDestroyLinkedBlockingQueue(&packetQueue));
  RtpaCleanupQueue(&fecQueue);
}

int QbGetPendingAudioFrames(void) {
  return LbqGetItemCount(&packetQueue);
}

int QbGetPendingAudioDuration(void) {
  return QbGetPendingAudioFrames() * AudioPacketDuration;
}

const RTP_AUDIO_STATS* QbGetRTPAudioStats(void) {
  return &fecQueue.stats;
}

} // extern "C"
