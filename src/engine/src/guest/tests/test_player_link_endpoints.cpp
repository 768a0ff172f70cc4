// The host's endpoint list from what the network shows, its JSON, and the presence line
// against jq's canonical form and the openssl tool's DER encoding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "core/tests/test_crypto_tools.h"
#include "guest/player_link.h"
#include "guest/player_link_endpoints.h"

namespace {

using player_link::build_endpoints;
using player_link::endpoint_t;
using player_link::network_view_t;

constexpr std::uint16_t https_port = 47984;
constexpr std::uint16_t http_port = 47989;

endpoint_t ep(const char* kind, const char* address) {
  return {kind, address, https_port, http_port};
}

network_view_t lan_view(const char* address) {
  network_view_t view;
  view.ipv4_route_address = address;
  return view;
}
network_view_t ipv6_view(const char* address) {
  network_view_t view;
  view.ipv6_route_address = address;
  return view;
}
network_view_t tailnet_view(const char* address) {
  network_view_t view;
  view.tailnet_address = address;
  return view;
}
network_view_t upnp_view(bool mapped, const char* address) {
  network_view_t view;
  view.upnp_mapped = mapped;
  view.upnp_external_address = address;
  return view;
}

TEST(PlayerLinkEndpoints, EachProbeGivesItsEndpointOnlyForAUsableAddress) {
  struct case_t {
    const char* name;
    network_view_t view;
    std::vector<endpoint_t> endpoints;
  };
  const case_t cases[] = {
      {"lan", lan_view("192.168.1.20"), {ep("lan", "192.168.1.20")}},
      {"lan: shared space", lan_view("100.101.1.2"), {}},
      {"lan: loopback", lan_view("127.0.0.1"), {}},
      {"lan: loopback net", lan_view("127.8.0.1"), {}},
      {"lan: unspecified", lan_view("0.0.0.0"), {}},
      {"lan: empty", lan_view(""), {}},
      {"lan: not an address", lan_view("192.168.1"), {}},
      {"lan: IPv6 text", lan_view("2001:db8::5"), {}},
      {"tailscale", tailnet_view("100.64.0.1"), {ep("tailscale", "100.64.0.1")}},
      {"tailscale: top of range",
       tailnet_view("100.127.255.254"),
       {ep("tailscale", "100.127.255.254")}},
      {"tailscale: outside", tailnet_view("100.128.0.1"), {}},
      {"tailscale: private", tailnet_view("192.168.1.20"), {}},
      {"upnp", upnp_view(true, "203.0.113.5"), {ep("public", "203.0.113.5")}},
      {"upnp: not mapped", upnp_view(false, "203.0.113.5"), {}},
      {"upnp: 10/8", upnp_view(true, "10.1.2.3"), {}},
      {"upnp: 172.16/12", upnp_view(true, "172.31.0.1"), {}},
      {"upnp: just past 172.16/12", upnp_view(true, "172.32.0.1"), {ep("public", "172.32.0.1")}},
      {"upnp: 192.168/16", upnp_view(true, "192.168.0.1"), {}},
      {"upnp: shared space", upnp_view(true, "100.70.0.1"), {}},
      {"upnp: loopback", upnp_view(true, "127.0.0.1"), {}},
      {"upnp: link-local", upnp_view(true, "169.254.3.3"), {}},
      {"upnp: 0/8", upnp_view(true, "0.1.2.3"), {}},
      {"upnp: unparsable", upnp_view(true, "gateway"), {}},
      {"upnp: IPv6", upnp_view(true, "2001:db8::7"), {}},
      {"ipv6", ipv6_view("2001:db8::5"), {ep("public", "2001:db8::5")}},
      {"ipv6: top of 2000::/3", ipv6_view("3fff::1"), {ep("public", "3fff::1")}},
      {"ipv6: past 2000::/3", ipv6_view("4000::1"), {}},
      {"ipv6: link-local", ipv6_view("fe80::1"), {}},
      {"ipv6: unique local", ipv6_view("fd00::1"), {}},
      {"ipv6: loopback", ipv6_view("::1"), {}},
      {"ipv6: mapped IPv4", ipv6_view("::ffff:203.0.113.5"), {}},
      {"ipv6: IPv4 text", ipv6_view("203.0.113.5"), {}},
      {"ipv6: written in the standard form",
       ipv6_view("2001:0DB8:0000:0000:0000:0000:0000:0005"),
       {ep("public", "2001:db8::5")}},
      {"nothing", {}, {}},
      {"all four, in order",
       {"192.168.1.20", "2001:db8::5", "100.64.0.1", true, "203.0.113.5"},
       {ep("lan", "192.168.1.20"), ep("tailscale", "100.64.0.1"), ep("public", "203.0.113.5"),
        ep("public", "2001:db8::5")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_endpoints(c.view, https_port, http_port), c.endpoints);
  }
}

TEST(PlayerLinkEndpoints, EndpointsJsonListsEveryEndpointWithBothPorts) {
  const auto endpoints = build_endpoints(
      {"192.168.1.20", "2001:db8::5", "100.64.0.1", true, "203.0.113.5"}, 47984, 47989);
  const auto json = player_link::endpoints_json(endpoints);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 4u);
  for (std::size_t i = 0; i < json.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json[i].size(), 4u);
    EXPECT_EQ(json[i]["kind"], endpoints[i].kind);
    EXPECT_EQ(json[i]["address"], endpoints[i].address);
    ASSERT_TRUE(json[i]["https_port"].is_number_unsigned());
    ASSERT_TRUE(json[i]["http_port"].is_number_unsigned());
    EXPECT_EQ(json[i]["https_port"], 47984);
    EXPECT_EQ(json[i]["http_port"], 47989);
  }
  EXPECT_EQ(player_link::endpoints_json({}), nlohmann::json::array());
}

