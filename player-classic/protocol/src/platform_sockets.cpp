// POSIX sockets for the connection stages and streams.

#include "platform_sockets.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "connection_state.h"
#include "log.h"

namespace {

constexpr int mtu_safe_chunk = 536;

int set_receive_buffer(SOCKET s, int size) {
  return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

socklen_t family_length(int family) {
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool in_subnet_v4(const sockaddr_in* sin, uint32_t network, int prefix) {
  uint32_t mask = prefix == 0 ? 0 : ~0u << (32 - prefix);
  return (ntohl(sin->sin_addr.s_addr) & mask) == network;
}

// The NAT64 hint: an IPv4 literal of a private or shared range that resolved to IPv6 only.
bool is_private_v4_literal(const char* host) {
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) != 1) {
    return false;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  return in_subnet_v4(&sin, 0x0A000000, 8) || in_subnet_v4(&sin, 0xAC100000, 12) ||
         in_subnet_v4(&sin, 0xC0A80000, 16) || in_subnet_v4(&sin, 0xA9FE0000, 16) ||
         in_subnet_v4(&sin, 0x64400000, 10);
}

} // namespace

extern "C" {

void setSocketAddressPort(struct sockaddr_storage* addr, unsigned short port) {
  if (addr->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(addr)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(addr)->sin6_port = htons(port);
  }
}

void addrToUrlSafeString(struct sockaddr_storage* addr, char* string, size_t stringLength) {
  char text[INET6_ADDRSTRLEN];
  if (addr->ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(addr)->sin6_addr, text, sizeof(text));
    std::snprintf(string, stringLength, "[%s]", text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(addr)->sin_addr, text, sizeof(text));
    std::snprintf(string, stringLength, "%s", text);
  }
}

SOCKET createSocket(int addressFamily, int socketType, int protocol, bool nonBlocking) {
  SOCKET s = socket(addressFamily, socketType, protocol);
  if (s == INVALID_SOCKET) {
    QbLog("socket() failed: %d\n", errno);
    return INVALID_SOCKET;
  }
  // Broken pipes are reported by the send's error, never by a signal: SIGPIPE is ignored
  // process-wide and sends pass MSG_NOSIGNAL.
  if (nonBlocking) {
    setSocketNonBlocking(s, true);
  }
  return s;
}

int setSocketNonBlocking(SOCKET s, bool enabled) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags == -1) {
    return -1;
  }
  flags = enabled ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, flags);
}

int setReceiveBufferWithFallback(SOCKET s, int size, ReceiveBufferSetter setter) {
  while (setter(s, size) < 0) {
    if (size < 32768) {
      QbLog("Set rcv buffer size failed: %d\n", errno);
      return -1;
    }
    size = size < 49152 ? 32767 : size - 16384;
  }
  return 0;
}

SOCKET bindUdpSocket(int addressFamily, struct sockaddr_storage* localAddr, socklen_t addrLen,
                     int bufferSize, int socketQosType) {
  SOCKET s = createSocket(addressFamily, SOCK_DGRAM, IPPROTO_UDP, false);
  if (s == INVALID_SOCKET) {
    return INVALID_SOCKET;
  }

  sockaddr_storage bindAddr{};
  socklen_t bindLength;
  if (localAddr != nullptr && localAddr->ss_family != 0) {
    std::memcpy(&bindAddr, localAddr, addrLen);
    bindLength = addrLen;
    setSocketAddressPort(&bindAddr, 0);
  } else {
    bindAddr.ss_family = static_cast<sa_family_t>(addressFamily);
    bindLength = family_length(addressFamily);
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&bindAddr), bindLength) == SOCKET_ERROR) {
    int err = errno;
    QbLog("bind() failed: %d\n", err);
    closeSocket(s);
    errno = err;
    return INVALID_SOCKET;
  }

  switch (socketQosType) {
  case SOCK_QOS_TYPE_BEST_EFFORT:
    break;
  case SOCK_QOS_TYPE_AUDIO:
  case SOCK_QOS_TYPE_VIDEO: {
    // The service type becomes the IP traffic class of the socket's family.
    int tos = socketQosType == SOCK_QOS_TYPE_AUDIO ? SOCK_TOS_VOICE : SOCK_TOS_VIDEO;
    int serviceType = socketQosType == SOCK_QOS_TYPE_AUDIO ? 4 : 3;
    int rc = addressFamily == AF_INET6
                 ? setsockopt(s, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos))
                 : setsockopt(s, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
    if (rc < 0) {
      QbLog("setsockopt(SO_NET_SERVICE_TYPE, %d) failed: %d\n", serviceType, errno);
    }
    break;
  }
  default:
    QbLog("Unknown QoS type: %d\n", socketQosType);
    break;
  }

  if (bufferSize != 0) {
    setReceiveBufferWithFallback(s, bufferSize, set_receive_buffer);
  }
  return s;
}

