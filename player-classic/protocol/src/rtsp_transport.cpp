// The RTSP exchange's transports: a TCP connection per request (optionally enveloped) or one
// reliable-UDP connection for the whole handshake of an older host.

#include "rtsp_transport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection_state.h"
#include "enet/enet.h"
#include "helpers.h"
#include "log.h"
#include "platform.h"
#include "platform_sockets.h"

namespace {

constexpr int rtsp_connect_attempts = 21;
constexpr int rtsp_connect_retry_ms = 500;
constexpr int rtsp_connect_timeout_s = 10;
constexpr int rtsp_receive_timeout_ms = 15000;
constexpr uint32_t rtsp_enet_connect_timeout_ms = 10000;

bool transportOverEnet;
bool encryptedRtsp;
ENetHost* client;
ENetPeer* peer;
PPLT_CRYPTO_CONTEXT rtspEncryptionCtx;
PPLT_CRYPTO_CONTEXT rtspDecryptionCtx;
uint32_t encryptedSequence;

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void make_rtsp_iv(uint8_t iv[12], uint32_t sequence, char sender) {
  std::memset(iv, 0, 12);
  for (int i = 0; i < 4; ++i) {
    iv[i] = static_cast<uint8_t>(sequence >> (8 * i));
  }
  iv[10] = static_cast<uint8_t>(sender);
  iv[11] = 'R';
}

int seal(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], uint32_t sequence,
         const char* plaintext, int length, uint8_t* out) {
  uint8_t iv[12];
  make_rtsp_iv(iv, sequence, 'C');
  put_be32(out, RTSP_ENVELOPE_ENCRYPTED_FLAG | static_cast<uint32_t>(length));
  put_be32(out + 4, sequence);
  int outLength = 0;
  if (!PltEncryptMessage(ctx, ALGORITHM_AES_GCM, 0, const_cast<uint8_t*>(key), 16, iv,
                         sizeof(iv), out + 8, 16,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(plaintext)), length,
                         out + RTSP_ENVELOPE_HEADER_SIZE, &outLength)) {
    return -1;
  }
  return RTSP_ENVELOPE_HEADER_SIZE + length;
}

int open_envelope(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], const uint8_t* data, int length,
                  char* out) {
  if (length <= RTSP_ENVELOPE_HEADER_SIZE) {
    QbLog("RTSP encrypted header too small\n");
    return -1;
  }
  uint32_t word = get_be32(data);
  if (!(word & RTSP_ENVELOPE_ENCRYPTED_FLAG)) {
    QbLog("Rejecting unencrypted RTSP message\n");
    return -1;
  }
  uint32_t plaintextLength = word & ~RTSP_ENVELOPE_ENCRYPTED_FLAG;
  uint32_t carried = static_cast<uint32_t>(length - RTSP_ENVELOPE_HEADER_SIZE);
  if (carried < plaintextLength) {
    QbLog("Rejecting partial encrypted RTSP message\n");
    return -1;
  }
  if (carried > plaintextLength) {
    QbLog("Rejecting encrypted RTSP message with excess data\n");
    return -1;
  }
  uint8_t iv[12];
  make_rtsp_iv(iv, get_be32(data + 4), 'H');
  int outLength = 0;
  if (!PltDecryptMessage(ctx, ALGORITHM_AES_GCM, 0, const_cast<uint8_t*>(key), 16, iv,
                         sizeof(iv), const_cast<uint8_t*>(data + 8), 16,
                         const_cast<uint8_t*>(data + RTSP_ENVELOPE_HEADER_SIZE),
                         static_cast<int>(plaintextLength), reinterpret_cast<uint8_t*>(out),
                         &outLength)) {
    QbLog("Failed to decrypt RTSP response\n");
    return -1;
  }
  return outLength;
}

// Connects to the RTSP port, retrying while the host refuses (it may still be starting).
SOCKET connect_rtsp(int* error) {
  for (int attempt = 0; attempt < rtsp_connect_attempts; ++attempt) {
    if (attempt > 0) {
      PltSleepMs(rtsp_connect_retry_ms);
    }
    if (ConnectionInterrupted) {
      *error = -1;
      return INVALID_SOCKET;
    }
    SOCKET s = connectTcpSocket(&RemoteAddr, AddrLen, RtspPortNumber, rtsp_connect_timeout_s);
    if (s != INVALID_SOCKET) {
      return s;
    }
    *error = LastSocketFail();
    if (*error != ECONNREFUSED) {
      return INVALID_SOCKET;
    }
  }
  return INVALID_SOCKET;
}

bool parse_reply(PRTSP_MESSAGE response, char* text, int length, int* error) {
  int rc = parseRtspMessage(response, text, length);
  if (rc != RTSP_OK) {
    QbLog("Failed to parse RTSP response\n");
    *error = rc;
    return false;
  }
  return true;
}

