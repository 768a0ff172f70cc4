// The platform layer's network services on real loopback sockets: datagrams from a chosen
// source address, QoS marks as the kernel reports them, address conversions and MAC lookup.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "testing/log_capture.h"
#include "core/logging.h"
#include "platform/common.h"
#include "platform/macos/net_send.h"

namespace {

namespace ip = boost::asio::ip;

class socket_t {
public:
  explicit socket_t(int family) : fd_{::socket(family, SOCK_DGRAM, 0)} {}
  ~socket_t() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  socket_t(const socket_t&) = delete;
  socket_t& operator=(const socket_t&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

// A UDP receiver on a loopback address and a free port.
struct receiver_t {
  explicit receiver_t(const char* address = "127.0.0.1") {
    if (std::string_view{address}.find(':') != std::string_view::npos) {
      fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &sa.sin6_addr);
      ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      socklen_t len = sizeof(sa);
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      port = ntohs(sa.sin6_port);
    } else {
      fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, address, &sa.sin_addr);
      ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      socklen_t len = sizeof(sa);
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      port = ntohs(sa.sin_port);
      const int on = 1;
      setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
    }
  }
  ~receiver_t() { ::close(fd); }

  struct datagram_t {
    std::string data;
    std::string from;
    int tos = -1;
  };

  // One datagram within a generous time, or nothing.
  std::optional<datagram_t> receive(int timeout_ms = 5000) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) != 1) {
      return std::nullopt;
    }
    datagram_t d;
    d.data.resize(65536);
    sockaddr_storage from{};
    iovec iov{d.data.data(), d.data.size()};
    char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const auto n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
      return std::nullopt;
    }
    d.data.resize(static_cast<std::size_t>(n));
    d.from = platf::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
    for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
        d.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
      }
    }
    return d;
  }

  int fd;
  bool ok = false;
  std::uint16_t port = 0;
};

bool ipv6_loopback_usable() {
  receiver_t probe{"::1"};
  return probe.ok;
}

// Log records seen while it lives; has() matches a severity and a message prefix.
struct records_t : test::log_capture_t {
  bool has(int severity, std::string_view prefix) const { return has_prefix(severity, prefix); }
};

TEST(PlatformSend, LeavesFromTheChosenSourceAddress) {
  receiver_t rx;
  ASSERT_TRUE(rx.ok);
  socket_t tx{AF_INET};
  const auto target = ip::make_address("127.0.0.1");

  // The sending socket is unbound; only the packet information picks 127.0.0.2.
  const auto source = ip::make_address("127.0.0.2");
  const std::string header(16, 'H');
  const std::string payload(1024, 'p');
  platf::send_info_t with_header{header.data(), header.size(), payload.data(), payload.size(),
                                 tx.fd(),       target,        rx.port,        source};
  ASSERT_TRUE(platf::send(with_header));
  auto got = rx.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "127.0.0.2");
  EXPECT_EQ(got->data, header + payload);

  const auto other_source = ip::make_address("127.0.0.3");
  platf::send_info_t bare{nullptr, 0,      payload.data(), payload.size(),
                          tx.fd(), target, rx.port,        other_source};
  ASSERT_TRUE(platf::send(bare));
  got = rx.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "127.0.0.3");
  EXPECT_EQ(got->data, payload);
}

TEST(PlatformSend, Ipv4SourceToMappedTargetOnADualStackSocket) {
  receiver_t rx;
  ASSERT_TRUE(rx.ok);
  socket_t tx{AF_INET6};
  ASSERT_GE(tx.fd(), 0);
  const int off = 0;
  setsockopt(tx.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  const auto target = ip::make_address("::ffff:127.0.0.1");
  const auto source = ip::make_address("127.0.0.4");
  const std::string payload = "dual stack";
  platf::send_info_t info{nullptr, 0,      payload.data(), payload.size(),
                          tx.fd(), target, rx.port,        source};
  ASSERT_TRUE(platf::send(info));
  const auto got = rx.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "127.0.0.4");
  EXPECT_EQ(got->data, payload);
}

TEST(PlatformSend, Ipv6SourceAndRefusedSources) {
  records_t records;
  // An IPv4 source no interface holds: the kernel refuses it, so the message was applied.
  {
    receiver_t rx;
    socket_t tx{AF_INET};
    const auto target = ip::make_address("127.0.0.1");
    const auto source = ip::make_address("192.0.2.1");
    platf::send_info_t info{nullptr, 0, "x", 1, tx.fd(), target, rx.port, source};
    EXPECT_FALSE(platf::send(info));
    EXPECT_TRUE(records.has(warning.severity, "sendmsg() failed: "));
    // Every send failing at once, as behind a firewall that refuses them: one line a while,
    // not one per datagram.
    for (int i = 0; i < 1000; ++i) {
      EXPECT_FALSE(platf::send(info));
    }
    EXPECT_EQ(records.count("sendmsg() failed: "), 1);
    EXPECT_FALSE(rx.receive(200));
  }
  if (!ipv6_loopback_usable()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  receiver_t rx{"::1"};
  socket_t tx{AF_INET6};
  const auto target = ip::make_address("::1");
  const auto good = ip::make_address("::1");
  platf::send_info_t info{nullptr, 0, "six", 3, tx.fd(), target, rx.port, good};
  ASSERT_TRUE(platf::send(info));
  const auto got = rx.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "::1");
  EXPECT_EQ(got->data, "six");

  const auto foreign = ip::make_address("2001:db8::1");
  platf::send_info_t refused{nullptr, 0, "six", 3, tx.fd(), target, rx.port, foreign};
  EXPECT_FALSE(platf::send(refused));
}

