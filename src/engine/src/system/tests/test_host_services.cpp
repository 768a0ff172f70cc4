// UPnP against a real miniupnpd gateway and mDNS against a real avahi-daemon, each in
// network namespaces the test makes; checked with the daemons' own clients (upnpc,
// avahi-browse).

#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/globals.h"
#include "system/tests/host_services.h"
#include "system/tests/host_test_support.h"
#include "system/host.h"
#include "system/upnp.h"

using namespace std::literals;
using host_services::upnp_gateway_t;
using host_test::scoped_env_t;

namespace {

constexpr auto pass_bound = 60s;

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The row that `upnpc -l` prints for a mapping ("TCP 48010->10.214.0.2:48010 'desc' '' 3600").
std::optional<std::string> row_of(const std::string& listing, const std::string& description) {
  for (auto& line : lines_of(listing)) {
    if (line.find("'" + description + "'") != std::string::npos) {
      return line;
    }
  }
  return std::nullopt;
}

bool lists(const std::string& listing, const std::string& protocol, int port,
           const std::string& client, const std::string& description) {
  auto row = row_of(listing, description);
  auto p = std::to_string(port);
  return row && row->find(" " + protocol + " ") != std::string::npos &&
         row->find(p + "->" + client + ":" + p + " ") != std::string::npos;
}

// The lease the gateway lists for a mapping (the row's last field).
std::optional<long> lease_of(const std::string& listing, const std::string& description) {
  auto row = row_of(listing, description);
  if (!row) {
    return std::nullopt;
  }
  auto at = row->find_last_of(' ');
  return std::stol(row->substr(at + 1));
}

class upnp_gateway : public ::testing::Test {
protected:
  host_test::scratch_dir_t dir;
  host_test::log_capture_t log;
  config::brindlow_t saved_brindlow = config::brindlow;
  config::nvhttp_t saved_nvhttp = config::nvhttp;
  config::webrtc_t saved_webrtc = config::webrtc;
  std::unique_ptr<upnp_gateway_t> gateway;
  std::unique_ptr<host_services::netns_guard_t> in_lan;

  void SetUp() override {
    if (auto why = host_services::namespaces_unavailable()) {
      GTEST_SKIP() << *why;
    }
    mail::man = std::make_shared<safe::mail_raw_t>();
    config::brindlow.flags.set(config::flag::upnp);
    config::brindlow.port = 47989;
    config::brindlow.address_family = "ipv4";
    config::brindlow.bind_address.clear();
    config::nvhttp.origin_web_ui_allowed = "lan";
    config::webrtc.webtransport = false;
  }

  void TearDown() override {
    in_lan.reset();
    gateway.reset();
    config::brindlow = saved_brindlow;
    config::nvhttp = saved_nvhttp;
    config::webrtc = saved_webrtc;
  }

  // Brings the gateway up and moves this thread (and so the mapping thread it starts) into
  // the LAN: discovery never leaves the namespaces.
  bool start_gateway(upnp_gateway_t::options_t options) {
    gateway = std::make_unique<upnp_gateway_t>(dir.path(), std::move(options));
    if (gateway->failure()) {
      ADD_FAILURE() << *gateway->failure();
      return false;
    }
    in_lan = std::make_unique<host_services::netns_guard_t>(gateway->lan_namespace());
    if (!in_lan->entered()) {
      ADD_FAILURE() << "could not enter the LAN namespace";
      return false;
    }
    return true;
  }

  bool wait_log(const std::string& line, int times = 1,
                std::chrono::milliseconds bound = pass_bound) {
    return host_test::wait_until([&] { return count_of(log.text(), line) >= times; }, bound);
  }

  static void raise_shutdown() { mail::man->event<bool>(mail::shutdown)->raise(true); }
};

const char* const completed = "Completed UPnP port mappings to 10.214.0.2 via "
                              "http://10.214.0.1:5555/rootDesc.xml";

} // namespace

