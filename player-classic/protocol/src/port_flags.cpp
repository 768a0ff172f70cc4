// Port flags (which of the host's ports a failure points at) and the connectivity test that
// asks an outside server whether those ports are reachable from this network.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "connection_state.h"
#include "log.h"
#include "platform.h"
#include "platform_sockets.h"

namespace {

constexpr unsigned int testable_flags = 0xF07;
constexpr int test_datagram_size = 1040;
constexpr int test_datagram_repeats = 3;
constexpr int test_datagram_gap_ms = 50;
constexpr int test_wait_seconds = 3;
constexpr int port_count = 32;

const unsigned short port_table[12] = {47984, 47989, 48010, 0, 0, 0, 0, 0, 47998, 47999, 48000, 48010};

} // namespace

extern "C" {

unsigned int QbGetPortFlagsFromStage(int stage) {
  switch (stage) {
  case STAGE_RTSP_HANDSHAKE:
    return 1u << ML_PORT_INDEX_TCP_48010 | 1u << ML_PORT_INDEX_UDP_48000 |
           1u << ML_PORT_INDEX_UDP_48010;
  case STAGE_CONTROL_STREAM_START:
    return 1u << ML_PORT_INDEX_UDP_47999;
  default:
    return 0;
  }
}

unsigned int QbGetPortFlagsFromTerminationErrorCode(int errorCode) {
  if (errorCode == ML_ERROR_NO_VIDEO_TRAFFIC) {
    return 1u << ML_PORT_INDEX_UDP_47998 | 1u << ML_PORT_INDEX_UDP_48000;
  }
  return 0;
}

int QbGetProtocolFromPortFlagIndex(int portFlagIndex) {
  return portFlagIndex < 8 ? IPPROTO_TCP : IPPROTO_UDP;
}

unsigned short QbGetPortFromPortFlagIndex(int portFlagIndex) {
  if (portFlagIndex < 0 || portFlagIndex > 11) {
    return 0;
  }
  return port_table[portFlagIndex];
}

void QbStringifyPortFlags(unsigned int portFlags, const char* separator, char* outputBuffer,
                          int outputBufferLength) {
  if (outputBufferLength <= 0) {
    return;
  }
  outputBuffer[0] = '\0';
  int offset = 0;
  for (int i = 0; i < port_count; ++i) {
    if (!(portFlags & (1u << i))) {
      continue;
    }
    int n = std::snprintf(outputBuffer + offset, static_cast<size_t>(outputBufferLength - offset),
                          "%s%s %u", offset != 0 && separator != nullptr ? separator : "",
                          QbGetProtocolFromPortFlagIndex(i) == IPPROTO_TCP ? "TCP" : "UDP",
                          QbGetPortFromPortFlagIndex(i));
    if (n < 0 || n >= outputBufferLength - offset) {
      // Only whole entries: the one that did not fit is cut off.
      outputBuffer[offset] = '\0';
      return;
    }
    offset += n;
  }
}

int QbTestClientConnectivity(const char* testServer, unsigned short referencePort,
                             unsigned int testPortFlags) {
  unsigned int wanted = testPortFlags & testable_flags;
  if (wanted == 0) {
    return 0;
  }
  int err = initializePlatformSockets();
  if (err != 0) {
    QbLog("Failed to initialize sockets: %d\n", err);
    return -1;
  }

  sockaddr_storage address;
  socklen_t addressLength;
  err = resolveHostName(testServer, AF_UNSPEC, TCP_PORT_FLAG_ALWAYS_TEST | referencePort, &address,
                        &addressLength);
  if (err != 0) {
    cleanupPlatformSockets();
    return -1;
  }

  SOCKET sockets[port_count];
  PLT_POLLFD pfds[port_count];
  for (auto& s : sockets) {
    s = INVALID_SOCKET;
  }
  unsigned int result = wanted;
  unsigned int waiting = 0;
  bool failed = false;
  char datagram[test_datagram_size] = {};
  std::memcpy(datagram, "farrowick-ctest", 15);

  for (int i = 0; i < port_count && !failed; ++i) {
    if (!(wanted & (1u << i))) {
      continue;
    }
    bool tcp = QbGetProtocolFromPortFlagIndex(i) == IPPROTO_TCP;
    unsigned short port = QbGetPortFromPortFlagIndex(i);
    sockets[i] = createSocket(address.ss_family, tcp ? SOCK_STREAM : SOCK_DGRAM,
                              tcp ? IPPROTO_TCP : IPPROTO_UDP, true);
    if (sockets[i] == INVALID_SOCKET) {
      QbLog("Failed to create socket: %d\n", LastSocketFail());
      failed = true;
      break;
    }
    sockaddr_storage target = address;
    setSocketAddressPort(&target, port);
    if (tcp) {
      if (connect(sockets[i], reinterpret_cast<sockaddr*>(&target), addressLength) < 0 &&
          errno != EINPROGRESS) {
        QbLog("Failed to start async connect to TCP %u: %d\n", port, errno);
        continue;
      }
    } else {
      bool sent = true;
      for (int r = 0; r < test_datagram_repeats && sent; ++r) {
        if (r > 0) {
          PltSleepMs(test_datagram_gap_ms);
        }
        sent = sendto(sockets[i], datagram, sizeof(datagram), MSG_NOSIGNAL,
                      reinterpret_cast<sockaddr*>(&target), addressLength) >= 0;
      }
      if (!sent) {
        QbLog("Failed to send test packet to UDP %u: %d\n", port, errno);
        continue;
      }
    }
    waiting |= 1u << i;
  }

  while (!failed && waiting != 0) {
    int count = 0;
    int index[port_count];
    for (int i = 0; i < port_count; ++i) {
      if (waiting & (1u << i)) {
        bool tcp = QbGetProtocolFromPortFlagIndex(i) == IPPROTO_TCP;
        pfds[count] = PLT_POLLFD{sockets[i], static_cast<short>(tcp ? POLLOUT : POLLIN), 0};
        index[count++] = i;
      }
    }
    int rc = pollSockets(pfds, count, test_wait_seconds * 1000);
    if (rc < 0) {
      QbLog("pollSockets() failed: %d\n", errno);
      failed = true;
      break;
    }
    if (rc == 0) {
      QbLog("Connection timed out after %d seconds\n", test_wait_seconds);
      break;
    }
    for (int p = 0; p < count; ++p) {
      if (pfds[p].revents == 0) {
        continue;
      }
      int i = index[p];
      unsigned short port = QbGetPortFromPortFlagIndex(i);
      if (QbGetProtocolFromPortFlagIndex(i) == IPPROTO_TCP) {
        int socketError = 0;
        socklen_t length = sizeof(socketError);
        getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (socketError == 0 && !(pfds[p].revents & (POLLERR | POLLHUP))) {
          QbLog("TCP port %u test successful\n", port);
          result &= ~(1u << i);
        } else {
          QbLog("TCP port %u test failed: %d\n", port, socketError);
        }
      } else {
        char reply[test_datagram_size];
        ssize_t n = recv(sockets[i], reply, sizeof(reply), 0);
        if (n >= 0) {
          QbLog("UDP port %u test successful\n", port);
          result &= ~(1u << i);
        } else {
          QbLog("UDP port %u test failed: %d\n", port, errno);
        }
      }
      waiting &= ~(1u << i);
    }
  }

  for (SOCKET s : sockets) {
    if (s != INVALID_SOCKET) {
      closeSocket(s);
    }
  }
  cleanupPlatformSockets();
  return failed ? -1 : static_cast<int>(result);
}

} // extern "C"
