#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "child_process.h"
#include "gs_session/platform.h"

using namespace gs_session;
using namespace gs_session::platform;

namespace {

IpAddr ip(const char* text) {
  auto parsed = IpAddr::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(IpAddr{});
}

SocketAddr at(const char* text, std::uint16_t port = 0) {
  return SocketAddr{ip(text), port};
}

// A listening TCP socket on one loopback address and a port the kernel picks.
struct listener_t {
  explicit listener_t(const char* address) {
    const auto a = at(address);
    sockaddr_storage storage;
    const auto length = a.to_sockaddr(storage);
    fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
    const int on = 1;
    if (!a.ip.is_v4()) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t size = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    port = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), size)->port;
  }
  ~listener_t() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// A resolver that answers from a list, counting its calls.
struct fixed_resolver_t {
  std::vector<SocketAddr> answers;
  std::string* asked = nullptr;
  IoResult<std::vector<SocketAddr>> operator()(const std::string& host, std::uint16_t port) const {
    if (asked) {
      *asked = host;
    }
    auto out = answers;
    for (auto& a : out) {
      a.port = port;
    }
    return out;
  }
};

} // namespace

TEST(Platform, PrivateNetworkRanges) {
  struct row_t {
    const char* address;
    bool is_private;
  };
  const row_t rows[] = {
      {"10.0.0.1", true},     {"10.255.255.255", true}, {"172.16.0.1", true},
      {"172.31.255.1", true}, {"172.32.0.1", false},    {"172.15.0.1", false},
      {"192.168.1.2", true},  {"192.169.1.2", false},   {"169.254.3.4", true},
      {"169.253.3.4", false}, {"127.0.0.1", false},     {"8.8.8.8", false},
      {"fc00::1", true},      {"fdff::1", true},        {"fe80::1", true},
      {"fec0::1", true},      {"fe7f::1", false},       {"2001:db8::1", false},
      {"::1", false},         {"::ffff:10.0.0.1", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_private_network_address(ip(row.address)), row.is_private) << row.address;
  }
}

TEST(Platform, Nat64SynthesisThroughAnInjectedResolver) {
  std::string asked;
  fixed_resolver_t well_known{{at("64:ff9b::c000:aa"), at("64:ff9b::c000:ab")}, &asked};
  EXPECT_TRUE(is_nat64_synthesized_address(ip("64:ff9b::808:808"), well_known));
  EXPECT_EQ(asked, "ipv4only.arpa");
  EXPECT_FALSE(is_nat64_synthesized_address(ip("2001:db8::1"), well_known));

  // IPv4 is never synthesized, and the resolver is not asked.
  asked.clear();
  EXPECT_FALSE(is_nat64_synthesized_address(ip("8.8.8.8"), well_known));
  EXPECT_TRUE(asked.empty());

  // A /64 prefix: the IPv4 address sits in bytes 9-12 and the suffix after it must match.
  fixed_resolver_t slash64{{at("2001:db8:1:2:c0:0:aa00:0")}};
  EXPECT_TRUE(is_nat64_synthesized_address(ip("2001:db8:1:2:8:808:800:0"), slash64));
  EXPECT_FALSE(is_nat64_synthesized_address(ip("2001:db8:1:2:8:808:800:1"), slash64));
  EXPECT_FALSE(is_nat64_synthesized_address(ip("2001:db8:1:3:8:808:800:0"), slash64));

  // Only the second well-known address embedded: it decides the prefix.
  fixed_resolver_t second{{at("64:ff9b::c000:ab")}};
  EXPECT_TRUE(is_nat64_synthesized_address(ip("64:ff9b::808:808"), second));

  // Found at two positions (/32 and /96) the answer is ambiguous and skipped.
  fixed_resolver_t ambiguous{{at("::c000:aa:0:0:c000:aa")}};
  EXPECT_FALSE(is_nat64_synthesized_address(ip("::808:808:0:0:c000:aa"), ambiguous));

  // No answer, or a failing lookup: not synthesized.
  EXPECT_FALSE(is_nat64_synthesized_address(ip("64:ff9b::808:808"), fixed_resolver_t{}));
  Resolver failing = [](const std::string&, std::uint16_t) -> IoResult<std::vector<SocketAddr>> {
    return IoError{-1, "no network"};
  };
  EXPECT_FALSE(is_nat64_synthesized_address(ip("64:ff9b::808:808"), failing));
}