TEST_F(upnp_gateway, maps_the_table_publishes_the_status_and_unmaps_at_shutdown) {
  ASSERT_TRUE(start_gateway({}));
  auto guard = upnp::start();
  ASSERT_NE(guard, nullptr);
  ASSERT_TRUE(wait_log(completed)) << log.text() << gateway->daemon_log();

  auto status = upnp::status();
  EXPECT_TRUE(status.all_mapped) << log.text();
  EXPECT_EQ(status.external_address, upnp_gateway_t::external_address);

  auto listing = gateway->list_mappings();
  EXPECT_TRUE(lists(listing, "TCP", 48010, "10.214.0.2", "Kestrove - RTSP")) << listing;
  EXPECT_TRUE(lists(listing, "UDP", 47998, "10.214.0.2", "Kestrove - Video")) << listing;
  EXPECT_TRUE(lists(listing, "UDP", 48000, "10.214.0.2", "Kestrove - Audio")) << listing;
  EXPECT_TRUE(lists(listing, "UDP", 47999, "10.214.0.2", "Kestrove - Control")) << listing;
  EXPECT_TRUE(lists(listing, "TCP", 47989, "10.214.0.2", "Kestrove - Client HTTP")) << listing;
  EXPECT_TRUE(lists(listing, "TCP", 47984, "10.214.0.2", "Kestrove - Client HTTPS")) << listing;
  EXPECT_EQ(count_of(listing, "Kestrove - "), 6) << listing;
  // Leased, not permanent: a lease of an hour at most.
  auto lease = lease_of(listing, "Kestrove - RTSP");
  ASSERT_TRUE(lease) << listing;
  EXPECT_GT(*lease, 3000);
  EXPECT_LE(*lease, 3600);
  EXPECT_TRUE(log.has(debug.severity, "Mapping entry not found for 48010")) << log.text();
  EXPECT_TRUE(log.has(debug.severity, "Successfully mapped TCP 48010")) << log.text();

  raise_shutdown();
  guard.reset();
  EXPECT_TRUE(log.has(info.severity, "Unmapping UPNP ports...")) << log.text();
  EXPECT_TRUE(log.has(debug.severity, "Successfully unmapped UDP 47998")) << log.text();
  EXPECT_EQ(count_of(gateway->list_mappings(), "Kestrove - "), 0) << gateway->list_mappings();
  status = upnp::status();
  EXPECT_FALSE(status.all_mapped);
  EXPECT_EQ(status.external_address, "");
}

TEST_F(upnp_gateway, another_hosts_entry_is_replaced_when_the_gateway_lets_it_go) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure gateway" : "open gateway");
    log.clear();
    mail::man = std::make_shared<safe::mail_raw_t>();
    ASSERT_TRUE(start_gateway({secure, false, {"TCP:48010:10.214.0.9:48010:0:other host"}}));
    auto guard = upnp::start();
    ASSERT_TRUE(wait_log(completed)) << log.text();
    EXPECT_TRUE(log.has(warning.severity, "UPnP conflict detected with: 10.214.0.9")) << log.text();
    auto listing = gateway->list_mappings();
    if (secure) {
      // A gateway that only lets a host remove its own entries keeps the other one.
      EXPECT_TRUE(log.has(error.severity, "Unable to delete conflicting UPnP port mapping: 606"))
          << log.text();
      EXPECT_TRUE(lists(listing, "TCP", 48010, "10.214.0.9", "other host")) << listing;
      EXPECT_FALSE(upnp::status().all_mapped);
      EXPECT_TRUE(lists(listing, "UDP", 47998, "10.214.0.2", "Kestrove - Video")) << listing;
    } else {
      EXPECT_TRUE(lists(listing, "TCP", 48010, "10.214.0.2", "Kestrove - RTSP")) << listing;
      EXPECT_TRUE(upnp::status().all_mapped);
    }
    raise_shutdown();
    guard.reset();
    in_lan.reset();
    gateway.reset();
  }
}

TEST_F(upnp_gateway, our_permanent_entry_is_left_alone_then_removed_at_shutdown) {
  ASSERT_TRUE(start_gateway({true, false, {"TCP:48010:10.214.0.2:48010:0:Kestrove - RTSP"}}));
  auto guard = upnp::start();
  ASSERT_TRUE(wait_log(completed)) << log.text();
  EXPECT_TRUE(log.has(debug.severity, "Static mapping entry found for 48010")) << log.text();
  EXPECT_FALSE(log.has(debug.severity, "Successfully mapped TCP 48010")) << log.text();
  EXPECT_TRUE(upnp::status().all_mapped);
  auto listing = gateway->list_mappings();
  EXPECT_EQ(lease_of(listing, "Kestrove - RTSP"), 0) << listing;

  raise_shutdown();
  guard.reset();
  EXPECT_EQ(count_of(gateway->list_mappings(), "Kestrove - "), 0) << gateway->list_mappings();
}

TEST_F(upnp_gateway, a_gateway_that_comes_and_goes_between_passes) {
  ASSERT_TRUE(start_gateway({}));
  auto guard = upnp::detail::start(2s);
  ASSERT_TRUE(wait_log(completed)) << log.text();

  gateway->stop_daemon();
  ASSERT_TRUE(wait_log("Couldn't discover any IPv4 UPNP devices")) << log.text();
  EXPECT_FALSE(upnp::status().all_mapped);
  EXPECT_EQ(upnp::status().external_address, "");

  // Back again (with its mappings from the lease file): renewed, and completion is logged
  // once more.
  ASSERT_TRUE(gateway->start_daemon()) << gateway->daemon_log();
  ASSERT_TRUE(wait_log(completed, 2)) << log.text();
  bool renewed = false;
  for (auto& [level, message] : log.records()) {
    std::string prefix = "Mapping entry found for 48010 (";
    std::string suffix = " seconds remaining)";
    renewed =
        renewed || (level == debug.severity && message.starts_with(prefix) &&
                    message.ends_with(suffix) && message.size() > prefix.size() + suffix.size());
  }
  EXPECT_TRUE(renewed) << log.text();
  EXPECT_TRUE(upnp::status().all_mapped);

  // Gone when the engine stops: nothing to unmap on.
  gateway->stop_daemon();
  ASSERT_TRUE(wait_log("Couldn't discover any IPv4 UPNP devices", 2)) << log.text();
  raise_shutdown();
  guard.reset();
  EXPECT_FALSE(log.has("Unmapping UPNP ports...")) << log.text();
}

