// Which window reaches the engine for what, and the thumbnail cache's size and age rule.

#include "proxy/proxy.h"
#include "thumbnail/thumbnail.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ProxyGate, WindowsAndPaths) {
  const std::string mp4 = "/api/tallowfen/clips/0123456789abcdef0123456789abcdef/mp4";
  const struct {
    const char* label;
    std::string method;
    std::string path;
    bool admitted;
  } cases[] = {
      {"panel", "POST", "/api/anything?x=1", true},
      {"panel", "GET", "/", true},
      {"main", "GET", "/_app/thumbnail?type=display&id=1", true},
      {"main", "POST", "/_app/thumbnail", true}, // answered 405 by the handler
      {"main", "GET", "/api/tallowfen/clips/requests/Ab-9_z/preview", true},
      {"main", "GET", "/api/tallowfen/clips/requests/a.b/preview", false},
      {"main", "GET", "/api/tallowfen/clips/requests//preview", false},
      {"main", "GET", "/api/tallowfen/clips/requests/a/b/preview", false},
      {"main", "POST", "/api/tallowfen/clips/requests/abc/preview", false},
      {"main", "GET", mp4, true},
      {"main", "GET", mp4 + "?t=3", true},
      {"main", "GET", "/api/tallowfen/clips/0123456789ABCDEF0123456789abcdef/mp4", false},
      {"main", "GET", "/api/tallowfen/clips/0123456789abcdef0123456789abcde/mp4", false},
      {"main", "POST", mp4, false},
      {"main", "GET", "/api/apps", false},
      {"main", "GET", "/", false},
      {"indicator", "GET", "/_app/thumbnail?type=display&id=1", false},
      {"join-1", "GET", "/api/apps", false},
      {"squad", "GET", mp4, false},
  };
  for (const auto& c : cases) {
    const webshell::Request request{c.method, "tfhost://localhost" + c.path, {}, {}};
    const auto refused = proxy::admit(c.label, request);
    EXPECT_EQ(!refused.has_value(), c.admitted) << c.label << " " << c.method << " " << c.path;
    if (refused) {
      EXPECT_EQ(refused->status, 403);
      EXPECT_NE(refused->body.find("This page can't reach the engine."), std::string::npos);
    }
  }
  EXPECT_FALSE(proxy::has_bad_id_char(""));
  EXPECT_TRUE(proxy::has_bad_id_char("a b"));
  EXPECT_TRUE(proxy::has_bad_id_char("\xc3\xa9"));
}

TEST(ThumbnailCache, FortyEightFreshEntriesAtMostAndOneSecondOfLife) {
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  thumbnail::Cache cache([&] { return now; });
  auto key = [](int i) { return thumbnail::Key{std::to_string(i), 320, thumbnail::Kind::window}; };
  for (int i = 1; i <= 48; ++i) {
    cache.insert(key(i), "png" + std::to_string(i));
  }
  cache.insert(key(49), "png49");
  EXPECT_EQ(cache.size(), 48u);
  EXPECT_FALSE(cache.lookup(key(49)));
  now += 999ms;
  EXPECT_EQ(cache.lookup(key(1)), "png1");
  now += 1ms;
  EXPECT_FALSE(cache.lookup(key(1))); // a second old: stale, though still held
  EXPECT_EQ(cache.size(), 48u);
  cache.insert(key(49), "png49");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup(key(49)), "png49");
  // Same id and kind at another width is another picture.
  EXPECT_FALSE(cache.lookup(thumbnail::Key{"49", 640, thumbnail::Kind::window}));
  EXPECT_FALSE(cache.lookup(thumbnail::Key{"49", 320, thumbnail::Kind::display}));
}

} // namespace