SOCKET connectTcpSocket(struct sockaddr_storage* dstaddr, socklen_t addrlen, unsigned short port,
                        int timeoutSec) {
  SOCKET s = createSocket(dstaddr->ss_family, SOCK_STREAM, IPPROTO_TCP, true);
  if (s == INVALID_SOCKET) {
    return INVALID_SOCKET;
  }

  sockaddr_storage addr;
  std::memcpy(&addr, dstaddr, addrlen);
  setSocketAddressPort(&addr, port);

  int err = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), addrlen) == SOCKET_ERROR) {
    err = errno;
    if (err == EINPROGRESS || err == EWOULDBLOCK) {
      PLT_POLLFD pfd{s, POLLOUT, 0};
      int rc = pollSockets(&pfd, 1, timeoutSec * 1000);
      if (rc < 0) {
        err = errno;
        QbLog("pollSockets() failed: %d\n", err);
        closeSocket(s);
        errno = err;
        return INVALID_SOCKET;
      }
      if (rc == 0) {
        QbLog("Connection timed out after %d seconds (TCP port %u)\n", timeoutSec, port);
        closeSocket(s);
        errno = ETIMEDOUT;
        return INVALID_SOCKET;
      }
      socklen_t length = sizeof(err);
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length);
      if (err == 0 && (pfd.revents & (POLLERR | POLLHUP))) {
        err = errno != 0 ? errno : -1;
      }
      setSocketNonBlocking(s, false);
    }
  } else {
    setSocketNonBlocking(s, false);
  }

  if (err != 0) {
    QbLog("connect() failed: %d\n", err);
    closeSocket(s);
    errno = err;
    return INVALID_SOCKET;
  }
  return s;
}

int getLocalAddressByUdpConnect(struct sockaddr_storage* targetAddr, socklen_t targetLen,
                                unsigned short targetPort, struct sockaddr_storage* localAddr,
                                socklen_t* localAddrLen) {
  SOCKET s = socket(targetAddr->ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    int err = errno;
    QbLog("socket() failed: %d\n", err);
    return err;
  }
  sockaddr_storage addr;
  std::memcpy(&addr, targetAddr, targetLen);
  setSocketAddressPort(&addr, targetPort);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), targetLen) == SOCKET_ERROR) {
    int err = errno;
    QbLog("UDP connect() failed: %d\n", err);
    closeSocket(s);
    return err;
  }
  *localAddrLen = sizeof(sockaddr_storage);
  if (getsockname(s, reinterpret_cast<sockaddr*>(localAddr), localAddrLen) == SOCKET_ERROR) {
    int err = errno;
    QbLog("getsockname() failed: %d\n", err);
    closeSocket(s);
    return err;
  }
  closeSocket(s);
  return 0;
}

int sendMtuSafe(SOCKET s, char* buffer, int size) {
  for (int offset = 0; offset < size; offset += mtu_safe_chunk) {
    int piece = size - offset < mtu_safe_chunk ? size - offset : mtu_safe_chunk;
    if (send(s, buffer + offset, static_cast<size_t>(piece), MSG_NOSIGNAL) < 0) {
      return -1;
    }
  }
  return size;
}

int enableNoDelay(SOCKET s) {
  int on = 1;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : errno;
}

void shutdownTcpSocket(SOCKET s) {
  shutdown(s, SHUT_RDWR);
}

int setNonFatalRecvTimeoutMs(SOCKET s, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 ? 0 : -1;
}

int recvUdpSocket(SOCKET s, char* buffer, int size, bool useSelect) {
  if (useSelect) {
    PLT_POLLFD pfd{s, POLLIN, 0};
    int rc = pollSockets(&pfd, 1, 100);
    if (rc <= 0) {
      return rc;
    }
  }
  for (;;) {
    ssize_t n = recv(s, buffer, static_cast<size_t>(size), 0);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    // An ICMP error for an earlier send surfaces here; it says nothing of this receive.
    if (errno == ECONNREFUSED) {
      continue;
    }
    if (!useSelect && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                       errno == ETIMEDOUT)) {
      return 0;
    }
    return -1;
  }
}

