// Client addresses behind a local forwarder, the proxy words and media paths, as tables.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "net/webrtc_transport_peer.h"

namespace {

using namespace webrtc_transport;
namespace ip = boost::asio::ip;

TEST(webrtc_transport_peer, proxy_words) {
  EXPECT_EQ(proxy_from_string("none"), proxy_e::none);
  EXPECT_EQ(proxy_from_string("funnel"), proxy_e::funnel);
  EXPECT_EQ(proxy_from_string("link"), proxy_e::link);
  for (const char* text : {"auto", "", "Link", " none", "funnel "}) {
    EXPECT_FALSE(proxy_from_string(text)) << text;
  }
}

TEST(webrtc_transport_peer, client_address_with_a_trusted_forwarder) {
  struct case_t {
    const char* peer;
    const char* forwarded_for;
    bool trusted;
    const char* want;
  };
  const case_t cases[] = {
      // The header of a request that did not come through the forwarder is the client's own.
      {"203.0.113.7", "10.0.0.5", true, "203.0.113.7"},
      {"127.0.0.1", "10.0.0.5, 203.0.113.7", false, "127.0.0.1"},
      // Only the entry the forwarder appended counts.
      {"127.0.0.1", "10.0.0.5, 203.0.113.7", true, "203.0.113.7"},
      {"127.0.0.1", " 203.0.113.7 ", true, "203.0.113.7"},
      {"127.0.0.1", "203.0.113.7, bogus", true, ""},
      {"127.0.0.1", "203.0.113.7,", true, ""},
      {"127.0.0.1", "", true, ""},
      {"127.0.0.1", "0.0.0.0", true, ""},
      {"127.0.0.1", "::", true, ""},
      {"127.0.0.1", "::ffff:198.51.100.4", true, "198.51.100.4"},
      {"127.0.0.1", "2001:db8::9", true, "2001:db8::9"},
      {"127.8.9.10", "198.51.100.4", true, "198.51.100.4"},
      {"::1", "198.51.100.4", true, "198.51.100.4"},
      {"::ffff:127.0.0.1", "198.51.100.4", true, "198.51.100.4"},
      {"::ffff:192.168.1.5", "198.51.100.4", true, "192.168.1.5"},
      {"::ffff:192.168.1.5", "", false, "192.168.1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_address(ip::make_address(c.peer), c.forwarded_for, c.trusted), c.want)
        << c.peer << " / " << c.forwarded_for << " / " << c.trusted;
  }
}

TEST(webrtc_transport_peer, client_address_by_proxy_kind) {
  struct case_t {
    const char* peer;
    const char* forwarded_for;
    const char* client_ip;
    proxy_e proxy;
    const char* want;
  };
  const case_t cases[] = {
      {"127.0.0.1", "203.0.113.7", "198.51.100.4", proxy_e::none, "127.0.0.1"},
      {"::ffff:10.1.2.3", "203.0.113.7", "198.51.100.4", proxy_e::none, "10.1.2.3"},
      {"127.0.0.1", "10.0.0.5,203.0.113.7", "198.51.100.4", proxy_e::funnel, "203.0.113.7"},
      {"127.0.0.1", "10.0.0.5, nonsense", "", proxy_e::funnel, ""},
      // The link client names its client in its own header; the forwarded list is ignored.
      {"127.0.0.1", "203.0.113.7", "198.51.100.4", proxy_e::link, "198.51.100.4"},
      {"127.0.0.1", "", " 2001:db8::4 ", proxy_e::link, "2001:db8::4"},
      {"127.0.0.1", "", "::ffff:198.51.100.4", proxy_e::link, "198.51.100.4"},
      {"127.0.0.1", "", "198.51.100.4, 203.0.113.7", proxy_e::link, ""},
      {"127.0.0.1", "", "198.51.100.4,", proxy_e::link, ""},
      {"127.0.0.1", "203.0.113.7", "", proxy_e::link, ""},
      {"127.0.0.1", "", "0.0.0.0", proxy_e::link, ""},
      {"127.0.0.1", "", "link-peer", proxy_e::link, ""},
      {"203.0.113.9", "", "198.51.100.4", proxy_e::link, "203.0.113.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_address(ip::make_address(c.peer), c.forwarded_for, c.client_ip, c.proxy),
              c.want)
        << c.peer << " / " << c.forwarded_for << " / " << c.client_ip << " / "
        << static_cast<int>(c.proxy);
  }
}

TEST(webrtc_transport_peer, media_paths) {
  struct case_t {
    bool local_relayed;
    bool remote_relayed;
    const char* remote;
    media_path_e want;
  };
  const case_t cases[] = {
      {false, false, "fe80::1", media_path_e::lan},
      {false, false, "febf::1", media_path_e::lan}, // fe80::/10, beyond the /64 LAN range
      {false, false, "fec0::1", media_path_e::internet},
      {false, false, "192.168.1.20", media_path_e::lan},
      {false, false, "::ffff:192.168.1.20", media_path_e::lan},
      {false, false, "127.0.0.1", media_path_e::lan},
      {false, false, "100.64.3.4", media_path_e::lan},
      {false, false, "198.51.100.9", media_path_e::internet},
      {false, false, "2001:db8::1", media_path_e::internet},
      {false, false, "viewer.example", media_path_e::internet},
      {false, false, "", media_path_e::internet},
      {true, false, "192.168.1.20", media_path_e::relay},
      {false, true, "fe80::1", media_path_e::relay},
      {true, true, "not an address", media_path_e::relay},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_path(c.local_relayed, c.remote_relayed, c.remote), c.want)
        << c.remote << " " << c.local_relayed << c.remote_relayed;
  }
}

TEST(webrtc_transport_peer, path_names) {
  EXPECT_EQ(to_string(media_path_e::lan), "lan");
  EXPECT_EQ(to_string(media_path_e::internet), "internet");
  EXPECT_EQ(to_string(media_path_e::relay), "relay");
  EXPECT_EQ(to_string(media_path_e::tcp), "tcp");
}

} // namespace