bool transact_tcp(PRTSP_MESSAGE request, PRTSP_MESSAGE response, int* error) {
  *error = -1;
  if (ConnectionInterrupted) {
    return false;
  }
  SOCKET sock = connect_rtsp(error);
  if (sock == INVALID_SOCKET) {
    return false;
  }

  bool ok = false;
  char* responseBuffer = nullptr;
  uint8_t* envelope = nullptr;
  int serializedLength = 0;
  char* serialized = serializeRtspMessage(request, &serializedLength);
  int offset = 0;
  int capacity = 0;
  if (serialized == nullptr) {
    goto Exit;
  }
  if (encryptedRtsp) {
    envelope = static_cast<uint8_t*>(std::malloc(
        static_cast<size_t>(serializedLength) + RTSP_ENVELOPE_HEADER_SIZE));
    if (envelope == nullptr) {
      goto Exit;
    }
    int sealed = seal(rtspEncryptionCtx, StreamConfig.remoteInputAesKey, ++encryptedSequence,
                      serialized, serializedLength, envelope);
    if (sealed < 0) {
      goto Exit;
    }
    std::free(serialized);
    serialized = reinterpret_cast<char*>(envelope);
    envelope = nullptr;
    serializedLength = sealed;
  }

  enableNoDelay(sock);
  if (sendMtuSafe(sock, serialized, serializedLength) < 0) {
    *error = LastSocketFail();
    QbLog("Failed to send RTSP message: %d\n", *error);
    goto Exit;
  }

  // The reply ends when the host closes the connection.
  for (;;) {
    if (capacity - offset == 0) {
      if (capacity >= RTSP_MAX_RESP_SIZE) {
        QbLog("RTSP response exceeded maximum allowed size\n");
        *error = EMSGSIZE;
        goto Exit;
      }
      capacity += RTSP_RECEIVE_BUFFER_STEP;
      responseBuffer = static_cast<char*>(extendBuffer(responseBuffer, static_cast<size_t>(capacity)));
      if (responseBuffer == nullptr) {
        QbLog("Failed to allocate RTSP response buffer\n");
        goto Exit;
      }
    }
    PLT_POLLFD pfd{sock, POLLIN, 0};
    int rc = pollSockets(&pfd, 1, rtsp_receive_timeout_ms);
    if (rc == 0) {
      QbLog("RTSP request timed out\n");
      *error = ETIMEDOUT;
      goto Exit;
    }
    if (rc < 0) {
      *error = LastSocketFail();
      QbLog("Failed to wait for RTSP response: %d\n", *error);
      goto Exit;
    }
    ssize_t n = recv(sock, responseBuffer + offset, static_cast<size_t>(capacity - offset), 0);
    if (n < 0) {
      *error = LastSocketFail();
      QbLog("Failed to read RTSP response: %d\n", *error);
      goto Exit;
    }
    if (n == 0) {
      break;
    }
    offset += static_cast<int>(n);
  }

  if (encryptedRtsp) {
    char* plaintext = static_cast<char*>(std::malloc(static_cast<size_t>(offset) + 1));
    if (plaintext == nullptr) {
      goto Exit;
    }
    int opened = open_envelope(rtspDecryptionCtx, StreamConfig.remoteInputAesKey,
                               reinterpret_cast<uint8_t*>(responseBuffer), offset, plaintext);
    if (opened < 0) {
      std::free(plaintext);
      goto Exit;
    }
    std::free(responseBuffer);
    responseBuffer = plaintext;
    offset = opened;
  }
  ok = parse_reply(response, responseBuffer, offset, error);

Exit:
  std::free(serialized);
  std::free(envelope);
  std::free(responseBuffer);
  closeSocket(sock);
  return ok;
}

// Sends one reliable packet on channel 0 and flushes it.
bool send_enet(const void* data, size_t length) {
  ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) {
    return false;
  }
  if (enet_peer_send(peer, 0, packet) < 0) {
    enet_packet_destroy(packet);
    return false;
  }
  enet_host_flush(client);
  return true;
}

// Waits for the next received packet; null when none came in time.
ENetPacket* receive_enet() {
  ENetEvent event;
  if (serviceEnetHost(client, &event, rtsp_receive_timeout_ms) <= 0 ||
      event.type != ENET_EVENT_TYPE_RECEIVE) {
    return nullptr;
  }
  return event.packet;
}