TEST(PlatformSend, BatchSendsNothing) {
  receiver_t rx;
  socket_t tx{AF_INET};
  const auto target = ip::make_address("127.0.0.1");
  const std::string payloads(4 * 100, 'b');
  const std::span<const char> buffer{payloads.data(), payloads.size()};
  platf::batched_send_info_t info{nullptr, 0,       {&buffer, 1}, 100,     0,
                                  4,       tx.fd(), target,       rx.port, target};
  EXPECT_FALSE(platf::send_batch(info));
  EXPECT_FALSE(rx.receive(200));
}

int get_int(int fd, int level, int option) {
  int value = -12345;
  socklen_t len = sizeof(value);
  getsockopt(fd, level, option, &value, &len);
  return value;
}

// A send buffer that stays full (a peer or path that takes nothing) costs a bounded wait per
// datagram and then the datagram, counted and reported once in a while; room that comes in
// time lets the datagram go.
TEST(PlatformSend, FullSendBufferWaitsBoundedThenDrops) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  const int sender = pair[0];
  const int reader = pair[1];
  char payload[512] = {};
  while (::send(sender, payload, sizeof payload, MSG_DONTWAIT) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

  iovec iov{payload, sizeof payload};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  test::log_capture_t log;
  const auto dropped_before = platf::dropped_datagram_count();
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platf::send_message(sender, msg, std::chrono::milliseconds{50}));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds{50});
    EXPECT_LT(waited, std::chrono::seconds{30});
  }
  EXPECT_EQ(platf::dropped_datagram_count() - dropped_before, 5u);
  EXPECT_LE(log.count("datagram(s) whose send buffer stayed full for 50 ms"), 1);

  // Room made while it waits: the datagram goes.
  std::thread drain{[&] {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    char sink[512];
    while (::recv(reader, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }};
  EXPECT_TRUE(platf::send_message(sender, msg, std::chrono::seconds{30}));
  drain.join();
  ::close(sender);
  ::close(reader);
}

TEST(PlatformQos, MarksTheSocketAndTheWire) {
  ASSERT_EQ(platf::qos_ref_count.load(), 0);
  receiver_t rx;
  socket_t tx{AF_INET};
  const auto peer = ip::make_address("127.0.0.1");
  {
    auto mark =
        platf::enable_socket_qos(tx.fd(), peer, rx.port, platf::qos_data_type_e::audio, true);
    ASSERT_TRUE(mark);
    EXPECT_EQ(platf::qos_ref_count.load(), 1);
    EXPECT_EQ(get_int(tx.fd(), SOL_SOCKET, SO_PRIORITY), 6);
    EXPECT_EQ(get_int(tx.fd(), IPPROTO_IP, IP_TOS), 192);
    // The receiver sees the CS6 code point on the datagram itself.
    platf::send_info_t info{nullptr, 0, "a", 1, tx.fd(), peer, rx.port, peer};
    ASSERT_TRUE(platf::send(info));
    const auto got = rx.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tos, 192);
  }
  EXPECT_EQ(platf::qos_ref_count.load(), 0);
  EXPECT_EQ(get_int(tx.fd(), SOL_SOCKET, SO_PRIORITY), 0);
  EXPECT_EQ(get_int(tx.fd(), IPPROTO_IP, IP_TOS), 0);

  // Without DSCP tagging only the priority changes.
  {
    auto mark =
        platf::enable_socket_qos(tx.fd(), peer, rx.port, platf::qos_data_type_e::video, false);
    EXPECT_EQ(get_int(tx.fd(), SOL_SOCKET, SO_PRIORITY), 5);
    EXPECT_EQ(get_int(tx.fd(), IPPROTO_IP, IP_TOS), 0);
  }

  // An IPv4 peer of a dual-stack socket is marked through IP_TOS, which is what its IPv4
  // datagrams carry.
  socket_t dual{AF_INET6};
  {
    auto mark = platf::enable_socket_qos(dual.fd(), ip::make_address("::ffff:127.0.0.1"), 1,
                                         platf::qos_data_type_e::video, true);
    EXPECT_EQ(get_int(dual.fd(), IPPROTO_IP, IP_TOS), 160);
  }
  EXPECT_EQ(get_int(dual.fd(), IPPROTO_IP, IP_TOS), 0);
}

