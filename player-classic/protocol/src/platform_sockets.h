#pragma once
// Socket helpers of the connection stages and streams: address text, UDP binding with QoS
// marking and a receive-buffer fallback, TCP connect with a time-out, MTU-safe sends, name
// resolution with probe connects, and the private-address and NAT64 tests.

#include <cstddef>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

extern "C" {

typedef int SOCKET;
#define INVALID_SOCKET -1
#define SOCKET_ERROR -1
#define LastSocketError() errno
#define LastSocketFail() (errno != 0 ? errno : -1)

typedef struct pollfd PLT_POLLFD;

// Probe flag of resolveHostName: test-connect even a single result.
#define TCP_PORT_FLAG_ALWAYS_TEST 0x10000

// QoS types of bindUdpSocket.
#define SOCK_QOS_TYPE_BEST_EFFORT 0
#define SOCK_QOS_TYPE_AUDIO 1
#define SOCK_QOS_TYPE_VIDEO 2

// The traffic classes the QoS types map to (DSCP EF for voice, AF41 for video).
#define SOCK_TOS_VOICE 0xB8
#define SOCK_TOS_VIDEO 0x88

// Sets the port (given in host order) of an IPv4 or IPv6 address.
void setSocketAddressPort(struct sockaddr_storage* addr, unsigned short port);
void addrToUrlSafeString(struct sockaddr_storage* addr, char* string, size_t stringLength);
SOCKET createSocket(int addressFamily, int socketType, int protocol, bool nonBlocking);
int setSocketNonBlocking(SOCKET s, bool enabled);
SOCKET bindUdpSocket(int addressFamily, struct sockaddr_storage* localAddr, socklen_t addrLen,
                     int bufferSize, int socketQosType);
SOCKET connectTcpSocket(struct sockaddr_storage* dstaddr, socklen_t addrlen, unsigned short port,
                        int timeoutSec);
int getLocalAddressByUdpConnect(struct sockaddr_storage* targetAddr, socklen_t targetLen,
                                unsigned short targetPort, struct sockaddr_storage* localAddr,
                                socklen_t* localAddrLen);
int sendMtuSafe(SOCKET s, char* buffer, int size);
int enableNoDelay(SOCKET s);
void shutdownTcpSocket(SOCKET s);
int setNonFatalRecvTimeoutMs(SOCKET s, int timeoutMs);
int recvUdpSocket(SOCKET s, char* buffer, int size, bool useSelect);
int pollSockets(PLT_POLLFD* pollFds, int pollFdsCount, int timeoutMs);
bool isSocketReadable(SOCKET s);
void closeSocket(SOCKET s);
int initializePlatformSockets(void);
void cleanupPlatformSockets(void);
int resolveHostName(const char* host, int family, int tcpTestPort, struct sockaddr_storage* addr,
                    socklen_t* addrLen);
bool isPrivateNetworkAddress(struct sockaddr_storage* address);
bool isInSubnetV6(struct sockaddr_in6* sin6, const unsigned char* subnet, int prefixLength);
bool isNat64SynthesizedAddress(struct sockaddr_storage* address);
// Whether `address` carries the NAT64 prefix of `wellKnown`, the synthesized address of
// ipv4only.arpa (192.0.0.170 or .171 embedded in one of the RFC 6052 formats).
bool nat64PrefixMatches(const struct in6_addr* address, const struct in6_addr* wellKnown);

// Receive-buffer sizing with its fallback: asks `setter` for `size` bytes and, while it fails,
// for 16 KiB less (32767 once below 48 KiB). 0 when some size was taken, -1 when none was.
typedef int (*ReceiveBufferSetter)(SOCKET s, int size);
int setReceiveBufferWithFallback(SOCKET s, int size, ReceiveBufferSetter setter);

} // extern "C"
