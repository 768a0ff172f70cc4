// What the UPnP module maps and how it reads a gateway's answers, without a gateway.

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/globals.h"
#include "system/upnp.h"

namespace {

class upnp_rules : public ::testing::Test {
protected:
  config::brindlow_t saved_brindlow = config::brindlow;
  config::nvhttp_t saved_nvhttp = config::nvhttp;
  config::webrtc_t saved_webrtc = config::webrtc;

  void TearDown() override {
    config::brindlow = saved_brindlow;
    config::nvhttp = saved_nvhttp;
    config::webrtc = saved_webrtc;
  }

  static std::vector<std::string> rows(const std::vector<upnp::mapping_t>& table) {
    std::vector<std::string> out;
    for (auto& m : table) {
      EXPECT_EQ(m.port.external, m.port.internal);
      out.push_back(m.port.external + " " + m.port.protocol + " " + m.description);
    }
    return out;
  }
};

} // namespace

TEST_F(upnp_rules, table_follows_the_base_port_and_the_options) {
  config::brindlow.port = 47989;
  config::nvhttp.origin_web_ui_allowed = "lan";
  config::webrtc.webtransport = false;
  const std::vector<std::string> base{
      "48010 TCP Kestrove - RTSP",        "47998 UDP Kestrove - Video",
      "48000 UDP Kestrove - Audio",       "47999 UDP Kestrove - Control",
      "47989 TCP Kestrove - Client HTTP", "47984 TCP Kestrove - Client HTTPS",
  };
  EXPECT_EQ(rows(upnp::mapping_table()), base);
  config::nvhttp.origin_web_ui_allowed = "pc";
  EXPECT_EQ(rows(upnp::mapping_table()), base);

  config::nvhttp.origin_web_ui_allowed = "wan";
  auto with_ui = base;
  with_ui.push_back("47990 TCP Kestrove - Web UI");
  EXPECT_EQ(rows(upnp::mapping_table()), with_ui);
  // Letter case matters: "WAN" is not wan.
  config::nvhttp.origin_web_ui_allowed = "WAN";
  EXPECT_EQ(rows(upnp::mapping_table()), base);

  config::nvhttp.origin_web_ui_allowed = "lan";
  config::webrtc.webtransport = true;
  config::webrtc.webtransport_port = 0;
  config::webrtc.webrtc_port = 0;
  EXPECT_EQ(rows(upnp::mapping_table()).back(), "47991 UDP Kestrove - Browser play");
  config::webrtc.webrtc_port = 8443;
  EXPECT_EQ(rows(upnp::mapping_table()).back(), "8443 UDP Kestrove - Browser play");
  config::webrtc.webtransport_port = 4433;
  EXPECT_EQ(rows(upnp::mapping_table()).back(), "4433 UDP Kestrove - Browser play");

  config::brindlow.port = 50000;
  EXPECT_EQ(rows(upnp::mapping_table()).front(), "50021 TCP Kestrove - RTSP");
}

TEST_F(upnp_rules, off_means_no_thread_and_an_empty_status) {
  mail::man = std::make_shared<safe::mail_raw_t>();
  config::brindlow.flags.reset(config::flag::upnp);
  EXPECT_EQ(upnp::start(), nullptr);
  auto status = upnp::status();
  EXPECT_FALSE(status.all_mapped);
  EXPECT_EQ(status.external_address, "");
}

TEST(upnp_rules_pure, lookup_answers_decide_the_mapping) {
  using upnp::lookup_action_e;
  struct case_t {
    int code;
    const char* client;
    const char* lease;
    lookup_action_e expected;
  };
  const case_t cases[] = {
      {0, "10.0.0.9", "3000", lookup_action_e::replace_conflict},
      {0, "10.0.0.9", "0", lookup_action_e::replace_conflict},
      {0, "10.0.0.2", "0", lookup_action_e::keep_static},
      {0, "10.0.0.2", "3540", lookup_action_e::renew},
      {0, "10.0.0.2", "", lookup_action_e::renew},
      {714, "", "", lookup_action_e::add_new},
      {606, "", "", lookup_action_e::add_unauthorized},
      {501, "", "", lookup_action_e::add_permanent},
      {-3, "", "", lookup_action_e::add_permanent},
  };
  for (auto& c : cases) {
    EXPECT_EQ(upnp::plan_mapping(c.code, c.client, "10.0.0.2", c.lease), c.expected)
        << c.code << " " << c.client << " " << c.lease;
  }
}

TEST(upnp_rules_pure, gateway_status_from_the_library_and_its_texts) {
  EXPECT_EQ(upnp::from_library_status(0, false), upnp::NO_IGD);
  EXPECT_EQ(upnp::from_library_status(1, false), upnp::CONNECTED_IGD);
  EXPECT_EQ(upnp::from_library_status(1, true), upnp::PRIVATE_IGD);
  EXPECT_EQ(upnp::from_library_status(2, false), upnp::DISCONNECTED_IGD);
  EXPECT_EQ(upnp::from_library_status(3, false), upnp::UPNP_DEVICE_NOT_IGD);
  EXPECT_FALSE(upnp::is_valid_igd(upnp::from_library_status(7, false)));

  const std::pair<int, std::string> texts[] = {
      {0, "No IGD device found"},
      {1, "Valid IGD device found"},
      {2, "Valid IGD device found, but it has a private IP address"},
      {3, "Valid IGD device found, but it isn't connected"},
      {4, "A UPnP device has been found, but it wasn't recognized as an IGD"},
      {5, "Unknown status"},
      {-1, "Unknown status"},
  };
  for (auto& [status, text] : texts) {
    EXPECT_EQ(upnp::igd_status_text(status), text);
    EXPECT_EQ(upnp::is_valid_igd(static_cast<upnp::igd_status_e>(status)),
              status >= 1 && status <= 3);
  }
}

TEST(upnp_rules_pure, reserved_ipv4_ranges) {
  for (const char* text : {"10.1.2.3", "192.168.1.1", "172.16.0.1", "172.31.255.255", "100.64.0.1",
                           "127.0.0.1", "169.254.3.4", "0.0.0.0", "192.0.2.7", "198.51.100.1",
                           "203.0.113.9", "198.19.0.1", "224.0.0.1", "255.255.255.255"}) {
    EXPECT_TRUE(upnp::is_reserved_ipv4(text)) << text;
  }
  for (const char* text : {"11.0.0.1", "8.8.8.8", "172.32.0.1", "100.128.0.1", "198.20.0.1", "",
                           "not an address", "2001:db8::1"}) {
    EXPECT_FALSE(upnp::is_reserved_ipv4(text)) << text;
  }
}
