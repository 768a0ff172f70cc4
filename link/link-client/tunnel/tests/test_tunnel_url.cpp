// The server URL given on the command line becomes the tunnel URL.

#include <gtest/gtest.h>

#include "tunnel/tunnel_url.h"

namespace {

using link_client::tunnel::tunnel_url;
using link_client::tunnel::tunnel_url_t;

struct url_case_t {
  const char* name;
  const char* server;
  const char* href;  // the tunnel URL, or empty when refused
  const char* error; // the message when refused
  std::uint16_t port = 0;
};

TEST(tunnel_url, server_urls_become_tunnel_urls) {
  const url_case_t cases[] = {
      {"https with port and path", "https://link.example:8443/a/b", "wss://link.example:8443/_host",
       "", 8443},
      {"http default port left implicit", "http://link.example/x", "ws://link.example/_host", "",
       80},
      {"https default port", "https://link.example:443/", "wss://link.example/_host", "", 443},
      {"wss kept", "wss://Link.Example", "wss://link.example/_host", "", 443},
      {"ws kept with its port", "ws://127.0.0.1:9000", "ws://127.0.0.1:9000/_host", "", 9000},
      {"query kept", "https://link.example/p?x=1", "wss://link.example/_host?x=1", "", 443},
      {"blanks around", "  https://link.example  ", "wss://link.example/_host", "", 443},
      {"IPv6 literal", "https://[::1]/", "wss://[::1]/_host", "", 443},
      {"ftp", "ftp://link.example", "", "unsupported server URL scheme 'ftp' (use https://)"},
      {"mailto", "mailto:a@b", "", "unsupported server URL scheme 'mailto' (use https://)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = tunnel_url(c.server);
    if (*c.href) {
      ASSERT_EQ(result.index(), 0u) << std::get<1>(result);
      const tunnel_url_t& url = std::get<0>(result);
      EXPECT_EQ(url.href(), c.href);
      EXPECT_EQ(url.port_or_default(), c.port);
    } else {
      ASSERT_EQ(result.index(), 1u);
      EXPECT_EQ(std::get<1>(result), c.error);
    }
  }
}

TEST(tunnel_url, text_that_is_no_url_names_the_text_and_the_reason) {
  const std::pair<const char*, const char*> cases[] = {
      {"link.example", "invalid server URL 'link.example': relative URL without a base"},
      {"https://", "invalid server URL 'https://': empty host"},
      {"https://link.example:70000",
       "invalid server URL 'https://link.example:70000': invalid port number"},
      {" https://[::g]/ ", "invalid server URL ' https://[::g]/ ': invalid IPv6 address"},
  };
  for (const auto& [server, message] : cases) {
    SCOPED_TRACE(server);
    const auto result = tunnel_url(server);
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), message);
  }
}

TEST(tunnel_url, authority_is_the_host_and_the_named_port) {
  const auto with_port = std::get<0>(tunnel_url("https://[::1]:8443/"));
  EXPECT_EQ(with_port.authority(), "[::1]:8443");
  EXPECT_EQ(with_port.host, "[::1]");
  const auto without = std::get<0>(tunnel_url("https://link.example/"));
  EXPECT_EQ(without.authority(), "link.example");
  EXPECT_EQ(without.target(), "/_host");
}

} // namespace
