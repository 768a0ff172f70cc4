// The host capability word: its bits, its text forms and negotiation.

#include <gtest/gtest.h>

#include <functional>

#include "core/utility.h"
#include "guest/tallowfen_caps.h"

namespace {

TEST(TallowfenCaps, HostWordFromFeatures) {
  EXPECT_EQ(tallowfen::host_caps({true, true, true, true}), 0x7D9u);
  EXPECT_EQ(tallowfen::host_caps({false, false, false, true}), 0x651u);
  EXPECT_EQ(tallowfen::host_caps({false, false, false, false}), 0x451u);
  EXPECT_EQ(tallowfen::host_caps({true, false, false, false}), 0x459u);
  EXPECT_EQ(tallowfen::host_caps({false, true, false, false}), 0x4D1u);
  EXPECT_EQ(tallowfen::host_caps({false, false, true, false}), 0x551u);
  // This build: the coach and rewind always; no microphone here, and no cursor hub probe yet.
  EXPECT_EQ(tallowfen::host_caps(), 0x751u);
}

TEST(TallowfenCaps, TextForms) {
  EXPECT_EQ(tallowfen::caps_hex(0x7D9), "7d9");
  EXPECT_EQ(tallowfen::caps_hex(0x651), "651");
  EXPECT_EQ(tallowfen::caps_hex(0), "0");
  EXPECT_EQ(tallowfen::caps_hex(0xFFFFFFFF), "ffffffff");

  const std::pair<const char*, std::uint32_t> cases[] = {
      {"651", 0x651},   {"00000651", 0x651}, {"000000651", 0},
      {"7D9", 0x7D9},   {"7d9", 0x7D9},      {"ffffffff", 0xFFFFFFFF},
      {"0", 0},         {"00000000", 0},     {"", 0},
      {"0x651", 0},     {"+651", 0},         {"-1", 0},
      {" 651", 0},      {"651 ", 0},         {"65g", 0},
      {"123456789", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(tallowfen::parse_caps(text), value) << '"' << text << '"';
  }
}

TEST(TallowfenCaps, Negotiation) {
  const auto host = tallowfen::host_caps();
  const auto none = tallowfen::negotiate(0);
  EXPECT_EQ(none.client, 0u);
  EXPECT_EQ(none.host, host);
  EXPECT_EQ(none.agreed, 0u);

  const auto all = tallowfen::negotiate(0xFFFFFFFF);
  EXPECT_EQ(all.client, 0xFFFFFFFFu);
  EXPECT_EQ(all.agreed, host);

  const auto [client, host_word, agreed] = tallowfen::negotiate(0x389);
  EXPECT_EQ(client, 0x389u);
  EXPECT_EQ(host_word, host);
  EXPECT_EQ(agreed, 0x389u & host);
}

// Each varying feature adds exactly its own bit; no other bit is ever set, and the coach keeps
// every word of this build at 0x651 or more.
TEST(TallowfenCaps, EveryFeatureCombination) {
  for (int bits = 0; bits < 16; ++bits) {
    const tallowfen::host_features_t features{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                              (bits & 8) != 0};
    const std::uint32_t expected = 0x451u | (features.microphone ? 0x8u : 0u) |
                                   (features.cursor ? 0x80u : 0u) |
                                   (features.rewind ? 0x100u : 0u) | (features.coach ? 0x200u : 0u);
    const auto word = tallowfen::host_caps(features);
    EXPECT_EQ(word, expected) << bits;
    EXPECT_EQ(word & ~0x7D9u, 0u) << bits;
    if (features.coach) {
      EXPECT_GE(word, 0x651u) << bits;
    }
  }
}

// Rewind and the coach are always on; the cursor channel follows the probe the hub's service
// installs, and is off while none is installed or the hub has no cursor source.
TEST(TallowfenCaps, ThisBuildsFeatures) {
  const auto restore = util::fail_guard([] { tallowfen::set_cursor_hub_probe({}); });
  const struct {
    const char* name;
    std::function<bool()> probe;
    bool cursor;
  } cases[] = {
      {"no probe", {}, false},
      {"hub without a source", [] { return false; }, false},
      {"hub with a source", [] { return true; }, true},
      {"probe removed", {}, false},
  };
  for (const auto& c : cases) {
    tallowfen::set_cursor_hub_probe(c.probe);
    const auto features = tallowfen::host_features();
    EXPECT_EQ(features.cursor, c.cursor) << c.name;
    EXPECT_TRUE(features.rewind) << c.name;
    EXPECT_TRUE(features.coach) << c.name;
    const auto word = tallowfen::host_caps();
    EXPECT_EQ(word, tallowfen::host_caps(features)) << c.name;
    EXPECT_EQ((word & tallowfen::cap_cursor) != 0, c.cursor) << c.name;
    EXPECT_NE(word & tallowfen::cap_rewind, 0u) << c.name;
    EXPECT_EQ(word & tallowfen::fixed_caps, tallowfen::fixed_caps) << c.name;
    EXPECT_NE(word & tallowfen::cap_coach, 0u) << c.name;
    // A player that announces the cursor channel gets it exactly when the host offers it.
    EXPECT_EQ(tallowfen::negotiate(word | tallowfen::cap_cursor).agreed & tallowfen::cap_cursor,
              c.cursor ? tallowfen::cap_cursor : 0u)
        << c.name;
  }
}

TEST(TallowfenCaps, ParseRefusesWhatIsNotBareHex) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"aBcD", 0xABCD},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"0000000f", 0xF},
      {"00000000f", 0},
      {"000000000", 0},
      {"0000000", 0},
      {std::string_view{"65\0", 3}, 0},
      {std::string_view{"\0" "651", 4}, 0},
      {"\t651", 0},
      {"651\n", 0},
      {"6 5", 0},
      {"g", 0},
      {"0X651", 0},
      {"h651", 0},
      {"\xEF\xBC\x91", 0},
      {"651\xC2\xA0", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(tallowfen::parse_caps(text), value) << '"' << text << '"';
  }
}

TEST(TallowfenCaps, HexRoundTrips) {
  for (int bit = 0; bit < 32; ++bit) {
    const auto word = std::uint32_t{1} << bit;
    const auto text = tallowfen::caps_hex(word);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(bit / 4 + 1)) << text;
    EXPECT_EQ(tallowfen::parse_caps(text), word) << text;
  }
  for (const std::uint32_t word : {0x0u, 0x451u, 0x651u, 0x7D9u, 0x10u, 0xDEADBEEFu}) {
    EXPECT_EQ(tallowfen::parse_caps(tallowfen::caps_hex(word)), word) << word;
  }
}

TEST(TallowfenCaps, NegotiationKeepsOnlyWhatBothSupport) {
  const auto host = tallowfen::host_caps();
  // A player that knows only the clock probes.
  EXPECT_EQ(tallowfen::negotiate(0x1).agreed, 0x1u);
  // Bits no host ever sets agree to nothing, and are still reported as the client's word.
  const auto foreign = tallowfen::negotiate(~0x7D9u);
  EXPECT_EQ(foreign.client, ~0x7D9u);
  EXPECT_EQ(foreign.agreed, 0u);
  // The cursor bit a player announces stays off while the host has no cursor hub; rewind is
  // agreed with a player that announces it.
  const auto wants_more = tallowfen::negotiate(host | tallowfen::cap_cursor | tallowfen::cap_rewind);
  EXPECT_EQ(wants_more.agreed, host);
  EXPECT_EQ(wants_more.agreed & tallowfen::cap_cursor, 0u);
  EXPECT_NE(wants_more.agreed & tallowfen::cap_rewind, 0u);
}

} // namespace
