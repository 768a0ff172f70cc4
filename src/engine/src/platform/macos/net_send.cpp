// Sending media datagrams from a chosen local address, and marking media sockets for QoS.

#include "platform/macos/net_send.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/ip/address.hpp>

#include "core/log_gate.h"
#include "core/logging.h"

namespace platf {

std::atomic<int> qos_ref_count{0};

namespace {

// A datagram waits this long for room in a full send buffer before it is dropped.
constexpr std::chrono::milliseconds send_wait_limit{250};

logging::interval_gate_t dropped_sends{std::chrono::seconds{10}};
// A firewall that refuses every datagram makes each send fail at once, thousands a second:
// one line a while says how many.
logging::interval_gate_t failed_sends{std::chrono::seconds{10}};

// Linux's per-socket priority stands in for the network service type: it picks the queue
// discipline band of every packet. 6 and 5 are the highest values an unprivileged process may
// set (interactive and video classes).
constexpr int priority_audio = 6;
constexpr int priority_video = 5;

// DSCP CS6 for audio and CS5 for video, shifted past the two ECN bits.
constexpr int tos_audio = 48 << 2;
constexpr int tos_video = 40 << 2;

// The destination as the socket calls take it.
union dest_t {
  sockaddr_in v4;
  sockaddr_in6 v6;
};

socklen_t make_dest(dest_t& dest, const boost::asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) {
    dest.v6 = to_sockaddr(address.to_v6(), port);
    return sizeof(dest.v6);
  }
  dest.v4 = to_sockaddr(address.to_v4(), port);
  return sizeof(dest.v4);
}

// Room for one packet-information message of either family, aligned for cmsghdr.
union control_t {
  char buf[CMSG_SPACE(sizeof(in6_pktinfo))];
  cmsghdr align;
};

// One IP_PKTINFO or IPV6_PKTINFO message naming the local address the datagram leaves from;
// the interface is left to the routing table (index 0).
void set_source(msghdr& msg, control_t& control, const boost::asio::ip::address& source) {
  msg.msg_control = control.buf;
  if (source.is_v6()) {
    msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = IPPROTO_IPV6;
    cmsg->cmsg_type = IPV6_PKTINFO;
    cmsg->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    const auto bytes = source.to_v6().to_bytes();
    std::memcpy(&info.ipi6_addr, bytes.data(), bytes.size());
    info.ipi6_ifindex = 0;
    std::memcpy(CMSG_DATA(cmsg), &info, sizeof(info));
    return;
  }
  msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = IPPROTO_IP;
  cmsg->cmsg_type = IP_PKTINFO;
  cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = 0;
  info.ipi_spec_dst.s_addr = htonl(source.to_v4().to_uint());
  info.ipi_addr.s_addr = 0;
  std::memcpy(CMSG_DATA(cmsg), &info, sizeof(info));
}

} // namespace

bool send(send_info_t& send_info) {
  dest_t dest;
  msghdr msg{};
  msg.msg_name = &dest;
  msg.msg_namelen = make_dest(dest, send_info.target_address, send_info.target_port);

  control_t control{};
  set_source(msg, control, send_info.source_address);

  iovec iov[2];
  std::size_t pieces = 0;
  if (send_info.header) {
    iov[pieces++] = {const_cast<char*>(send_info.header), send_info.header_size};
  }
  iov[pieces++] = {const_cast<char*>(send_info.payload), send_info.payload_size};
  msg.msg_iov = iov;
  msg.msg_iovlen = pieces;
  return send_message(send_info.native_socket, msg, send_wait_limit);
}

bool send_message(int fd, const msghdr& msg, std::chrono::milliseconds wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (true) {
    // Never blocking in the call itself, whatever the socket's mode: the wait below is bounded.
    if (::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      if (const auto failed = failed_sends.tick()) {
        TF_LOG(warning) << "sendmsg() failed: " << error << logging::times_since_last(*failed);
      }
      return false;
    }
    // The send buffer is full: a media packet is worth a short wait for room, but a path
    // that takes nothing must not hold the sender thread (and every stream on it) for ever.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = 0;
    if (left.count() > 0) {
      pollfd pfd{fd, POLLOUT, 0};
      ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready < 0) {
        TF_LOG(warning) << "poll() failed: " << errno;
        return false;
      }
    }
    if (ready == 0) {
      if (const auto dropped = dropped_sends.tick()) {
        TF_LOG(warning) << "Dropped " << *dropped
                        << " datagram(s) whose send buffer stayed full for " << wait_limit.count()
                        << " ms";
      }
      return false;
    }
  }
}

std::uint64_t dropped_datagram_count() {
  return dropped_sends.total();
}

bool send_batch(const batched_send_info_t&) {
  return false;
}

qos_t::qos_t(int sockfd, std::vector<option_t> options)
    : sockfd{sockfd}, options{std::move(options)} {
  qos_ref_count.fetch_add(1);
}

qos_t::~qos_t() {
  // Only the last live mark restores, whatever its socket.
  if (qos_ref_count.fetch_sub(1) != 1) {
    return;
  }
  for (const auto& [level, option, value] : options) {
    if (::setsockopt(sockfd, level, option, &value, sizeof(value)) < 0) {
      TF_LOG(warning) << "Failed to reset option: " << errno;
    }
  }
}

std::unique_ptr<deinit_t> enable_socket_qos(int native_socket,
                                            const boost::asio::ip::address& address, std::uint16_t,
                                            qos_data_type_e data_type, bool dscp_tagging) {
  std::vector<qos_t::option_t> reset_options;

  // The DSCP byte goes first: Linux derives the socket priority from every IP_TOS it is
  // given, which would overwrite a priority set before it.
  if (dscp_tagging) {
    int tos = -1;
    switch (data_type) {
    case qos_data_type_e::audio:
      tos = tos_audio;
      break;
    case qos_data_type_e::video:
      tos = tos_video;
      break;
    default:
      TF_LOG(error) << "Unknown traffic type: " << static_cast<int>(data_type);
      break;
    }
    if (tos >= 0) {
      // An IPv4 peer of a dual-stack socket shows as a mapped IPv6 address, but its
      // datagrams are IPv4 and carry the IP_TOS byte, not the traffic class.
      const bool v6 = address.is_v6() && !address.to_v6().is_v4_mapped();
      const int level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
      const int option = v6 ? IPV6_TCLASS : IP_TOS;
      // IPV6_TCLASS takes -1 for the system default; IP_TOS has no such value and its
      // default is 0.
      const int reset_value = v6 ? -1 : 0;
      if (::setsockopt(native_socket, level, option, &tos, sizeof(tos)) == 0) {
        reset_options.emplace_back(level, option, reset_value);
      } else {
        TF_LOG(error) << "Failed to set TOS/TCLASS: " << errno;
      }
    }
  }

  int priority = -1;
  switch (data_type) {
  case qos_data_type_e::audio:
    priority = priority_audio;
    break;
  case qos_data_type_e::video:
    priority = priority_video;
    break;
  default:
    TF_LOG(error) << "Unknown traffic type: " << static_cast<int>(data_type);
    break;
  }
  if (priority >= 0) {
    if (::setsockopt(native_socket, SOL_SOCKET, SO_PRIORITY, &priority, sizeof(priority)) == 0) {
      reset_options.emplace_back(SOL_SOCKET, SO_PRIORITY, 0);
    } else {
      TF_LOG(error) << "Failed to set SO_PRIORITY: " << errno;
    }
  }

  return std::make_unique<qos_t>(native_socket, std::move(reset_options));
}

} // namespace platf
