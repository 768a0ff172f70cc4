#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gs_video/net.h"
#include "receive_wait.h"

using namespace gs_video::net;
using namespace std::chrono_literals;
using gs_video_test::eventually;

namespace {

Address loopback(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return *Address::from(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// A plain UDP socket on a loopback address and a port the kernel picks.
struct peer_t {
  int fd = -1;
  std::uint16_t port = 0;

  explicit peer_t(const char* ip) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto a = loopback(ip, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
  }
  ~peer_t() { ::close(fd); }

  void send_to(std::uint16_t to, const std::string& text) const {
    const auto a = loopback("127.0.0.1", to);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&a.storage),
             a.length);
  }
  std::vector<std::uint8_t> receive(int timeout_ms = 2000) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) {
      return {};
    }
    std::vector<std::uint8_t> out(64);
    const auto n = ::recv(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
};

std::uint16_t local_port(const UdpSocket& socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

std::vector<int> g_sizes_tried;
int g_refuse_above = 0;

int refusing_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  if (level == SOL_SOCKET && name == SO_RCVBUF) {
    const int size = *static_cast<const int*>(value);
    g_sizes_tried.push_back(size);
    if (size > g_refuse_above) {
      errno = ENOBUFS;
      return -1;
    }
  }
  return ::setsockopt(fd, level, name, value, length);
}

} // namespace

TEST(GsVideoNet, PingDatagrams) {
  std::array<std::uint8_t, 16> payload{};
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(0x41 + i);
  }
  Ping with{payload};
  for (std::uint8_t expected = 1; expected <= 3; ++expected) {
    const auto d = with.next();
    ASSERT_EQ(d.size(), 20u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), d.begin()));
    EXPECT_EQ(d[16], 0);
    EXPECT_EQ(d[17], 0);
    EXPECT_EQ(d[18], 0);
    EXPECT_EQ(d[19], expected);
  }

  auto zero_first = payload;
  zero_first[0] = 0;
  for (const auto& p : {std::optional<std::array<std::uint8_t, 16>>{},
                        std::optional<std::array<std::uint8_t, 16>>{zero_first}}) {
    Ping plain{p};
    const auto d = plain.next();
    EXPECT_EQ(std::string(d.begin(), d.end()), "PING");
    EXPECT_EQ(plain.next().size(), 4u);
  }
}

TEST(GsVideoNet, PingLoopSendsAtOnceAndEveryHalfSecondUntilStopped) {
  peer_t host{"127.0.0.1"};
  const auto target = loopback("127.0.0.1", host.port);
  auto bound = bind_udp_socket(target, {});
  ASSERT_TRUE(bound.socket) << bound.error;
  std::array<std::uint8_t, 16> payload{};
  payload.fill(7);
  std::atomic<bool> stop{false};
  std::thread pinger{[&] { ping_loop(*bound.socket, target, payload, stop); }};
  const auto first = host.receive(300);
  const auto second = host.receive(1500);
  stop.store(true);
  pinger.join();
  ASSERT_EQ(first.size(), 20u);
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(first[19], 1);
  EXPECT_EQ(second[19], 2);

  // A set flag returns at once without a ping.
  ping_loop(*bound.socket, target, std::nullopt, stop);
  EXPECT_TRUE(host.receive(100).empty());
}

TEST(GsVideoNet, ReceivesOnlyFromTheHostAndTimesOut) {
  peer_t host{"127.0.0.1"};
  peer_t stranger{"127.0.0.2"};
  const auto host_address = loopback("127.0.0.1", host.port);
  BindOptions options;
  options.receive_buffer_bytes = (1392 + 16) * 2048;
  options.service_class = ServiceClass::Video;
  auto bound = bind_udp_socket(host_address, options);
  ASSERT_TRUE(bound.socket) << bound.error;
  const auto port = local_port(*bound.socket);

  stranger.send_to(port, "forged");
  host.send_to(port, "video");
  std::array<std::uint8_t, 64> buffer{};
  const int n = recv_udp(*bound.socket, buffer, host_address);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "video");

  // Nothing more: the call gives up with 0 on the socket's own receive time-out, which is the
  // receive wait.
  timeval timeout{};
  socklen_t timeout_length = sizeof timeout;
  ASSERT_EQ(::getsockopt(bound.socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &timeout_length), 0);
  EXPECT_EQ(std::chrono::seconds{timeout.tv_sec} + std::chrono::microseconds{timeout.tv_usec},
            std::chrono::microseconds{kReceiveWait});
  auto call = std::async(std::launch::async, [&] { return recv_udp(*bound.socket, buffer, host_address); });
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "never timed out";
  EXPECT_EQ(call.get(), 0);
}

