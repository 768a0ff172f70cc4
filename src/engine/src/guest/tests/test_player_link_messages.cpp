// The players' view, visibility and preference messages as bytes on the wire, the caps the
// preferences give, the region that fills a player of another aspect, and the permission bits
// of a player paired for play.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "guest/guest_permissions.h"
#include "guest/player_link.h"

namespace {

using rect_t = platf::norm_rect_t;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

// A view message as the players write it, with `extra` zero bytes after its 20.
std::string view_bytes(int version, int mode, float x, float y, float w, float h,
                       std::size_t extra = 0) {
  std::string out = bytes({version, mode, 0, 0});
  for (float f : {x, y, w, h}) {
    put_le32(out, std::bit_cast<std::uint32_t>(f));
  }
  out.append(extra, '\0');
  return out;
}

void expect_rect(const rect_t& got, const rect_t& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.width, want.width, 1e-6);
  EXPECT_NEAR(got.height, want.height, 1e-6);
}

TEST(PlayerLinkMessages, ViewMessages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct case_t {
    const char* name;
    std::string payload;
    std::optional<rect_t> region; // nothing: the whole picture
    bool valid = true;
  };
  const case_t cases[] = {
      {"whole picture", view_bytes(1, 0, 0, 0, 0, 0), std::nullopt},
      {"mode 0 ignores its floats", view_bytes(1, 0, nan, -3, 0, inf), std::nullopt},
      {"a region as asked", view_bytes(1, 1, 0.25f, 0.5f, 0.5f, 0.25f),
       rect_t{0.25, 0.5, 0.5, 0.25}},
      {"24 bytes read from their first 20", view_bytes(2, 1, 0.25f, 0.5f, 0.5f, 0.25f, 4),
       rect_t{0.25, 0.5, 0.5, 0.25}},
      {"narrow grows about its centre", view_bytes(1, 1, 0.5f, 0.0f, 0.05f, 1.0f),
       rect_t{0.4625, 0.0, 0.125, 1.0}},
      {"narrow at the left edge stays in", view_bytes(1, 1, 0.01f, 0.0f, 0.05f, 1.0f),
       rect_t{0.0, 0.0, 0.125, 1.0}},
      {"past the right edge", view_bytes(1, 1, 0.9f, 0.0f, 0.5f, 1.0f), rect_t{0.5, 0.0, 0.5, 1.0}},
      {"wider than the picture", view_bytes(1, 1, -0.5f, -1.0f, 3.0f, 2.0f),
       rect_t{0.0, 0.0, 1.0, 1.0}},
      {"19 bytes", view_bytes(1, 1, 0.25f, 0.25f, 0.5f, 0.5f).substr(0, 19), {}, false},
      {"empty", "", {}, false},
      {"version 0", view_bytes(0, 1, 0.25f, 0.25f, 0.5f, 0.5f), {}, false},
      {"mode 2", view_bytes(1, 2, 0.25f, 0.25f, 0.5f, 0.5f), {}, false},
      {"mode 255", view_bytes(1, 255, 0.25f, 0.25f, 0.5f, 0.5f), {}, false},
      {"zero width", view_bytes(1, 1, 0.25f, 0.25f, 0.0f, 0.5f), {}, false},
      {"negative height", view_bytes(1, 1, 0.25f, 0.25f, 0.5f, -0.5f), {}, false},
      {"NaN x", view_bytes(1, 1, nan, 0.25f, 0.5f, 0.5f), {}, false},
      {"infinite y", view_bytes(1, 1, 0.25f, -inf, 0.5f, 0.5f), {}, false},
      {"infinite width", view_bytes(1, 1, 0.25f, 0.25f, inf, 0.5f), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = player_link::parse_view_message(c.payload);
    ASSERT_EQ(view.has_value(), c.valid);
    if (!view) {
      continue;
    }
    EXPECT_EQ(view->region, c.region.has_value());
    expect_rect(view->rect, c.region.value_or(rect_t{0, 0, 1, 1}));
  }
}

TEST(PlayerLinkMessages, VisibilityMessages) {
  struct case_t {
    std::string payload;
    std::optional<bool> visible;
  };
  const case_t cases[] = {
      {bytes({1, 1}), true},
      {bytes({1, 0}), false},
      {bytes({7, 1, 9}), true},
      {bytes({1, 2}), std::nullopt},
      {bytes({0, 1}), std::nullopt},
      {bytes({1}), std::nullopt},
      {"", std::nullopt},
      {bytes({1, 0xFF}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    EXPECT_EQ(player_link::parse_visibility_message(c.payload), c.visible);
  }
}

// The preferences as the players write them: version, data saver, 16-bit fps, 32-bit kbps,
// and from 9 and 13 bytes on the goal and the client cap.
std::string prefs_bytes(int saver, int fps, std::uint32_t kbps, std::optional<int> goal = {},
                        std::optional<std::uint32_t> client = {}) {
  std::string out = bytes({1, saver, fps & 0xFF, fps >> 8});
  put_le32(out, kbps);
  if (goal) {
    out.push_back(static_cast<char>(*goal));
  }
  if (client) {
    put_le32(out, *client);
  }
  return out;
}

TEST(PlayerLinkMessages, PreferenceMessages) {
  struct case_t {
    const char* name;
    std::string payload;
    std::optional<player_link::stream_prefs_t> prefs;
    unsigned fps_cap = 0;
    unsigned bitrate_cap = 0;
  };
  using prefs_t = player_link::stream_prefs_t;
  const case_t cases[] = {
      {"8 bytes, data saver, no caps", bytes({1, 1, 0, 0, 0, 0, 0, 0}), prefs_t{true, 0, 0, 0, 0},
       30, 4000},
      {"8 bytes, no data saver, no caps", bytes({1, 0, 0, 0, 0, 0, 0, 0}),
       prefs_t{false, 0, 0, 0, 0}, 0, 0},
      {"data saver over 60 fps", prefs_bytes(1, 60, 0), prefs_t{true, 60, 0, 0, 0}, 30, 4000},
      {"data saver under 24 fps", prefs_bytes(1, 24, 0), prefs_t{true, 24, 0, 0, 0}, 24, 4000},
      {"data saver at 29 fps and 3999 kbps", prefs_bytes(2, 29, 3999),
       prefs_t{true, 29, 3999, 0, 0}, 29, 3999},
      {"data saver at 30 fps and 4000 kbps", prefs_bytes(1, 30, 4000),
       prefs_t{true, 30, 4000, 0, 0}, 30, 4000},
      {"data saver over 10000 kbps", prefs_bytes(1, 0, 10000), prefs_t{true, 0, 10000, 0, 0}, 30,
       4000},
      {"no data saver keeps 144 fps and 50000 kbps", prefs_bytes(0, 144, 50000),
       prefs_t{false, 144, 50000, 0, 0}, 144, 50000},
      {"fps as a 16-bit field", prefs_bytes(0, 0xFFFF, 0), prefs_t{false, 65535, 0, 0, 0}, 65535,
       0},
      {"bitrate at the limit", prefs_bytes(0, 0, 1000000), prefs_t{false, 0, 1000000, 0, 0}, 0,
       1000000},
      {"bitrate over the limit", prefs_bytes(0, 0, 1000001), prefs_t{false, 0, 1000000, 0, 0}, 0,
       1000000},
      {"bitrate 2^31 is large, not negative", prefs_bytes(0, 0, 0x80000000u),
       prefs_t{false, 0, 1000000, 0, 0}, 0, 1000000},
      {"bitrate 2^32 - 1", prefs_bytes(0, 0, 0xFFFFFFFFu), prefs_t{false, 0, 1000000, 0, 0}, 0,
       1000000},
      {"9 bytes with a goal", prefs_bytes(0, 0, 0, 3), prefs_t{false, 0, 0, 3, 0}, 0, 0},
      {"goal 7 reads as none", prefs_bytes(0, 0, 0, 7), prefs_t{false, 0, 0, 0, 0}, 0, 0},
      {"goal 4 reads as none", prefs_bytes(0, 0, 0, 4, 0), prefs_t{false, 0, 0, 0, 0}, 0, 0},
      {"12 bytes: no client cap yet", prefs_bytes(0, 0, 0, 2) + bytes({0x10, 0x27, 0}),
       prefs_t{false, 0, 0, 2, 0}, 0, 0},
      {"13 bytes with a client cap", prefs_bytes(0, 60, 8000, 1, 25000),
       prefs_t{false, 60, 8000, 1, 25000}, 60, 8000},
      {"client cap 5,000,000", prefs_bytes(0, 0, 0, 2, 5000000), prefs_t{false, 0, 0, 2, 1000000},
       0, 0},
      {"client cap 2^31", prefs_bytes(0, 0, 0, 2, 0x80000000u), prefs_t{false, 0, 0, 2, 1000000}, 0,
       0},
      {"bytes after 13 ignored", prefs_bytes(1, 0, 0, 1, 3000) + bytes({9, 9, 9}),
       prefs_t{true, 0, 0, 1, 3000}, 30, 4000},
      {"any non-zero data saver byte", prefs_bytes(0x80, 0, 0), prefs_t{true, 0, 0, 0, 0}, 30,
       4000},
      {"7 bytes", bytes({1, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"version 0", bytes({0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prefs = player_link::parse_prefs_message(c.payload);
    ASSERT_EQ(prefs.has_value(), c.prefs.has_value());
    if (!prefs) {
      continue;
    }
    EXPECT_EQ(prefs->data_saver, c.prefs->data_saver);
    EXPECT_EQ(prefs->max_fps, c.prefs->max_fps);
    EXPECT_EQ(prefs->max_bitrate_kbps, c.prefs->max_bitrate_kbps);
    EXPECT_EQ(prefs->goal, c.prefs->goal);
    EXPECT_EQ(prefs->client_cap_kbps, c.prefs->client_cap_kbps);
    EXPECT_EQ(prefs->fps_cap(), c.fps_cap);
    EXPECT_EQ(prefs->bitrate_cap(), c.bitrate_cap);
  }
}

TEST(PlayerLinkMessages, FillRegionIsTheCentreAtTheTargetsAspect) {
  struct case_t {
    const char* name;
    int sw, sh, tw, th;
    rect_t want;
  };
  const case_t cases[] = {
      {"portrait on a wide picture", 1920, 1080, 1080, 1920, {0.341796875, 0.0, 0.31640625, 1.0}},
      {"same aspect", 1920, 1080, 1920, 1080, {0, 0, 1, 1}},
      {"same aspect, other size", 1920, 1080, 1280, 720, {0, 0, 1, 1}},
      {"4:3 on 16:9", 1920, 1080, 960, 720, {0.125, 0.0, 0.75, 1.0}},
      {"16:9 on 4:3", 1024, 768, 1280, 720, {0.0, 0.125, 1.0, 0.75}},
      {"16:9 on 32:9", 3840, 1080, 1920, 1080, {0.25, 0.0, 0.5, 1.0}},
      {"a sliver grows to an eighth", 1000, 100, 1, 100, {0.4375, 0.0, 0.125, 1.0}},
      {"a flat strip grows to an eighth", 100, 1000, 100, 1, {0.0, 0.4375, 1.0, 0.125}},
      {"no source width", 0, 1080, 960, 720, {0, 0, 1, 1}},
      {"negative source height", 1920, -1, 960, 720, {0, 0, 1, 1}},
      {"no target width", 1920, 1080, 0, 720, {0, 0, 1, 1}},
      {"negative target height", 1920, 1080, 960, -720, {0, 0, 1, 1}},
      {"largest sizes",
       std::numeric_limits<int>::max(),
       1,
       1,
       std::numeric_limits<int>::max(),
       {0.4375, 0.0, 0.125, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = player_link::fill_region(c.sw, c.sh, c.tw, c.th);
    EXPECT_DOUBLE_EQ(r.x, c.want.x);
    EXPECT_DOUBLE_EQ(r.y, c.want.y);
    EXPECT_DOUBLE_EQ(r.width, c.want.width);
    EXPECT_DOUBLE_EQ(r.height, c.want.height);
  }
}

TEST(PlayerLinkMessages, PlayerMaskOfTheOwnersAndOfAGuestsPlayer) {
  using guest_session::permissions_t;
  const permissions_t none{};
  const permissions_t all{true, true, true, true, true};
  const permissions_t keyboard_mouse{false, true, true, false, false};
  const permissions_t point_only{false, false, false, false, true};
  const permissions_t keys_as_pad{false, true, false, true, false};
  auto with_point = [](permissions_t p) {
    p.point_draw = true;
    return p;
  };
  using guest_session::role_e;
  struct case_t {
    const char* name;
    permissions_t permissions;
    bool own;
    std::uint32_t mask;
  };
  const case_t cases[] = {
      {"owner, no rights", none, true, 0x3DF},
      {"owner, every right", all, true, 0x3DF},
      {"owner, keyboard and mouse", keyboard_mouse, true, 0x3DF},
      {"guest, keyboard and mouse", keyboard_mouse, false, 0x1A},
      {"guest, nothing: joins only", none, false, 0x002},
      {"guest, pointing and drawing only", point_only, false, 0x302},
      {"guest, controller preset", guest_session::preset(role_e::controller), false, 0x26},
      {"guest, keyboard taken as a pad", keys_as_pad, false, 0x22},
      {"guest, keyboard and mouse preset, pointing",
       with_point(guest_session::preset(role_e::keyboard_mouse)), false, 0x31E},
      {"guest, every right", all, false, 0x336},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(player_link::player_mask(c.permissions, c.own), c.mask);
  }
}

} // namespace
