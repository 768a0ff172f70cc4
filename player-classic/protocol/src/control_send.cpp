// Sending on the control stream: framing, the AES-GCM envelope, the reliable-UDP send with
// its short wait for transmission, and the TCP form of generations 3 and 4.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection_state.h"
#include "control_internal.h"
#include "control_stream.h"
#include "log.h"

namespace {

constexpr int transmit_wait_attempts = 10;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The IV of encryption feature 0x01 is 12 bytes; older hosts use 16 with only the sequence
// number's low byte, which repeats every 256 messages.
int make_control_iv(uint8_t iv[16], bool twelveByteIv, uint32_t sequence, char sender) {
  std::memset(iv, 0, 16);
  if (twelveByteIv) {
    put32(iv, sequence);
    iv[10] = static_cast<uint8_t>(sender);
    iv[11] = 'C';
    return 12;
  }
  iv[0] = static_cast<uint8_t>(sequence);
  return 16;
}

void packet_freed(ENetPacket* packet) {
  *static_cast<bool*>(packet->user_data) = true;
}

bool is_in_sent_reliable(ENetPeer* peer, ENetPacket* packet) {
  for (ENetListIterator it = enet_list_begin(&peer->sent_reliable_commands);
       it != enet_list_end(&peer->sent_reliable_commands); it = enet_list_next(it)) {
    if (reinterpret_cast<ENetOutgoingCommand*>(it)->packet == packet) {
      return true;
    }
  }
  return false;
}

bool send_message_enet(uint16_t type, uint16_t length, const void* payload, uint8_t channel,
                       uint32_t flags, bool moreData) {
  // A failure inside the transport sets no error number; a stale one must not be reported as
  // the reason (callers report -1 then).
  errno = 0;
  if (!isExtensionHost()) {
    flags = ENET_PACKET_FLAG_RELIABLE;
    channel = 0;
  }

  PltLockMutex(&ctl.enetMutex);
  if (ctl.peer == nullptr || ctl.client == nullptr) {
    PltUnlockMutex(&ctl.enetMutex);
    return false;
  }
  if (isExtensionHost() && channel >= ctl.peer->channel_count) {
    channel = 0;
  }

  ENetPacket* packet;
  if (ctl.encrypted) {
    packet = enet_packet_create(nullptr, static_cast<size_t>(length) + CONTROL_ENVELOPE_OVERHEAD,
                                flags);
    if (packet == nullptr) {
      PltUnlockMutex(&ctl.enetMutex);
      return false;
    }
    if (!sealControlEnvelope(ctl.encryptionCtx, StreamConfig.remoteInputAesKey,
                             EncryptionFeaturesEnabled & SS_ENC_CONTROL_V2, 'C', ctl.sendSequence++,
                             type, static_cast<const uint8_t*>(payload), length, packet->data)) {
      QbLog("Failed to encrypt control stream message\n");
      enet_packet_destroy(packet);
      PltUnlockMutex(&ctl.enetMutex);
      return false;
    }
  } else {
    packet = enet_packet_create(nullptr, static_cast<size_t>(length) + 2, flags);
    if (packet == nullptr) {
      PltUnlockMutex(&ctl.enetMutex);
      return false;
    }
    put16(packet->data, type);
    if (length > 0) {
      std::memcpy(packet->data + 2, payload, length);
    }
  }

  bool packetFreed = false;
  packet->user_data = &packetFreed;
  packet->free_callback = packet_freed;

  int err = enet_peer_send(ctl.peer, channel, packet);
  bool queued = err >= 0;
  if (queued && !moreData) {
    err = enet_host_service(ctl.client, nullptr, 0);
    if (err >= 0 && (flags & ENET_PACKET_FLAG_RELIABLE)) {
      // A reliable message gets about 10 ms to leave the outgoing queue.
      int attempts = 0;
      while (attempts++ < transmit_wait_attempts && ctl.peer != nullptr &&
             ctl.peer->state == ENET_PEER_STATE_CONNECTED && !packetFreed &&
             !is_in_sent_reliable(ctl.peer, packet)) {
        PltUnlockMutex(&ctl.enetMutex);
        PltSleepMs(1);
        PltLockMutex(&ctl.enetMutex);
        if (ctl.client == nullptr) {
          break;
        }
        enet_host_service(ctl.client, nullptr, 0);
      }
      if (!packetFreed && ctl.peer != nullptr && !is_in_sent_reliable(ctl.peer, packet)) {
        QbLog("Control message took over 10 ms to send (net latency: %u ms | packet loss: %f%%)\n",
              ctl.peer->round_trip_time,
              ctl.peer->packet_loss / static_cast<float>(ENET_PEER_PACKET_LOSS_SCALE) * 100);
      }
    }
  }
  if (!packetFreed) {
    packet->free_callback = nullptr;
    packet->user_data = nullptr;
  }
  if (!queued) {
    enet_packet_destroy(packet);
  }
  PltUnlockMutex(&ctl.enetMutex);

  if (err < 0) {
    QbLog("Failed to send ENet control packet\n");
    return false;
  }
  return true;
}

bool send_all(SOCKET s, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(s, data, length, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool receive_all(SOCKET s, uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = recv(s, data, length, 0);
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool send_message_tcp(uint16_t type, uint16_t length, const void* payload) {
  uint8_t* message = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 4));
  if (message == nullptr) {
    return false;
  }
  put16(message, type);
  put16(message + 2, length);
  if (length > 0) {
    std::memcpy(message + 4, payload, length);
  }
  bool ok = send_all(ctl.ctlSock, message, static_cast<size_t>(length) + 4);
  std::free(message);
  return ok;
}

} // namespace

bool sealControlEnvelope(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], bool twelveByteIv,
                         char sender, uint32_t sequence, uint16_t type, const uint8_t* payload,
                         uint16_t length, uint8_t* out) {
  // The inner message is built where its ciphertext goes and encrypted in place.
  uint8_t* inner = out + 24;
  put16(inner, type);
  put16(inner + 2, length);
  if (length > 0) {
    std::memcpy(inner + 4, payload, length);
  }
  uint8_t iv[16];
  int ivLength = make_control_iv(iv, twelveByteIv, sequence, sender);
  int outLength = 0;
  if (!PltEncryptMessage(ctx, ALGORITHM_AES_GCM, 0, const_cast<uint8_t*>(key), 16, iv, ivLength,
                         out + 8, 16, inner, length + 4, inner, &outLength)) {
    return false;
  }
  put16(out, CONTROL_TYPE_ENCRYPTED);
  put16(out + 2, static_cast<uint16_t>(length + 24));
  put32(out + 4, sequence);
  return true;
}