bool transact_enet(PRTSP_MESSAGE request, PRTSP_MESSAGE response, bool expectingPayload,
                   int* error) {
  *error = -1;
  if (ConnectionInterrupted) {
    return false;
  }

  // The request goes without its payload; the payload follows as a packet of its own.
  char* payload = request->payload;
  int payloadLength = request->payloadLength;
  request->payload = nullptr;
  request->payloadLength = 0;
  int serializedLength = 0;
  char* serialized = serializeRtspMessage(request, &serializedLength);
  request->payload = payload;
  request->payloadLength = payloadLength;
  if (serialized == nullptr) {
    return false;
  }
  bool sent = send_enet(serialized, static_cast<size_t>(serializedLength));
  std::free(serialized);
  if (!sent || (payload != nullptr && !send_enet(payload, static_cast<size_t>(payloadLength)))) {
    return false;
  }

  ENetPacket* packet = receive_enet();
  if (packet == nullptr) {
    *error = LastSocketFail();
    QbLog("Failed to receive RTSP reply: %d\n", *error);
    return false;
  }
  if (packet->data_length > RTSP_MAX_RESP_SIZE) {
    enet_packet_destroy(packet);
    return false;
  }
  size_t offset = packet->data_length;
  char* text = static_cast<char*>(std::malloc(offset + 1));
  if (text == nullptr) {
    enet_packet_destroy(packet);
    return false;
  }
  std::memcpy(text, packet->data, offset);
  enet_packet_destroy(packet);

  if (expectingPayload) {
    packet = receive_enet();
    if (packet == nullptr) {
      *error = LastSocketFail();
      QbLog("Failed to receive RTSP reply payload: %d\n", *error);
      std::free(text);
      return false;
    }
    if (packet->data_length + offset > RTSP_MAX_RESP_SIZE) {
      enet_packet_destroy(packet);
      std::free(text);
      return false;
    }
    text = static_cast<char*>(extendBuffer(text, offset + packet->data_length + 1));
    if (text == nullptr) {
      QbLog("Failed to extend RTSP response buffer\n");
      enet_packet_destroy(packet);
      return false;
    }
    std::memcpy(text + offset, packet->data, packet->data_length);
    offset += packet->data_length;
    enet_packet_destroy(packet);
  }

  bool ok = parse_reply(response, text, static_cast<int>(offset), error);
  std::free(text);
  return ok;
}

} // namespace

extern "C" {

int sealRtspEnvelope(const uint8_t key[16], uint32_t sequence, const char* plaintext, int length,
                     uint8_t* out) {
  PPLT_CRYPTO_CONTEXT ctx = PltCreateCryptoContext();
  if (ctx == nullptr) {
    return -1;
  }
  int sealed = seal(ctx, key, sequence, plaintext, length, out);
  PltDestroyCryptoContext(ctx);
  return sealed;
}

int openRtspEnvelope(const uint8_t key[16], const uint8_t* data, int length, char* out) {
  PPLT_CRYPTO_CONTEXT ctx = PltCreateCryptoContext();
  if (ctx == nullptr) {
    return -1;
  }
  int opened = open_envelope(ctx, key, data, length, out);
  PltDestroyCryptoContext(ctx);
  return opened;
}

int rtspTransportOpen(bool overEnet, bool encrypted) {
  transportOverEnet = overEnet;
  encryptedRtsp = encrypted;
  encryptedSequence = 0;
  client = nullptr;
  peer = nullptr;
  rtspEncryptionCtx = PltCreateCryptoContext();
  rtspDecryptionCtx = PltCreateCryptoContext();
  if (rtspEncryptionCtx == nullptr || rtspDecryptionCtx == nullptr) {
    return -1;
  }
  if (!transportOverEnet) {
    return 0;
  }

  client = enet_host_create(RemoteAddr.ss_family, nullptr, 1, 1, 0, 0);
  if (client == nullptr) {
    return -1;
  }
  ENetAddress address;
  enet_address_set_address(&address, reinterpret_cast<sockaddr*>(&RemoteAddr), AddrLen);
  enet_address_set_port(&address, RtspPortNumber);
  peer = enet_host_connect(client, &address, 1, 0);
  ENetEvent event;
  int err;
  if (peer == nullptr ||
      (err = serviceEnetHost(client, &event, rtsp_enet_connect_timeout_ms)) <= 0 ||
      event.type != ENET_EVENT_TYPE_CONNECT) {
    QbLog("RTSP: Failed to connect to UDP port %u: error %d\n", RtspPortNumber, LastSocketFail());
    if (peer != nullptr) {
      enet_peer_reset(peer);
      peer = nullptr;
    }
    enet_host_destroy(client);
    client = nullptr;
    return -1;
  }
  enet_host_flush(client);
  return 0;
}

void rtspTransportClose(void) {
  if (peer != nullptr) {
    enet_peer_disconnect_now(peer, 0);
    peer = nullptr;
  }
  if (client != nullptr) {
    enet_host_destroy(client);
    client = nullptr;
  }
  PltDestroyCryptoContext(rtspEncryptionCtx);
  PltDestroyCryptoContext(rtspDecryptionCtx);
  rtspEncryptionCtx = nullptr;
  rtspDecryptionCtx = nullptr;
}

bool transactRtspMessage(PRTSP_MESSAGE request, PRTSP_MESSAGE response, bool expectingPayload,
                         int* error) {
  return transportOverEnet ? transact_enet(request, response, expectingPayload, error)
                 : transact_tcp(request, response, error);
}

} // extern "C"
