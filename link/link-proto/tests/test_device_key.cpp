// The device key: RFC 8032's signatures, keys the openssl tool accepts, nonce texts and the
// audience in its signed form.

#include "link_proto/device_key.h"

#include "../src/base64url.h"
#include "key_fixture.h"
#include "openssl_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace link_proto::auth;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex_of_text(std::string_view base64url) {
  const auto nonce = decode32(base64url); // only for 32-byte texts
  return nonce ? link_test::hex(*nonce) : "";
}

TEST(DeviceKey, SignsAsRfc8032) {
  // RFC 8032, section 7.1, TESTs 1 to 3: seed, public key, message, signature.
  const struct {
    std::string_view seed, public_key, message, signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    seed_t seed{};
    const auto seed_bytes = from_hex(c.seed);
    std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
    const auto key = device_key_t::from_seed(seed);
    ASSERT_TRUE(key);
    EXPECT_EQ(link_test::hex(key->public_key()), c.public_key);
    EXPECT_EQ(hex_of_text(key->public_key_text()), c.public_key);
    EXPECT_EQ(key->public_key_text().size(), 43u);
    EXPECT_EQ(key->seed(), seed);

    const std::string text = sign(*key, from_hex(c.message));
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
    const auto expected = from_hex(c.signature);
    signature_t signature{};
    std::copy(expected.begin(), expected.end(), signature.begin());
    EXPECT_EQ(text, signature_text(signature)) << c.seed;
  }
}

TEST(DeviceKey, NewKeysDifferAndVerify) {
  const auto first = generate_key();
  const auto second = generate_key();
  EXPECT_NE(first.public_key(), second.public_key());
  EXPECT_NE(first.seed(), second.seed());
  // The same seed gives the same key again.
  const auto again = device_key_t::from_seed(first.seed());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), first.public_key());

  const std::vector<std::uint8_t> message = {'c', 'h', 'a', 'l', 0, 'l', 'e', 'n', 'g', 'e'};
  const std::string text = sign(first, message);
  const auto bytes = link_proto::base64url::decode(text);
  ASSERT_TRUE(bytes && bytes->size() == 64) << text;
  EXPECT_TRUE(link_test::openssl_verifies(first.public_key_text(), *bytes, message));
  EXPECT_EQ(sign(first, message), text) << "Ed25519 is deterministic";
}

TEST(DeviceKey, Decode32) {
  // The RFC's first public key: 32 bytes as 43 characters.
  const std::string good = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  const std::string good_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {"\u00a0" + good + "\u3000", true},
      {good + "=", false},
      {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo", false},
      {"11qYAYKxCrfVS+7TyWQHOg7hcvPapiMlrwIaaPcHURo", false},
      {"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURp", false}, // leftover bits set
      {good + "AA", false},
      {good.substr(0, 42), false},
      {"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHUR", false},
      {"11qYAYKxCrfVS_7Ty QHOg7hcvPapiMlrwIaaPcHURo", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto nonce = decode32(c.text);
    EXPECT_EQ(nonce.has_value(), c.ok) << '"' << c.text << '"';
    if (nonce) {
      EXPECT_EQ(link_test::hex(*nonce), good_hex);
    }
  }
  EXPECT_TRUE(decode32(std::string(43, 'A')));
  EXPECT_FALSE(decode32(std::string(44, 'A'))); // 33 bytes
  EXPECT_FALSE(decode32(std::string(42, 'A'))); // 31 bytes
}

TEST(DeviceKey, NormalizeAudience) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Cloud.Example.TEST.:443", "cloud.example.test"},
      {"cloud.example.test:8443", "cloud.example.test:8443"},
      {"cloud.example.test:80:443", "cloud.example.test:80"},
      {"cloud.example.test:443:80", "cloud.example.test:443"},
      {"cloud.example.test:80", "cloud.example.test"},
      {" cloud.example.test. \n", "cloud.example.test"},
      {"cloud.example.test...:443", "cloud.example.test"},
      {"cloud.example.test:4430", "cloud.example.test:4430"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"[::1]:443", "[::1]"},
      {"\u00c9T\u00c9.test", "\u00c9t\u00c9.test"}, // only ASCII letters change
      {":443", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_audience(c.text), c.expected) << c.text;
  }
}

} // namespace
