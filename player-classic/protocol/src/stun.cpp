// External address discovery: one STUN binding transaction (RFC 5389) over UDP.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>

#include "log.h"
#include "platform.h"
#include "platform_sockets.h"
#include "protocol/qb_protocol.h"

namespace {

constexpr uint32_t stun_magic_cookie = 0x2112A442;
constexpr uint16_t stun_binding_request = 0x0001;
constexpr uint16_t stun_binding_success = 0x0101;
constexpr uint16_t stun_xor_mapped_address = 0x0020;
constexpr uint16_t stun_xor_mapped_address_old = 0x8020;
constexpr int stun_header_size = 20;
constexpr int stun_rounds = 30;
constexpr int stun_resend_every = 10;

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Judges a response; 0 with the address (network order) or the negative code.
int judge(const uint8_t* response, int length, const uint8_t transactionId[12],
          unsigned int* wanAddr) {
  if (length < stun_header_size) {
    QbLog("STUN message truncated: %d\n", length);
    return -3;
  }
  if (be32(response + 4) != stun_magic_cookie) {
    QbLog("Bad STUN cookie value: %x\n", be32(response + 4));
    return -3;
  }
  if (std::memcmp(response + 8, transactionId, 12) != 0) {
    QbLog("STUN transaction ID mismatch\n");
    return -3;
  }
  if (be16(response) != stun_binding_success) {
    QbLog("STUN message type mismatch: %x\n", be16(response));
    return -4;
  }

  int at = stun_header_size;
  while (length - at > 4) {
    uint16_t type = be16(response + at);
    uint16_t valueLength = be16(response + at + 2);
    int padded = (valueLength + 3) & ~3;
    if (length - at - 4 < valueLength) {
      QbLog("STUN attribute out of bounds: %d\n", valueLength);
      return -5;
    }
    if (type == stun_xor_mapped_address || type == stun_xor_mapped_address_old) {
      if (valueLength != 8) {
        QbLog("STUN address length mismatch: %d\n", valueLength);
        return -5;
      }
      uint8_t family = response[at + 5];
      if (family != 1) {
        QbLog("STUN address family mismatch: %x\n", family);
        return -5;
      }
      *wanAddr = htonl(be32(response + at + 8) ^ stun_magic_cookie);
      return 0;
    }
    at += 4 + padded;
  }
  QbLog("No XOR mapped address found in STUN response!\n");
  return -6;
}

} // namespace

extern "C" int QbFindExternalAddressIP4(const char* stunServer, unsigned short stunPort,
                                        unsigned int* wanAddr) {
  int err = initializePlatformSockets();
  if (err != 0) {
    QbLog("Failed to initialize sockets: %d\n", err);
    return err;
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_ADDRCONFIG;
  char portText[8];
  std::snprintf(portText, sizeof(portText), "%u", stunPort);
  addrinfo* servers = nullptr;
  err = getaddrinfo(stunServer, portText, &hints, &servers);
  if (err != 0 || servers == nullptr) {
    QbLog("Failed to resolve STUN server: %d\n", err);
    cleanupPlatformSockets();
    return err != 0 ? err : -1;
  }

  SOCKET sock = bindUdpSocket(AF_INET, nullptr, 0, 0, SOCK_QOS_TYPE_BEST_EFFORT);
  if (sock == INVALID_SOCKET) {
    err = LastSocketFail();
    QbLog("Failed to connect to STUN server: %d\n", err);
    freeaddrinfo(servers);
    cleanupPlatformSockets();
    return err;
  }

  uint8_t request[stun_header_size];
  request[0] = static_cast<uint8_t>(stun_binding_request >> 8);
  request[1] = static_cast<uint8_t>(stun_binding_request);
  request[2] = 0;
  request[3] = 0;
  for (int i = 0; i < 4; ++i) {
    request[4 + i] = static_cast<uint8_t>(stun_magic_cookie >> (24 - 8 * i));
  }
  PltGenerateRandomData(request + 8, 12);

  uint8_t response[1024];
  int received = 0;
  for (int round = 0; round < stun_rounds && received == 0; ++round) {
    if (round % stun_resend_every == 0) {
      for (addrinfo* server = servers; server != nullptr; server = server->ai_next) {
        if (sendto(sock, request, sizeof(request), MSG_NOSIGNAL, server->ai_addr,
                   server->ai_addrlen) < 0) {
          QbLog("Failed to send STUN binding request: %d\n", errno);
          continue;
        }
        received = recvUdpSocket(sock, reinterpret_cast<char*>(response), sizeof(response), true);
        if (received != 0) {
          break;
        }
      }
    } else {
      received = recvUdpSocket(sock, reinterpret_cast<char*>(response), sizeof(response), true);
    }
    if (received < 0) {
      break;
    }
  }

  int result;
  if (received < 0) {
    result = LastSocketFail();
    QbLog("Failed to read STUN binding response: %d\n", result);
  } else if (received == 0) {
    QbLog("No response from STUN server\n");
    result = -2;
  } else {
    result = judge(response, received, request + 8, wanAddr);
  }

  closeSocket(sock);
  freeaddrinfo(servers);
  cleanupPlatformSockets();
  return result;
}