int pollSockets(PLT_POLLFD* pollFds, int pollFdsCount, int timeoutMs) {
  return poll(pollFds, static_cast<nfds_t>(pollFdsCount), timeoutMs);
}

bool isSocketReadable(SOCKET s) {
  PLT_POLLFD pfd{s, POLLIN, 0};
  return pollSockets(&pfd, 1, 0) > 0;
}

void closeSocket(SOCKET s) {
  close(s);
}

int initializePlatformSockets(void) {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGPIPE, &sa, nullptr) == -1) {
    std::perror("sigaction");
    return -1;
  }
  return 0;
}

void cleanupPlatformSockets(void) {}

int resolveHostName(const char* host, int family, int tcpTestPort, struct sockaddr_storage* addr,
                    socklen_t* addrLen) {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  int err = getaddrinfo(host, nullptr, &hints, &result);
  if (err != 0) {
    QbLog("getaddrinfo(%s) failed: %d\n", host, err);
    return err;
  }
  if (result == nullptr) {
    QbLog("getaddrinfo(%s) returned success without addresses\n", host);
    return -1;
  }

  bool nat64Hint = family == AF_UNSPEC && result->ai_next == nullptr &&
                   result->ai_family == AF_INET6 && is_private_v4_literal(host);
  bool probe = tcpTestPort != 0 &&
               (nat64Hint || result->ai_next != nullptr || (tcpTestPort & TCP_PORT_FLAG_ALWAYS_TEST));

  for (addrinfo* current = result; current != nullptr; current = current->ai_next) {
    if (probe) {
      auto* candidate = reinterpret_cast<sockaddr_storage*>(current->ai_addr);
      SOCKET s = connectTcpSocket(candidate, current->ai_addrlen,
                                  static_cast<unsigned short>(tcpTestPort & 0xFFFF), 3);
      if (s == INVALID_SOCKET) {
        continue;
      }
      closeSocket(s);
    }
    std::memcpy(addr, current->ai_addr, current->ai_addrlen);
    *addrLen = current->ai_addrlen;
    freeaddrinfo(result);
    return 0;
  }
  freeaddrinfo(result);

  if (nat64Hint) {
    return resolveHostName(host, AF_INET, tcpTestPort, addr, addrLen);
  }
  QbLog("No working addresses found for host: %s\n", host);
  return -1;
}

bool isInSubnetV6(struct sockaddr_in6* sin6, const unsigned char* subnet, int prefixLength) {
  for (int i = 0; i < prefixLength; ++i) {
    unsigned char bit = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((sin6->sin6_addr.s6_addr[i / 8] & bit) != (subnet[i / 8] & bit)) {
      return false;
    }
  }
  return true;
}

bool isPrivateNetworkAddress(struct sockaddr_storage* address) {
  if (address->ss_family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(address);
    return in_subnet_v4(sin, 0x0A000000, 8) || in_subnet_v4(sin, 0xAC100000, 12) ||
           in_subnet_v4(sin, 0xC0A80000, 16) || in_subnet_v4(sin, 0xA9FE0000, 16);
  }
  if (address->ss_family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(address);
    static const unsigned char linkLocal[] = {0xfe, 0x80};
    static const unsigned char uniqueLocal[] = {0xfc, 0x00};
    return isInSubnetV6(sin6, linkLocal, 10) || isInSubnetV6(sin6, uniqueLocal, 7);
  }
  return false;
}

bool isNat64SynthesizedAddress(struct sockaddr_storage* address) {
  if (address->ss_family != AF_INET6) {
    return false;
  }
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  int err = getaddrinfo("ipv4only.arpa.", nullptr, &hints, &result);
  if (err != 0) {
    QbLog("Client is not running in NAT64 environment (%d)\n", err);
    return false;
  }
  if (result == nullptr) {
    QbLog("getaddrinfo(ipv4only.arpa.) returned success without addresses\n");
    return false;
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address);
  bool synthesized = false;
  for (addrinfo* current = result; current != nullptr && !synthesized;
       current = current->ai_next) {
    if (current->ai_family != AF_INET6) {
      continue;
    }
    const auto* prefix = reinterpret_cast<const sockaddr_in6*>(current->ai_addr);
    synthesized = nat64PrefixMatches(&sin6->sin6_addr, &prefix->sin6_addr);
  }
  freeaddrinfo(result);
  return synthesized;
}

} // extern "C"