TEST(PlatformQos, OnlyTheLastLiveMarkRestores) {
  socket_t first{AF_INET};
  socket_t second{AF_INET6};
  auto audio = platf::enable_socket_qos(first.fd(), ip::make_address("192.0.2.1"), 1,
                                        platf::qos_data_type_e::audio, true);
  auto video = platf::enable_socket_qos(second.fd(), ip::make_address("2001:db8::1"), 1,
                                        platf::qos_data_type_e::video, true);
  EXPECT_EQ(platf::qos_ref_count.load(), 2);
  EXPECT_EQ(get_int(second.fd(), SOL_SOCKET, SO_PRIORITY), 5);
  EXPECT_EQ(get_int(second.fd(), IPPROTO_IPV6, IPV6_TCLASS), 160);

  // Another stream still runs: nothing changes.
  audio.reset();
  EXPECT_EQ(platf::qos_ref_count.load(), 1);
  EXPECT_EQ(get_int(first.fd(), SOL_SOCKET, SO_PRIORITY), 6);
  EXPECT_EQ(get_int(first.fd(), IPPROTO_IP, IP_TOS), 192);

  // The last one restores its own socket.
  video.reset();
  EXPECT_EQ(platf::qos_ref_count.load(), 0);
  EXPECT_EQ(get_int(second.fd(), SOL_SOCKET, SO_PRIORITY), 0);
  EXPECT_EQ(get_int(second.fd(), IPPROTO_IPV6, IPV6_TCLASS), 0);
}

TEST(PlatformQos, RefusedOptionsAreLoggedAndLeftOut) {
  records_t records;
  // Not a socket: every option fails, the mark still comes back and restores nothing.
  const int fd = ::open("/dev/null", O_RDONLY);
  {
    auto mark = platf::enable_socket_qos(fd, ip::make_address("127.0.0.1"), 1,
                                         platf::qos_data_type_e::audio, true);
    EXPECT_TRUE(mark);
  }
  ::close(fd);
  EXPECT_TRUE(records.has(error.severity, "Failed to set SO_PRIORITY: "));
  EXPECT_TRUE(records.has(error.severity, "Failed to set TOS/TCLASS: "));
  EXPECT_FALSE(records.has(warning.severity, "Failed to reset option: "));
}

TEST(PlatformAddresses, SocketAddressConversions) {
  const auto v4 = platf::to_sockaddr(ip::make_address_v4("192.168.1.20"), 47998);
  EXPECT_EQ(v4.sin_family, AF_INET);
  EXPECT_EQ(ntohs(v4.sin_port), 47998);
  EXPECT_EQ(platf::from_sockaddr_ex(reinterpret_cast<const sockaddr*>(&v4)),
            (std::pair<std::uint16_t, std::string>{47998, "192.168.1.20"}));

  auto scoped = ip::make_address_v6("fe80::1");
  scoped.scope_id(3);
  const auto v6 = platf::to_sockaddr(scoped, 48000);
  EXPECT_EQ(v6.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(v6.sin6_port), 48000);
  EXPECT_EQ(v6.sin6_scope_id, 3u);
  EXPECT_EQ(v6.sin6_flowinfo, 0u);
  // The text carries no zone.
  EXPECT_EQ(platf::from_sockaddr(reinterpret_cast<const sockaddr*>(&v6)), "fe80::1");

  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  EXPECT_EQ(platf::from_sockaddr(reinterpret_cast<const sockaddr*>(&unix_address)), "");
  EXPECT_EQ(platf::from_sockaddr_ex(reinterpret_cast<const sockaddr*>(&unix_address)),
            (std::pair<std::uint16_t, std::string>{0, ""}));
}

std::string sys_mac(const std::string& interface) {
  std::ifstream in{"/sys/class/net/" + interface + "/address"};
  std::string mac;
  std::getline(in, mac);
  return mac;
}

TEST(PlatformAddresses, MacAddressOfTheInterfaceHoldingAnAddress) {
  auto list = platf::get_ifaddrs();
  ASSERT_TRUE(list);
  int checked = 0;
  for (auto* e = list.get(); e; e = e->ifa_next) {
    if (!e->ifa_addr || (e->ifa_addr->sa_family != AF_INET && e->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    const auto expected = sys_mac(e->ifa_name);
    if (expected.size() != 17) {
      continue;
    }
    const auto address = platf::from_sockaddr(e->ifa_addr);
    // A link-local address is listed without its zone, so it may belong to several
    // interfaces; the first holder answers.
    if (address.starts_with("fe80:")) {
      continue;
    }
    EXPECT_EQ(platf::get_mac_address(address), expected) << e->ifa_name << " " << address;
    ++checked;
  }
  EXPECT_GT(checked, 0);

  records_t records;
  EXPECT_EQ(platf::get_mac_address("203.0.113.9"), "00:00:00:00:00:00");
  EXPECT_TRUE(records.has(warning.severity, "Unable to find MAC address for 203.0.113.9"));
}

} // namespace