TEST(Platform, UrlSafeAddressText) {
  EXPECT_EQ(addr_to_url_safe_string(ip("192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(addr_to_url_safe_string(ip("::1")), "[::1]");
  EXPECT_EQ(addr_to_url_safe_string(ip("2001:0db8:0000:0000:0000:0000:0000:0001")),
            "[2001:db8::1]");
}

TEST(Platform, ResolveWithoutATestReturnsTheFirstAddress) {
  // One address and a test port: returned without any connection attempt (nothing listens).
  fixed_resolver_t one{{at("127.0.0.1", 9)}};
  auto r = resolve_host_name("host", 1, one);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, at("127.0.0.1", 0));

  // Test port 0: the first of several.
  fixed_resolver_t two{{at("::1"), at("127.0.0.1")}};
  r = resolve_host_name("host", 0, two);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, at("::1"));

  r = resolve_host_name("host", 47989, fixed_resolver_t{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no addresses");
}

TEST(Platform, ResolveWithATestReturnsTheFirstReachableAddress) {
  // One port listening on ::1 and refused on 127.0.0.1. The kernel picks the ::1 port
  // alone, so another program may hold it on 127.0.0.1: pick again until both halves are ours.
  std::optional<listener_t> v6;
  std::optional<test::refused_port_t> v4;
  for (int attempt = 0; attempt < 50 && !(v4 && v4->held()); ++attempt) {
    v4.reset();
    v6.emplace("::1");
    v4.emplace("127.0.0.1", v6->port);
  }
  ASSERT_TRUE(v4 && v4->held()) << "no port free on both loopback addresses";
  fixed_resolver_t both{{at("127.0.0.1"), at("::1")}};
  auto r = resolve_host_name("dual", v6->port, both);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, at("::1"));

  // Bit 16 forces the test on a single address; nothing reachable names the host.
  fixed_resolver_t one{{at("127.0.0.1")}};
  r = resolve_host_name("lonely.example", 0x10000u | test::refused_port(), one);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No working addresses found for host: lonely.example");
}

// Literals only: a name would be a lookup beyond this machine.
TEST(Platform, SystemResolverAnswersLiterals) {
  auto r = system_resolve("::1", 47984);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front(), at("::1", 47984));

  r = system_resolve("127.0.0.1", 0);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front(), at("127.0.0.1", 0));
}

TEST(Platform, ConnectTcpSocketConnectsOrReportsTheError) {
  listener_t server{"127.0.0.1"};
  auto socket = connect_tcp_socket(at("127.0.0.1"), server.port, 3);
  ASSERT_TRUE(socket) << socket.error().message;
  EXPECT_GE(socket->fd(), 0);

  auto refused = connect_tcp_socket(at("127.0.0.1"), test::refused_port(), 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);
  EXPECT_NE(refused.error().message.find("(os error 111)"), std::string::npos)
      << refused.error().message;
}

TEST(Platform, LocalAddressTowardsAHost) {
  auto v4 = get_local_address_by_udp_connect(at("127.0.0.1"), 47998);
  ASSERT_TRUE(v4) << v4.error().message;
  EXPECT_EQ(v4->ip, ip("127.0.0.1"));
  EXPECT_NE(v4->port, 0);

  auto v6 = get_local_address_by_udp_connect(at("::1"), 47998);
  ASSERT_TRUE(v6) << v6.error().message;
  EXPECT_EQ(v6->ip, ip("::1"));
}