bool openControlEnvelope(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], bool twelveByteIv,
                         char sender, const uint8_t* envelope, uint32_t envelopeLength,
                         uint8_t* out, int* outLength) {
  uint16_t length = static_cast<uint16_t>(envelope[2] | envelope[3] << 8);
  if (envelopeLength < 8 || length < 24 || length > envelopeLength - 4) {
    return false;
  }
  uint8_t iv[16];
  int ivLength = make_control_iv(iv, twelveByteIv, get32(envelope + 4), sender);
  return PltDecryptMessage(ctx, ALGORITHM_AES_GCM, 0, const_cast<uint8_t*>(key), 16, iv, ivLength,
                           const_cast<uint8_t*>(envelope + 8), 16,
                           const_cast<uint8_t*>(envelope + 24), length - 20, out, outLength);
}

extern "C" {

bool sendControlOneWay(uint16_t type, uint16_t length, const void* payload, uint8_t channel,
                       uint32_t flags, bool moreData) {
  if (hostGeneration() >= 5) {
    return send_message_enet(type, length, payload, channel, flags, moreData);
  }
  return ctl.ctlSock != INVALID_SOCKET && send_message_tcp(type, length, payload);
}

bool sendControlRequest(uint16_t type, uint16_t length, const void* payload, uint8_t channel) {
  if (hostGeneration() >= 5) {
    return send_message_enet(type, length, payload, channel, ENET_PACKET_FLAG_RELIABLE, false);
  }
  if (ctl.ctlSock == INVALID_SOCKET || !send_message_tcp(type, length, payload)) {
    return false;
  }
  // The host answers each request with a message of the same form.
  uint8_t header[4];
  if (!receive_all(ctl.ctlSock, header, sizeof(header))) {
    return false;
  }
  uint16_t replyLength = static_cast<uint16_t>(header[2] | header[3] << 8);
  uint8_t* reply = static_cast<uint8_t*>(std::malloc(replyLength > 0 ? replyLength : 1));
  if (reply == nullptr) {
    return false;
  }
  bool ok = receive_all(ctl.ctlSock, reply, replyLength);
  std::free(reply);
  return ok;
}

int sendInputPacketOnControlStream(unsigned char* data, int length, uint8_t channelId,
                                   uint32_t flags, bool moreData) {
  if (length < 0 || length > 0xFFFF) {
    return -1;
  }
  return sendControlOneWay(ctl.table->types[IDX_INPUT_DATA], static_cast<uint16_t>(length), data,
                           channelId, flags, moreData)
             ? 0
             : -1;
}

void flushInputOnControlStream(void) {
  if (hostGeneration() >= 5) {
    PltLockMutex(&ctl.enetMutex);
    if (ctl.client != nullptr) {
      enet_host_flush(ctl.client);
    }
    PltUnlockMutex(&ctl.enetMutex);
  }
}

bool isControlDataInTransit(void) {
  PltLockMutex(&ctl.enetMutex);
  bool inTransit = ctl.peer != nullptr && ctl.peer->state == ENET_PEER_STATE_CONNECTED &&
                   ctl.peer->reliable_data_in_transit > 0;
  PltUnlockMutex(&ctl.enetMutex);
  return inTransit;
}

bool isControlPeerConnected(void) {
  if (ctl.stopping) {
    return false;
  }
  PltLockMutex(&ctl.enetMutex);
  bool connected = ctl.peer != nullptr && ctl.peer->state == ENET_PEER_STATE_CONNECTED;
  PltUnlockMutex(&ctl.enetMutex);
  return connected;
}

} // extern "C"