TEST_F(upnp_gateway, dual_stack_opens_ipv6_pinholes) {
  config::brindlow.address_family = "both";
  ASSERT_TRUE(start_gateway({true, true, {}}));
  auto guard = upnp::start();
  ASSERT_TRUE(wait_log("Successfully opened IPv6 pinholes on the IGD"))
      << log.text() << gateway->daemon_log();
  EXPECT_TRUE(log.has(debug.severity, "Successfully created pinhole for UDP 47998")) << log.text();
  auto rules = gateway->firewall_rules();
  // One accept rule per table entry for this host's IPv6 address.
  EXPECT_EQ(count_of(rules, "0xfd140000000000000000000000000002"), 6) << rules;
  for (int port : {48010, 47998, 48000, 47999, 47989, 47984}) {
    EXPECT_NE(rules.find("dport " + std::to_string(port)), std::string::npos) << port << rules;
  }
  raise_shutdown();
  guard.reset();
}

TEST_F(upnp_gateway, ipv4_only_opens_no_pinholes) {
  ASSERT_TRUE(start_gateway({true, true, {}}));
  auto guard = upnp::start();
  ASSERT_TRUE(wait_log(completed)) << log.text();
  raise_shutdown();
  guard.reset();
  EXPECT_EQ(log.text().find("pinhole"), std::string::npos) << log.text();
  EXPECT_EQ(count_of(gateway->firewall_rules(), "0xfd14"), 0);
}

// ---- mDNS ----------------------------------------------------------------------------

namespace {

class mdns : public ::testing::Test {
protected:
  host_test::scratch_dir_t dir;
  host_test::log_capture_t log;
  config::brindlow_t saved_brindlow = config::brindlow;
  scoped_env_t quiet{"AVAHI_COMPAT_NOWARN", "1"};

  void TearDown() override { config::brindlow = saved_brindlow; }
};

} // namespace

TEST_F(mdns, service_is_announced_on_the_base_port_and_withdrawn) {
  if (auto why = host_services::namespaces_unavailable()) {
    GTEST_SKIP() << *why;
  }
  host_services::mdns_responder_t responder{dir.path()};
  ASSERT_FALSE(responder.failure()) << *responder.failure();
  scoped_env_t bus{"DBUS_SYSTEM_BUS_ADDRESS", responder.bus_address().c_str()};

  for (int port : {47989, 50000}) {
    SCOPED_TRACE(port);
    log.clear();
    config::brindlow.port = static_cast<std::uint16_t>(port);
    auto guard = platf::publish::start();
    ASSERT_NE(guard, nullptr) << log.text();
    ASSERT_TRUE(host_test::wait_until(
        [&] { return log.has(info.severity, "Successfully registered DNS service."); }, 30s))
        << log.text();

    auto records = responder.browse("_nvstream._tcp");
    bool announced = false;
    for (auto& line : lines_of(records)) {
      announced = announced || (line.starts_with("=;lo;IPv4;") &&
                                line.find(";_nvstream._tcp;local;tfhost.local;127.0.0.1;" +
                                          std::to_string(port) + ";") != std::string::npos);
    }
    EXPECT_TRUE(announced) << records;

    guard.reset();
    EXPECT_TRUE(log.has(info.severity, "Deregistered DNS service.")) << log.text();
    // The responder drops the record from its cache once the goodbye has gone out.
    EXPECT_TRUE(host_test::wait_until(
        [&] {
          records = responder.browse("_nvstream._tcp");
          return records.find("+;lo;IPv4;tfhost;_nvstream._tcp") == std::string::npos;
        },
        30s, 500ms))
        << records;
  }
}

TEST_F(mdns, without_a_daemon_registration_fails_at_once) {
  host_test::scratch_dir_t empty;
  auto nowhere = "unix:path=" + (empty.path() / "no_bus").string();
  scoped_env_t bus{"DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str()};
  auto guard = platf::publish::start();
  EXPECT_EQ(guard, nullptr);
  bool refused = false;
  for (auto& [level, message] : log.records()) {
    refused =
        refused || (level == error.severity &&
                    message.starts_with("Failed immediately to register DNS service: Error -"));
  }
  EXPECT_TRUE(refused) << log.text();
  EXPECT_FALSE(log.has("Deregistered DNS service."));
}
