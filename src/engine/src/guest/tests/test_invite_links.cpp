// Invite tokens and links, and the per-address limiter on token guesses.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "guest/invite_links.h"
#include "guest/invite_rate_limiter.h"
#include "testing/log_capture.h"
#include "web_url/url.h"

namespace {

using namespace std::chrono_literals;
using webrtc_invites::rate_limiter_t;
using webrtc_invites::time_point_t;

constexpr std::string_view token_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const time_point_t limiter_t0{std::chrono::seconds{1'800'000'000}};

TEST(InviteTokens, Base64urlFollowsTheUnpaddedAlphabet) {
  struct case_t {
    std::string bytes;
    std::string text;
  };
  const case_t cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters where base64url differs from base64: 62 and 63.
      {std::string{"\xfb\xff\xbf", 3}, "-_-_"},
      {std::string{"\x00\x00", 2}, "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_invites::base64url_encode(c.bytes), c.text) << c.text;
  }
}

TEST(InviteTokens, FreshTokensAre43AlphabetCharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto token = webrtc_invites::generate_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 43u);
    EXPECT_TRUE(std::all_of(token->begin(), token->end(), [](char c) {
      return token_alphabet.find(c) != std::string_view::npos;
    })) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(InviteTokens, DigestIsSha256AndMatchesOnlyItsToken) {
  // SHA-256 of "abc".
  const auto digest = webrtc_invites::hash_token("abc");
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
  EXPECT_TRUE(webrtc_invites::token_matches(digest, "abc"));
  EXPECT_FALSE(webrtc_invites::token_matches(digest, "abd"));
  EXPECT_FALSE(webrtc_invites::token_matches(digest, ""));
  auto other = digest;
  other[31] ^= 1; // only the last byte differs: the whole digest is compared
  EXPECT_FALSE(webrtc_invites::token_matches(other, "abc"));
}

TEST(InviteLinks, PortIsLeftOutOnlyFor443) {
  EXPECT_EQ(webrtc_invites::invite_url("studio-mac", 443, "tok"), "https://studio-mac/view#t=tok");
  EXPECT_EQ(webrtc_invites::invite_url("studio-mac", 47991, "tok"),
            "https://studio-mac:47991/view#t=tok");
  EXPECT_EQ(webrtc_invites::invite_url("[fe80::1]", 47991, "tok"),
            "https://[fe80::1]:47991/view#t=tok");
}

// The desktop app reads "https://<host>/view#t=<code>" with a code of 16 to 256 base64url
// characters; the app is a program of its own, so its rule is checked here on the URL as
// the shared URL reader sees it.
TEST(InviteLinks, LinksHaveTheFormTheDesktopAppReads) {
  auto token = webrtc_invites::generate_token();
  ASSERT_TRUE(token);
  for (const std::uint16_t port : {443, 47991}) {
    const auto link = webrtc_invites::invite_url("[fe80::1]", port, *token);
    const auto url = web_url::parse_url(link);
    ASSERT_TRUE(url) << link;
    EXPECT_EQ(url->scheme, "https");
    ASSERT_TRUE(url->host);
    EXPECT_EQ(*url->host, "[fe80::1]");
    EXPECT_EQ(url->port.value_or(443), port);
    EXPECT_EQ(url->path, "/view");
    ASSERT_TRUE(url->fragment);
    const auto pairs = web_url::form_pairs(*url->fragment);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "t");
    EXPECT_EQ(pairs[0].second, *token);
    EXPECT_GE(pairs[0].second.size(), 16u);
    EXPECT_LE(pairs[0].second.size(), 256u);
  }
}

TEST(InviteLinks, NormalizeUrlHost) {
  struct case_t {
    std::string host;
    std::optional<std::string> result;
  };
  const case_t cases[] = {
      {"  Studio-Mac\t ", "Studio-Mac"},
      {"studio-mac:8443", "studio-mac"},
      {"[fe80::1]:443", "[fe80::1]"},
      {"[fe80::1]", "[fe80::1]"},
      {"[FE80::A]", "[FE80::A]"},
      {"fe80::1", "[fe80::1]"},
      {"::ffff:192.0.2.7", "[::ffff:192.0.2.7]"},
      {"192.0.2.7:47991", "192.0.2.7"},
      {"studio.local", "studio.local"},
      {std::string(253, 'a'), std::string(253, 'a')},
      {":443", std::nullopt},
      {"-studio", std::nullopt},
      {".studio", std::nullopt},
      {"studio_mac", std::nullopt},
      {"studio-mac:123456", std::nullopt},
      {"studio-mac:", std::nullopt},
      {"studio-mac:44a", std::nullopt},
      {"[fe80::1]x", std::nullopt},
      {"[fe80::1]:", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"[1.2.3.4]", std::nullopt},
      {"[fe80::g]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"studio/mac", std::nullopt},
      {"studio mac", std::nullopt},
      {"st\xc3\xa9", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {std::string(254, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_invites::normalize_url_host(c.host), c.result) << "'" << c.host << "'";
  }
}

TEST(InviteLinks, ShareUrlPicksTheFirstAddressThatSuitsTheScope) {
  struct case_t {
    const char* name;
    std::string scope;
    std::string origin;
    std::string first;
    std::string second;
    std::optional<std::string> link;
  };
  const case_t cases[] = {
      {"lan skips an internet address", "lan", "", "203.0.113.5", "192.168.1.20",
       "https://192.168.1.20:47991/view#t=tok"},
      {"wan takes the link server", "wan", "https://link.example:8443", "127.0.0.1", "0.0.0.0",
       "https://link.example:8443/view#t=tok"},
      {"lan ignores the link server", "lan", "https://link.example", "192.168.1.20", "",
       "https://192.168.1.20:47991/view#t=tok"},
      {"wan takes an internet address", "wan", "", "203.0.113.5", "192.168.1.20",
       "https://203.0.113.5:47991/view#t=tok"},
      {"other scopes give nothing", "pc", "https://link.example", "192.168.1.20", "", std::nullopt},
      {"scopes are case-sensitive", "LAN", "", "192.168.1.20", "", std::nullopt},
      {"loopback and unspecified", "wan", "", "127.0.0.1", "0.0.0.0", std::nullopt},
      {"IPv6 loopback, unspecified", "wan", "", "::1", "::", std::nullopt},
      {"multicast", "wan", "", "224.0.0.1", "ff02::1", std::nullopt},
      {"mapped loopback", "wan", "", "::ffff:127.0.0.1", "", std::nullopt},
      {"mapped address unwrapped", "lan", "", "::ffff:192.168.1.20", "",
       "https://192.168.1.20:47991/view#t=tok"},
      {"IPv6 in brackets", "lan", "", "fe80::1", "", "https://[fe80::1]:47991/view#t=tok"},
      {"not addresses", "wan", "", "studio-mac", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_invites::share_url(c.scope, c.origin, c.first, c.second, 47991, "tok"), c.link)
        << c.name;
  }
  EXPECT_EQ(webrtc_invites::share_url("lan", "", "192.168.1.20", "", 443, "tok"),
            "https://192.168.1.20/view#t=tok");
}

TEST(InviteLinks, RateLimitKey) {
  struct case_t {
    std::string address;
    std::string key;
  };
  const case_t cases[] = {
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%1", "fe80::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_invites::rate_limit_key(c.address), c.key) << c.address;
  }
}

TEST(InviteRateLimiter, TenFailuresInTheWindowBlock) {
  rate_limiter_t limiter;
  for (int i = 0; i < 9; ++i) {
    limiter.record_failure("a", limiter_t0 + std::chrono::seconds{i});
  }
  EXPECT_FALSE(limiter.is_blocked("a", limiter_t0 + 9s));
  limiter.record_failure("a", limiter_t0 + 9s);
  EXPECT_TRUE(limiter.is_blocked("a", limiter_t0 + 10s));
  EXPECT_FALSE(limiter.is_blocked("b", limiter_t0 + 10s));
  // The first failure leaves the window 600 s after it: nine remain.
  EXPECT_TRUE(limiter.is_blocked("a", limiter_t0 + 600s - 1us));
  EXPECT_FALSE(limiter.is_blocked("a", limiter_t0 + 600s));
  EXPECT_EQ(limiter.tracked(), 1u);
  // Once every failure has left, the key is forgotten.
  EXPECT_FALSE(limiter.is_blocked("a", limiter_t0 + 609s));
  EXPECT_EQ(limiter.tracked(), 0u);
}

TEST(InviteRateLimiter, KeepsOnlyTheNewestTenTimes) {
  rate_limiter_t limiter;
  for (int i = 0; i < 11; ++i) {
    limiter.record_failure("a", limiter_t0 + std::chrono::seconds{i});
  }
  EXPECT_EQ(limiter.failures_of("a"), 10u);
  // The times at 1 s to 10 s are the ones kept: nine are left once the one at 1 s expires.
  EXPECT_TRUE(limiter.is_blocked("a", limiter_t0 + 601s - 1us));
  EXPECT_FALSE(limiter.is_blocked("a", limiter_t0 + 601s));

  rate_limiter_t::failures_t times{limiter_t0, limiter_t0 + 1s, limiter_t0 + 700s};
  rate_limiter_t::prune(times, limiter_t0 + 601s);
  EXPECT_EQ(times, (rate_limiter_t::failures_t{limiter_t0 + 700s}));
}

class FullRateLimiter : public testing::Test {
protected:
  // Every key blocked, all at the same times.
  void fill_blocked() {
    for (std::size_t k = 0; k < rate_limiter_t::max_keys; ++k) {
      for (int i = 0; i < 10; ++i) {
        limiter_.record_failure(key(k), limiter_t0 + std::chrono::seconds{i});
      }
    }
    ASSERT_EQ(limiter_.tracked(), rate_limiter_t::max_keys);
  }
  static std::string key(std::size_t k) {
    return "10.0." + std::to_string(k / 256) + "." + std::to_string(k % 256);
  }

  rate_limiter_t limiter_;
};

TEST_F(FullRateLimiter, FullOfBlockedKeysTracksNoNewKey) {
  fill_blocked();
  test::log_capture_t log;
  limiter_.record_failure("192.0.2.1", limiter_t0 + 20s);
  EXPECT_EQ(limiter_.tracked(), rate_limiter_t::max_keys);
  EXPECT_FALSE(limiter_.is_blocked("192.0.2.1", limiter_t0 + 20s));
  EXPECT_EQ(
      log.count_exact(
          warning.severity,
          "WebRTC invites: rate limiter is full of blocked addresses; not tracking 192.0.2.1"),
      1);
  // However many newcomers fail, near the blocked keys or anywhere else, none is counted or
  // blocked, and the log gets no line per address.
  for (int i = 0; i < 5; ++i) {
    for (const auto& newcomer : {"10.0.16." + std::to_string(i), "198.51.100." + std::to_string(i),
                                 "2001:db8:" + std::to_string(i + 1) + "::/64"}) {
      for (int n = 0; n < 10; ++n) {
        limiter_.record_failure(newcomer, limiter_t0 + 21s);
      }
      EXPECT_FALSE(limiter_.is_blocked(newcomer, limiter_t0 + 22s)) << newcomer;
    }
  }
  EXPECT_EQ(limiter_.tracked(), rate_limiter_t::max_keys);
  EXPECT_EQ(log.count("rate limiter is full of blocked addresses"), 1);
  // The blocked keys stay blocked.
  EXPECT_TRUE(limiter_.is_blocked(key(0), limiter_t0 + 22s));
}

TEST_F(FullRateLimiter, TheUnblockedKeyWhoseLastFailureIsOldestIsEvicted) {
  for (std::size_t k = 0; k + 3 < rate_limiter_t::max_keys; ++k) {
    for (int i = 0; i < 10; ++i) {
      limiter_.record_failure(key(k), limiter_t0 + std::chrono::seconds{i});
    }
  }
  // Three unblocked keys: "z-late" failed last at limiter_t0 + 30 s, "y-early" and "x-early" at
  // limiter_t0 + 5 s; of the two oldest, the first in key order goes.
  limiter_.record_failure("z-late", limiter_t0 + 30s);
  limiter_.record_failure("y-early", limiter_t0 + 5s);
  limiter_.record_failure("x-early", limiter_t0 + 5s);
  ASSERT_EQ(limiter_.tracked(), rate_limiter_t::max_keys);
  test::log_capture_t log;
  limiter_.record_failure("192.0.2.1", limiter_t0 + 40s);
  EXPECT_EQ(limiter_.failures_of("x-early"), 0u);
  EXPECT_EQ(limiter_.failures_of("y-early"), 1u);
  EXPECT_EQ(limiter_.failures_of("192.0.2.1"), 1u);
  limiter_.record_failure("192.0.2.2", limiter_t0 + 41s);
  EXPECT_EQ(limiter_.failures_of("y-early"), 0u);
  EXPECT_EQ(limiter_.failures_of("z-late"), 1u);
  // Now z-late (30 s) is older than the two new keys (40 s, 41 s).
  limiter_.record_failure("192.0.2.3", limiter_t0 + 42s);
  EXPECT_EQ(limiter_.failures_of("z-late"), 0u);
  EXPECT_EQ(limiter_.failures_of("192.0.2.1"), 1u);
  EXPECT_EQ(limiter_.failures_of("192.0.2.3"), 1u);
  EXPECT_EQ(limiter_.tracked(), rate_limiter_t::max_keys);
  EXPECT_TRUE(limiter_.is_blocked(key(0), limiter_t0 + 42s));
  EXPECT_EQ(log.count("not tracking"), 0);
}

TEST_F(FullRateLimiter, ExpiredKeysAreSweptBeforeEviction) {
  fill_blocked();
  test::log_capture_t log;
  // Every failure has left the window: the sweep frees all keys.
  limiter_.record_failure("192.0.2.1", limiter_t0 + 700s);
  EXPECT_EQ(limiter_.tracked(), 1u);
  EXPECT_EQ(log.count("not tracking"), 0);
}

} // namespace
