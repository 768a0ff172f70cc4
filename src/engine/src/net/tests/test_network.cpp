// Address classes, bind addresses, the port map, instance names, the tailnet address, and the
// control channel's host against Debian's implementation of the transport.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "child_process.h"
#include "config/config.h"
#include "enet/enet.h"
#include "reference_enet.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "net/network.h"

namespace {

namespace ip = boost::asio::ip;

// Restores the configuration fields the tests change.
class NetworkConfig : public ::testing::Test {
protected:
  void TearDown() override {
    config::brindlow.bind_address = saved_bind_;
    config::brindlow.port = saved_port_;
    config::stream.lan_encryption_mode = saved_lan_;
    config::stream.wan_encryption_mode = saved_wan_;
  }

  std::string saved_bind_ = config::brindlow.bind_address;
  std::uint16_t saved_port_ = config::brindlow.port;
  int saved_lan_ = config::stream.lan_encryption_mode;
  int saved_wan_ = config::stream.wan_encryption_mode;
};

TEST(NetworkClasses, ClassifiesAddresses) {
  const std::vector<std::pair<const char*, net::net_e>> cases{
      {"127.0.0.1", net::pc},
      {"::1", net::pc},
      {"::ffff:127.0.0.1", net::pc},
      {"192.168.1.20", net::lan},
      {"::ffff:192.168.1.20", net::lan},
      {"100.64.1.1", net::lan},
      {"172.31.255.254", net::lan},
      {"172.16.0.1", net::lan},
      {"10.1.2.3", net::lan},
      {"169.254.10.10", net::lan},
      {"fd12::1", net::lan},
      {"fe80::1", net::lan},
      {"fe80::1%1", net::lan},
      // Network and broadcast addresses are not hosts of their network.
      {"127.0.0.0", net::wan},
      {"127.255.255.255", net::wan},
      {"10.0.0.0", net::wan},
      {"10.255.255.255", net::wan},
      {"100.64.0.0", net::wan},
      {"169.254.255.255", net::wan},
      {"172.32.0.1", net::wan},
      {"8.8.8.8", net::wan},
      // Link-local counts only in its first /64.
      {"fe80:0:0:1::1", net::wan},
      {"2001:db8::1", net::wan},
      {"::", net::wan},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(net::from_address(text), expected) << text;
  }
  EXPECT_THROW(net::from_address("not an address"), boost::system::system_error);
  EXPECT_THROW(net::from_address(""), boost::system::system_error);
  EXPECT_THROW(net::from_address("192.168.1.300"), boost::system::system_error);
}

TEST(NetworkClasses, EnumTexts) {
  EXPECT_EQ(net::from_enum_string("wan"), net::wan);
  EXPECT_EQ(net::from_enum_string("lan"), net::lan);
  EXPECT_EQ(net::from_enum_string("pc"), net::pc);
  EXPECT_EQ(net::from_enum_string("LAN"), net::pc);
  EXPECT_EQ(net::from_enum_string(""), net::pc);
  EXPECT_EQ(net::to_enum_string(net::pc), "pc");
  EXPECT_EQ(net::to_enum_string(net::lan), "lan");
  EXPECT_EQ(net::to_enum_string(net::wan), "wan");
  EXPECT_EQ(net::to_enum_string(static_cast<net::net_e>(7)), "wan");
  EXPECT_EQ(net::af_to_any_address_string(net::ipv4), "0.0.0.0");
  EXPECT_EQ(net::af_to_any_address_string(net::both), "::");
}

TEST(NetworkClasses, NormalizedTexts) {
  const auto mapped = ip::make_address("::ffff:192.168.1.20");
  EXPECT_TRUE(net::normalize_address(mapped).is_v4());
  EXPECT_EQ(net::addr_to_normalized_string(mapped), "192.168.1.20");
  EXPECT_EQ(net::addr_to_url_escaped_string(mapped), "192.168.1.20");
  EXPECT_EQ(net::addr_to_url_escaped_string(ip::make_address("2001:db8::1")), "[2001:db8::1]");
  EXPECT_EQ(net::normalize_address(ip::make_address("2001:db8::1")),
            ip::make_address("2001:db8::1"));

  // A zone stays on as a suffix.
  const unsigned lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  auto v6 = ip::make_address_v6("fe80::1");
  v6.scope_id(lo);
  EXPECT_EQ(net::addr_to_normalized_string(ip::address{v6}), "fe80::1%lo");
  EXPECT_EQ(net::addr_to_url_escaped_string(ip::address{v6}), "[fe80::1%lo]");
}

TEST_F(NetworkConfig, EncryptionModeFollowsTheClass) {
  config::stream.lan_encryption_mode = 0;
  config::stream.wan_encryption_mode = 2;
  EXPECT_EQ(net::encryption_mode_for_address(ip::make_address("127.0.0.1")), 0);
  EXPECT_EQ(net::encryption_mode_for_address(ip::make_address("::ffff:10.0.0.5")), 0);
  EXPECT_EQ(net::encryption_mode_for_address(ip::make_address("203.0.113.5")), 2);
}

TEST_F(NetworkConfig, BindAddressesAndFamilies) {
  struct case_t {
    const char* bind;
    net::af_e effective_for_both;
    const char* bind_for_ipv4;
    const char* bind_for_both;
    const char* url_host;
  };
  const case_t cases[] = {
      {"", net::both, "0.0.0.0", "::", "localhost"},
      {"192.168.1.5", net::ipv4, "192.168.1.5", "192.168.1.5", "192.168.1.5"},
      {"::1", net::both, "::1", "::1", "[::1]"},
      {"fe80::1", net::both, "fe80::1", "fe80::1", "[fe80::1]"},
      {"::ffff:10.0.0.1", net::both, "::ffff:10.0.0.1", "::ffff:10.0.0.1", "10.0.0.1"},
      {"myhost.lan", net::both, "myhost.lan", "myhost.lan", "myhost.lan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    config::brindlow.bind_address = c.bind;
    EXPECT_EQ(net::get_effective_address_family(net::ipv4), net::ipv4);
    EXPECT_EQ(net::get_effective_address_family(net::both), c.effective_for_both);
    EXPECT_EQ(net::get_bind_address(net::ipv4), c.bind_for_ipv4);
    EXPECT_EQ(net::get_bind_address(net::both), c.bind_for_both);
    EXPECT_EQ(net::get_bind_address_url_host(), c.url_host);
  }
}

TEST_F(NetworkConfig, EveryServicePortDerivesFromTheBase) {
  config::brindlow.port = 47989;
  const std::vector<std::pair<int, std::uint16_t>> map{{-5, 47984}, {0, 47989}, {1, 47990},
                                                       {2, 47991},  {9, 47998}, {10, 47999},
                                                       {11, 48000}, {21, 48010}};
  for (const auto& [offset, port] : map) {
    EXPECT_EQ(net::map_port(offset), port) << offset;
  }
  test::log_capture_t log;
  config::brindlow.port = 1024;
  EXPECT_EQ(net::map_port(-5), 1019);
  config::brindlow.port = 65514;
  EXPECT_EQ(net::map_port(21), 65535);
  log.stop();
  EXPECT_EQ(log.messages(warning.severity), std::vector<std::string>{"Port out of range: 1019"});
}

TEST(NetworkNames, MdnsInstanceName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My Mac mini", "My-Mac-mini"},
      {"host.local", "host"},
      {".local", "Kestrove"},
      {"\xC3\xA9tude", "Kestrove"},
      {"", "Kestrove"},
      {"studio-2", "studio-2"},
      {"caf\xC3\xA9 bar", "caf"},
      {std::string(70, 'a'), std::string(63, 'a')},
      // The cut to 63 bytes comes first: a bad byte beyond it does not matter.
      {std::string(63, 'b') + "!", std::string(63, 'b')},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(net::mdns_instance_name(in), out) << in;
  }
}

// The expected tailnet address, read independently from the interface list: the first IPv4
// address inside 100.64.0.0/10 (network and broadcast excluded).
std::string tailnet_from_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {};
  }
  std::string found;
  for (auto* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const auto a = ntohl(reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr);
    if ((a & 0xFFC00000u) == 0x64400000u && a != 0x64400000u && a != 0x647FFFFFu) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text,
                sizeof(text));
      found = text;
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

