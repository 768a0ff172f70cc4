// The pieces of the crypto and network modules that the RTSP server relies on.

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "core/crypto.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "net/network.h"

namespace {

const crypto::aes_t message_key(16, 0x5C);

TEST(CryptoGcm, RoundTripsWithChangingIvLengths) {
  crypto::cipher::gcm_t enc(message_key, false);
  crypto::cipher::gcm_t dec(message_key, false);
  for (const auto& iv :
       {crypto::aes_t(12, 1), crypto::aes_t(16, 2), crypto::aes_t(12, 3), crypto::aes_t(1, 4)}) {
    const std::string text = "iv of " + std::to_string(iv.size()) + " bytes";
    std::vector<std::uint8_t> tagged(16 + text.size());
    ASSERT_EQ(enc.encrypt(text, tagged.data(), iv), static_cast<int>(text.size()));
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(dec.decrypt(std::string_view(reinterpret_cast<char*>(tagged.data()), tagged.size()),
                          plain, iv),
              0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    // A flipped bit anywhere fails the tag.
    tagged.back() ^= 0x80;
    EXPECT_EQ(dec.decrypt(std::string_view(reinterpret_cast<char*>(tagged.data()), tagged.size()),
                          plain, iv),
              -1);
  }
}

TEST(CryptoGcm, EdgeCases) {
  crypto::cipher::gcm_t enc(message_key, false);
  crypto::cipher::gcm_t dec(message_key, false);
  const crypto::aes_t iv(12, 9);
  std::uint8_t tag[16];
  ASSERT_EQ(enc.encrypt("", tag, iv), 0);
  std::vector<std::uint8_t> plain{1, 2, 3};
  EXPECT_EQ(dec.decrypt(std::string_view(reinterpret_cast<char*>(tag), 16), plain, iv), 0);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(dec.decrypt(std::string_view(reinterpret_cast<char*>(tag), 15), plain, iv), -1);
  EXPECT_EQ(
      dec.decrypt(std::string_view(reinterpret_cast<char*>(tag), 16), plain, crypto::aes_t(17, 0)),
      -1);
  EXPECT_EQ(enc.encrypt("x", tag, crypto::aes_t{}), -1);
  crypto::cipher::gcm_t short_key(crypto::aes_t(15, 0), false);
  EXPECT_EQ(short_key.encrypt("x", tag, iv), -1);
}

TEST(NetworkPorts, MapPortAndBindAddresses) {
  test::log_capture_t log;
  config::brindlow.port = 1024;
  EXPECT_EQ(net::map_port(-5), 1019);
  config::brindlow.port = 1029;
  EXPECT_EQ(net::map_port(-5), 1024);
  config::brindlow.port = 65514;
  EXPECT_EQ(net::map_port(21), 65535);
  config::brindlow.port = 47989;
  EXPECT_EQ(net::map_port(21), 48010);
  log.stop();
  EXPECT_EQ(log.messages(warning.severity), std::vector<std::string>{"Port out of range: 1019"});

  EXPECT_EQ(net::af_from_enum_string("ipv4"), net::ipv4);
  EXPECT_EQ(net::af_from_enum_string("IPV4"), net::both);
  EXPECT_EQ(net::af_from_enum_string("both"), net::both);

  struct case_t {
    const char* bind;
    net::af_e af, effective;
    const char* address;
  };
  for (const case_t c : {case_t{"", net::ipv4, net::ipv4, "0.0.0.0"},
                         {"", net::both, net::both, "::"},
                         {"192.168.1.5", net::both, net::ipv4, "192.168.1.5"},
                         {"fe80::1", net::both, net::both, "fe80::1"},
                         {"myhost.lan", net::both, net::both, "myhost.lan"},
                         {"::1", net::ipv4, net::ipv4, "::1"}}) {
    config::brindlow.bind_address = c.bind;
    EXPECT_EQ(net::get_effective_address_family(c.af), c.effective) << c.bind;
    EXPECT_EQ(net::get_bind_address(c.af), c.address) << c.bind;
  }
}

} // namespace