// A stranger keeps sending while the host is silent. Each of its datagrams is dropped and the
// receive call waits on only for what is left of its 100 ms: it times out when the clock it
// reads reaches the deadline set on entry, and takes the host's datagram in between.
TEST(GsVideoNet, AStrangerCannotHoldTheReceiveWaitPastItsDeadline) {
  peer_t host{"127.0.0.1"};
  const auto host_address = loopback("127.0.0.1", host.port);
  auto bound = bind_udp_socket(host_address, {});
  ASSERT_TRUE(bound.socket) << bound.error;
  const auto port = local_port(*bound.socket);
  gs_video_test::wait_clock_t clock;
  const WaitClock now = [&] { return clock.now(); };
  std::array<std::uint8_t, 64> buffer{};
  const auto receive = [&] {
    return std::async(std::launch::async,
                      [&] { return recv_udp(*bound.socket, buffer, host_address, now); });
  };
  const auto read_again = [&] {
    const int seen = clock.readings.load();
    return eventually([&] { return clock.readings.load() >= seen + 2; });
  };

  std::future<int> call;
  // Whatever fails, the clock ends a call that is still waiting, once the stranger has gone.
  struct release_t {
    gs_video_test::wait_clock_t& clock;
    ~release_t() { clock.elapsed_ms = 1'000'000; }
  } release{clock};
  gs_video_test::stranger_t stranger{port};

  call = receive();
  // The entry reading, then one after each dropped datagram.
  ASSERT_TRUE(eventually([&] { return clock.readings.load() >= 2; }));
  clock.elapsed_ms = 99;
  ASSERT_TRUE(read_again());
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "returned before its deadline";
  clock.elapsed_ms = 100;
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "held past its deadline";
  EXPECT_EQ(call.get(), 0);

  clock.elapsed_ms = 0;
  call = receive();
  ASSERT_TRUE(read_again());
  host.send_to(port, "video");
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(call.get(), 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "video");
  EXPECT_GE(stranger.sent(), 2);
}

TEST(GsVideoNet, RefusedReceiveBufferStepsDown) {
  struct case_t {
    std::uint64_t asked;
    int refuse_above;
    std::vector<int> tried;
    bool warned;
  };
  const std::vector<case_t> cases{
      {100000, 100000, {100000}, false},
      {100000, 70000, {100000, 83616, 67232}, false},
      {50000, 0, {50000, 33616, 32767}, true},
      {40000, 32767, {40000, 32767}, false},
      {20000, 0, {20000}, true},
  };
  const auto remote = loopback("127.0.0.1", 9);
  for (const auto& c : cases) {
    g_sizes_tried.clear();
    g_refuse_above = c.refuse_above;
    std::vector<std::string> lines;
    BindOptions options;
    options.receive_buffer_bytes = c.asked;
    options.logger = [&](gs_video::log::Level, std::string_view, std::string_view l) {
      lines.emplace_back(l);
    };
    options.set_option = refusing_setsockopt;
    auto bound = bind_udp_socket(remote, options);
    ASSERT_TRUE(bound.socket);
    EXPECT_EQ(g_sizes_tried, c.tried) << c.asked;
    ASSERT_EQ(lines.size(), c.warned ? 1u : 0u) << c.asked;
    if (c.warned) {
      EXPECT_EQ(lines[0].rfind("Set rcv buffer size failed: ", 0), 0u) << lines[0];
    }
  }
}

TEST(GsVideoNet, BindsIpv6AndRejectsOtherFamilies) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(9);
  const auto remote = Address::from(reinterpret_cast<const sockaddr*>(&a), sizeof a);
  ASSERT_TRUE(remote);
  auto bound = bind_udp_socket(*remote, {});
  ASSERT_TRUE(bound.socket) << bound.error;

  sockaddr bad{};
  bad.sa_family = AF_UNIX;
  EXPECT_FALSE(Address::from(&bad, sizeof bad));
}
