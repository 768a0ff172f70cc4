// Datagram sockets over BSD sockets: dual-stack IPv6, the local address of every received
// datagram from packet-information control messages, and replies sent from that address.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "internal.h"

static_assert(sizeof(ENetBuffer) == sizeof(iovec));
static_assert(offsetof(ENetBuffer, data) == offsetof(iovec, iov_base));
static_assert(offsetof(ENetBuffer, data_length) == offsetof(iovec, iov_len));

namespace {

constexpr int qos_traffic_class = 0xB9;
// The Linux counterpart of the interactive-voice network service type: the highest priority
// an unprivileged socket may ask for.
constexpr int qos_priority = 6;

int set_int_option(int socket, int level, int name, int value) {
  return setsockopt(socket, level, name, &value, sizeof(value));
}

int set_timeout_option(int socket, int name, int milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return setsockopt(socket, SOL_SOCKET, name, &timeout, sizeof(timeout));
}

void read_local_address(msghdr& message, ENetAddress* local_address) {
  if (message.msg_controllen < sizeof(cmsghdr)) {
    return;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO &&
        header->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(header), sizeof(info));
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&local_address->address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = info.ipi6_addr;
      local_address->address_length = sizeof(sockaddr_in6);
      return;
    }
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
        header->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(header), sizeof(info));
      auto* v4 = reinterpret_cast<sockaddr_in*>(&local_address->address);
      v4->sin_family = AF_INET;
      v4->sin_addr = info.ipi_addr;
      local_address->address_length = sizeof(sockaddr_in);
      return;
    }
  }
}

} // namespace

extern "C" {

ENetSocket enet_socket_create(int family, ENetSocketType type) {
  // Close-on-exec: the engine launches apps, which must not inherit (and keep bound) the
  // control port.
  int socket_type = (type == ENET_SOCKET_TYPE_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
  int result = socket(family, socket_type, 0);
  if (result < 0) {
    return result;
  }
  // Failures of these options are ignored: the socket still works, only without the extras.
  if (family == AF_INET6) {
    set_int_option(result, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    set_int_option(result, IPPROTO_IP, IP_PKTINFO, 1);
    set_int_option(result, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
  } else {
    set_int_option(result, IPPROTO_IP, IP_PKTINFO, 1);
  }
  return result;
}

int enet_socket_bind(ENetSocket socket, const ENetAddress* address) {
  return bind(socket, reinterpret_cast<const sockaddr*>(&address->address),
              address->address_length);
}

int enet_socket_get_address(ENetSocket socket, ENetAddress* address) {
  socklen_t length = sizeof(address->address);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address->address), &length) == -1) {
    return -1;
  }
  address->address_length = length;
  return 0;
}

int enet_socket_listen(ENetSocket socket, int backlog) {
  return listen(socket, backlog < 0 ? SOMAXCONN : backlog);
}

ENetSocket enet_socket_accept(ENetSocket socket, ENetAddress* address) {
  if (address == nullptr) {
    return accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  }
  socklen_t length = sizeof(address->address);
  int result =
      accept4(socket, reinterpret_cast<sockaddr*>(&address->address), &length, SOCK_CLOEXEC);
  if (result >= 0) {
    address->address_length = length;
  }
  return result;
}

int enet_socket_connect(ENetSocket socket, const ENetAddress* address) {
  int result = connect(socket, reinterpret_cast<const sockaddr*>(&address->address),
                       address->address_length);
  if (result == -1 && errno == EINPROGRESS) {
    return 0;
  }
  return result;
}

int enet_socket_shutdown(ENetSocket socket, ENetSocketShutdown how) {
  return shutdown(socket, static_cast<int>(how));
}

void enet_socket_destroy(ENetSocket socket) {
  if (socket != ENET_SOCKET_NULL) {
    close(socket);
  }
}

int enet_socket_set_option(ENetSocket socket, ENetSocketOption option, int value) {
  int result = -1;
  switch (option) {
  case ENET_SOCKOPT_NONBLOCK: {
    int flags = fcntl(socket, F_GETFL);
    if (flags == -1) {
      return -1;
    }
    flags &= ~O_NONBLOCK;
    if (value) {
      flags |= O_NONBLOCK;
    }
    result = fcntl(socket, F_SETFL, flags);
    break;
  }
  case ENET_SOCKOPT_BROADCAST:
    // A control channel has no use for broadcast.
    return -1;
  case ENET_SOCKOPT_RCVBUF:
    result = set_int_option(socket, SOL_SOCKET, SO_RCVBUF, value);
    break;
  case ENET_SOCKOPT_SNDBUF:
    result = set_int_option(socket, SOL_SOCKET, SO_SNDBUF, value);
    break;
  case ENET_SOCKOPT_REUSEADDR:
    result = set_int_option(socket, SOL_SOCKET, SO_REUSEADDR, value);
    break;
  case ENET_SOCKOPT_RCVTIMEO:
    result = set_timeout_option(socket, SO_RCVTIMEO, value);
    break;
  case ENET_SOCKOPT_SNDTIMEO:
    result = set_timeout_option(socket, SO_SNDTIMEO, value);
    break;
  case ENET_SOCKOPT_ERROR:
    return -1;
  case ENET_SOCKOPT_NODELAY:
    result = set_int_option(socket, IPPROTO_TCP, TCP_NODELAY, value);
    break;
  case ENET_SOCKOPT_TTL:
    result = set_int_option(socket, IPPROTO_IP, IP_TTL, value);
    break;
  case ENET_SOCKOPT_QOS:
    // Three settings; only the outcome of the last one is reported.
    set_int_option(socket, SOL_SOCKET, SO_PRIORITY, value ? qos_priority : 0);
    set_int_option(socket, IPPROTO_IP, IP_TOS, value ? qos_traffic_class : 0);
    result = set_int_option(socket, IPPROTO_IPV6, IPV6_TCLASS, value ? qos_traffic_class : 0);
    break;
  default:
    return -1;
  }
  return result == -1 ? -1 : 0;
}

int enet_socket_get_option(ENetSocket socket, ENetSocketOption option, int* value) {
  socklen_t length = sizeof(int);
  switch (option) {
  case ENET_SOCKOPT_ERROR:
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, value, &length) == -1 ? -1 : 0;
  case ENET_SOCKOPT_TTL:
    return getsockopt(socket, IPPROTO_IP, IP_TTL, value, &length) == -1 ? -1 : 0;
  default:
    return -1;
  }
}