TEST(NetworkNames, TailnetAddress) {
  const auto expected = tailnet_from_interfaces();
  EXPECT_EQ(net::tailnet_address(), expected);
}

// A port of the range free_base_port hands out: nobody else's, in either family.
std::uint16_t free_port() {
  return static_cast<std::uint16_t>(test::free_base_port());
}

// Pumps our host and the reference peer until the peer sees an event of the wanted kind.
bool pump_until(ENetHost* ours, enet_reference::host_t& peer, enet_reference::event_kind_e wanted,
                std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ours) {
      ENetEvent event;
      while (enet_host_service(ours, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          enet_packet_destroy(event.packet);
        }
      }
    }
    enet_reference::event_t event;
    if (peer.service(event, 10) > 0 && event.kind == wanted) {
      return true;
    }
  }
  return false;
}

TEST_F(NetworkConfig, ControlHostIsDualStackAndDropsItsPeersWhenFreed) {
  std::string why;
  if (!enet_reference::available(&why)) {
    GTEST_SKIP() << why;
  }
  config::brindlow.bind_address.clear();
  const auto port = free_port();
  ENetAddress address{};
  auto host = net::host_create(net::both, address, port);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->address.address.ss_family, AF_INET6);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&host->address.address)->sin6_port), port);
  EXPECT_EQ(host->peer_count, 128u);

  // An IPv4 peer of another implementation reaches the dual-stack host.
  auto peer = enet_reference::host_t::create(false, 1, 0);
  ASSERT_TRUE(peer);
  ASSERT_GE(peer->connect(port, 1, 0), 0);
  ASSERT_TRUE(pump_until(host.get(), *peer, enet_reference::event_kind_e::connect,
                         std::chrono::seconds{20}));

  // Freeing the host tells the peer at once.
  host.reset();
  EXPECT_TRUE(pump_until(nullptr, *peer, enet_reference::event_kind_e::disconnect,
                         std::chrono::seconds{20}));
}

TEST_F(NetworkConfig, ControlHostFollowsTheBindAddress) {
  // An IPv4 bind address makes an IPv4 host even when both families were asked for.
  config::brindlow.bind_address = "127.0.0.1";
  ENetAddress address{};
  auto host = net::host_create(net::both, address, free_port());
  ASSERT_TRUE(host);
  ASSERT_EQ(host->address.address.ss_family, AF_INET);
  EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&host->address.address)->sin_addr.s_addr),
            INADDR_LOOPBACK);

  // An address no interface holds cannot be bound: an empty handle, no crash.
  config::brindlow.bind_address = "192.0.2.77";
  EXPECT_FALSE(net::host_create(net::both, address, free_port()));
  config::brindlow.bind_address = "no-such-host.invalid";
  EXPECT_FALSE(net::host_create(net::ipv4, address, free_port()));
}

} // namespace
