// The texts around the host key: enrollment codes as people type them, authorities as URLs and
// people write them, challenge nonces and the key's short fingerprint.

#include "link_proto/auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace link_proto::auth;

TEST(EnrollmentCode, Table) {
  const std::optional<std::string> none;
  const std::string normal = "ABCDEFGHJK";
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"ABCDE-FGHJK", normal},
      {"abcde-fghjk", normal},
      {"ABCDE FGHJK", normal},
      {"ABCDE\tFGHJK", normal},
      {"ABCDEFGHJK", normal},
      {" -abCDe--fGhjK\t ", normal},
      {"o1i2l3O4I5", "0112130415"},
      {"0123456789", "0123456789"},
      {"VWXYZ-MNPQR", "VWXYZMNPQR"},
      {"ABCDE_FGHJK", none},
      {"ABCDE-FGHJU", none},
      {"ABCDE-FGHJ", none},
      {"ABCDE-FGHJKM", none},
      {"ABCDE-FGHJ\xEF\xBC\xAB", none}, // a fullwidth K
      {"ABCDE-FGHJK\n", none},
      {"ABCDE.FGHJK", none},
      {std::string{"ABCDE\0FGHJK", 11}, none},
      {"", none},
      {"- \t", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_enrollment_code(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Authority, Table) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Link.Example.Test.:443", "link.example.test"},
      {"  link.example.test. ", "link.example.test"},
      {"link.example.test:443", "link.example.test"},
      {"link.example.test", "link.example.test"},
      {"link.example.test:8443", "link.example.test:8443"},
      {"LINK.example.test:8443.", "link.example.test:8443"},
      {"link.example.test:80", "link.example.test"},
      {"link.example.test:4430", "link.example.test:4430"},
      {"link.example.test:1443", "link.example.test:1443"},
      {"[::1]:80", "[::1]"},
      {"[::1]:443", "[::1]"},
      {"[::1]:8080", "[::1]:8080"},
      {":80", ""},
      {":443", ""},
      {"link.example.test:443:443", "link.example.test:443"},
      {"link.example.test:443:80", "link.example.test:443"},
      {"link.example.test.:443.", "link.example.test"},
      {"\xC2\xA0link.example.test\xE3\x80\x80",
       "link.example.test"},                    // no-break and ideographic blanks
      {"L\xC3\x89NK.test", "l\xC3\x89nk.test"}, // only ASCII letters change case
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_authority(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Authority, FromAParsedUrl) {
  EXPECT_EQ(url_authority("link.example.test", std::nullopt), "link.example.test");
  EXPECT_EQ(url_authority("link.example.test", 8443), "link.example.test:8443");
  EXPECT_EQ(url_authority("[::1]", 4100), "[::1]:4100");
  EXPECT_EQ(url_authority("127.0.0.1", 0), "127.0.0.1:0");
  EXPECT_EQ(url_authority("127.0.0.1", 65535), "127.0.0.1:65535");
}

TEST(ChallengeNonce, OnlyExactly32BytesOfStrictBase64url) {
  // 32 bytes 0x00..0x1f.
  const std::string text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  const auto nonce = decode_challenge_nonce(text);
  ASSERT_TRUE(nonce);
  for (std::size_t i = 0; i < nonce->size(); ++i) {
    EXPECT_EQ((*nonce)[i], i);
  }
  EXPECT_EQ(decode_challenge_nonce(" " + text + "\n"), nonce);
  for (const std::string& bad : std::vector<std::string>{
           text + "=", text.substr(0, 42), text + "A", text + "AA", std::string{},
           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+", text.substr(0, 42) + "9"}) {
    EXPECT_EQ(decode_challenge_nonce(bad), std::nullopt) << bad;
  }
}

TEST(Fingerprint, SixteenLowerCaseDigitsKeepingLeadingZeros) {
  public_key_t key{};
  // SHA-256 of 32 bytes of 0x11 begins 02 d4 49 a3 1f bb 26 7c.
  key.fill(0x11);
  EXPECT_EQ(key_fingerprint(key), "02d449a31fbb267c");
  // RFC 8032's first public key.
  const public_key_t rfc = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                            0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                            0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  EXPECT_EQ(key_fingerprint(rfc), "21fe31dfa154a261");
  EXPECT_EQ(public_key_text(rfc), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
}

TEST(KeyTexts, SignatureTextIs86Characters) {
  signature_t signature{};
  signature.fill(0xfb);
  const auto text = signature_text(signature);
  EXPECT_EQ(text.size(), 86u);
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(text.substr(0, 4), "-_v7");
}

} // namespace