int enet_socket_send(ENetSocket socket, const ENetAddress* peer_address,
                     const ENetAddress* local_address, const ENetBuffer* buffers,
                     size_t buffer_count) {
  msghdr message{};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(std::max(sizeof(in6_pktinfo), sizeof(in_pktinfo)))];

  if (peer_address != nullptr) {
    message.msg_name = const_cast<sockaddr_storage*>(&peer_address->address);
    message.msg_namelen = peer_address->address_length;
  }
  message.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
  message.msg_iovlen = buffer_count;

  if (local_address != nullptr) {
    std::memset(control, 0, sizeof(control));
    if (local_address->address.ss_family == AF_INET6) {
      in6_pktinfo info{};
      info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&local_address->address)->sin6_addr;
      info.ipi6_ifindex = 0;
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(info));
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = IPPROTO_IPV6;
      header->cmsg_type = IPV6_PKTINFO;
      header->cmsg_len = CMSG_LEN(sizeof(info));
      std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    } else if (local_address->address.ss_family == AF_INET) {
      in_pktinfo info{};
      info.ipi_ifindex = 0;
      info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(&local_address->address)->sin_addr;
      info.ipi_addr.s_addr = 0;
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(info));
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = IPPROTO_IP;
      header->cmsg_type = IP_PKTINFO;
      header->cmsg_len = CMSG_LEN(sizeof(info));
      std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    }
  }

  ssize_t sent_length = sendmsg(socket, &message, MSG_NOSIGNAL);
  if (sent_length == -1) {
    switch (errno) {
    // Only a call that can never work fails the host. Anything the network or a firewall says
    // (EPERM from a rule, no route, no buffer) counts as nothing sent: the transport
    // retransmits, and its own time-out decides when a silent peer is gone.
    case EBADF:
    case ENOTSOCK:
    case EFAULT:
    case EINVAL:
    case EAFNOSUPPORT:
    case EOPNOTSUPP:
    case EDESTADDRREQ:
      return -1;
    default:
      return 0;
    }
  }
  return static_cast<int>(sent_length);
}

int enet_socket_receive(ENetSocket socket, ENetAddress* peer_address, ENetAddress* local_address,
                        ENetBuffer* buffers, size_t buffer_count) {
  msghdr message{};
  alignas(cmsghdr) uint8_t control[1024];

  if (peer_address != nullptr) {
    message.msg_name = &peer_address->address;
    message.msg_namelen = sizeof(peer_address->address);
  }
  message.msg_iov = reinterpret_cast<iovec*>(buffers);
  message.msg_iovlen = buffer_count;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);

  ssize_t received_length = recvmsg(socket, &message, MSG_NOSIGNAL);
  if (received_length == -1) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    return -1;
  }
  if (message.msg_flags & MSG_TRUNC) {
    return -2;
  }
  if (local_address != nullptr) {
    read_local_address(message, local_address);
  }
  if (peer_address != nullptr) {
    peer_address->address_length = message.msg_namelen;
    // Keep sender and local address in one family, so replies can name both.
    if (peer_address->address.ss_family == AF_INET && local_address != nullptr &&
        local_address->address.ss_family == AF_INET6) {
      enet_address_make_v4mapped(peer_address);
    }
  }
  return static_cast<int>(received_length);
}

int enet_socket_wait(ENetSocket socket, uint32_t* condition, uint32_t timeout) {
  pollfd poll_socket{};
  poll_socket.fd = socket;
  poll_socket.events = 0;
  if (*condition & ENET_SOCKET_WAIT_SEND) {
    poll_socket.events |= POLLOUT;
  }
  if (*condition & ENET_SOCKET_WAIT_RECEIVE) {
    poll_socket.events |= POLLIN;
  }
  int timeout_ms = timeout > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeout);
  int result = poll(&poll_socket, 1, timeout_ms);
  if (result < 0) {
    if (errno == EINTR && (*condition & ENET_SOCKET_WAIT_INTERRUPT)) {
      *condition = ENET_SOCKET_WAIT_INTERRUPT;
      return 0;
    }
    return -1;
  }
  *condition = ENET_SOCKET_WAIT_NONE;
  if (result == 0) {
    return 0;
  }
  if (poll_socket.revents & POLLOUT) {
    *condition |= ENET_SOCKET_WAIT_SEND;
  }
  if (poll_socket.revents & POLLIN) {
    *condition |= ENET_SOCKET_WAIT_RECEIVE;
  }
  return 0;
}

int enet_socketset_select(ENetSocket max_socket, ENetSocketSet* read_set, ENetSocketSet* write_set,
                          uint32_t timeout) {
  timeval time_val{};
  time_val.tv_sec = timeout / 1000;
  time_val.tv_usec = (timeout % 1000) * 1000;
  return select(max_socket + 1, read_set, write_set, nullptr, &time_val);
}

} // extern "C"