// jq's sorted compact form of the same text.
std::string jq_canonical(test::scratch_dir_t& dir, const std::string& line) {
  const auto file = dir / "line.json";
  test::write_bytes(file, line);
  auto out = test::run("jq -S -c . " + file);
  EXPECT_EQ(out.status, 0);
  if (!out.out.empty() && out.out.back() == '\n') {
    out.out.pop_back();
  }
  return out.out;
}

TEST(PlayerLinkEndpoints, PresenceLineIsCompactSortedUtf8) {
  test::scratch_dir_t dir;
  const auto endpoints = build_endpoints(
      {"192.168.1.20", "2001:db8::5", "100.64.0.1", true, "203.0.113.5"}, 47984, 47989);
  const std::string fingerprint(64, 'a');
  const nlohmann::json webtransport = {
      {"port", 47991},
      {"not_after", 1767225600},
      {"cert_sha256", {std::string(64, 'b')}},
      {"Zone", "Grüße ✓"},
      {"ändern", {{"b", 1}, {"a", {{{"y", 2}, {"x", "é"}}}}}},
  };
  struct case_t {
    const char* name;
    nlohmann::json webtransport;
  };
  const case_t cases[] = {{"without WebTransport", nullptr}, {"with WebTransport", webtransport}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = player_link::presence_line(endpoints, fingerprint, c.webtransport);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line, jq_canonical(dir, line));

    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["type"], "presence");
    EXPECT_EQ(parsed["server_cert_sha256"], fingerprint);
    EXPECT_EQ(parsed["endpoints"], player_link::endpoints_json(endpoints));
    if (c.webtransport.is_null()) {
      EXPECT_EQ(parsed.size(), 3u);
      EXPECT_FALSE(parsed.contains("webtransport"));
    } else {
      EXPECT_EQ(parsed.size(), 4u);
      EXPECT_EQ(parsed["webtransport"], c.webtransport);
    }
  }
  // Non-ASCII text goes out as UTF-8, not as escapes.
  const auto line = player_link::presence_line(endpoints, fingerprint, webtransport);
  EXPECT_NE(line.find("Grüße ✓"), std::string::npos);
  EXPECT_EQ(line.find("\\u"), std::string::npos);
  EXPECT_TRUE(line.starts_with("{\"endpoints\":[{\"address\":\"192.168.1.20\",\"http_port\":47989,"
                               "\"https_port\":47984,\"kind\":\"lan\"},"));

  EXPECT_EQ(player_link::presence_line({}, "", nullptr),
            "{\"endpoints\":[],\"server_cert_sha256\":\"\",\"type\":\"presence\"}");
}

TEST(PlayerLinkEndpoints, PresenceLineSurvivesTextThatIsNotUtf8) {
  const nlohmann::json webtransport = {{"note", std::string{"bad \xff\xfe byte"}}};
  std::string line;
  ASSERT_NO_THROW(line = player_link::presence_line({}, "\xc3", webtransport));
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(PlayerLinkEndpoints, FingerprintInTheLineIsTheSha256OfTheDerForm) {
  test::scratch_dir_t dir;
  const auto cert = dir / "cert.pem";
  ASSERT_EQ(test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-subj /CN=host -days 30 -keyout " +
                      (dir / "key.pem") + " -out " + cert + " 2>/dev/null")
                .status,
            0);
  const auto der_digest =
      test::run("openssl x509 -in " + cert + " -outform DER | sha256sum").out.substr(0, 64);
  const auto pem_digest = test::run("sha256sum < " + cert).out.substr(0, 64);
  ASSERT_EQ(der_digest.size(), 64u);
  ASSERT_NE(der_digest, pem_digest);

  const auto fingerprint = player_link::cert_sha256(test::read_bytes(cert));
  EXPECT_EQ(fingerprint, der_digest);
  const auto line = nlohmann::json::parse(player_link::presence_line({}, fingerprint, nullptr));
  EXPECT_EQ(line["server_cert_sha256"], der_digest);
}

TEST(PlayerLinkEndpoints, RouteAddressIsTheLocalEndOfTheRoute) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(player_link::route_address(ip::make_address("127.0.0.1")), "127.0.0.1");
}

} // namespace
