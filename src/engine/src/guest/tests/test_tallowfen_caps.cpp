// The host capability word: its bits, its text forms and negotiation.

#include <gtest/gtest.h>

#include "guest/tallowfen_caps.h"

namespace {

TEST(TallowfenCaps, HostWordFromFeatures) {
  EXPECT_EQ(tallowfen::host_caps({true, true, true, true}), 0x7D9u);
  EXPECT_EQ(tallowfen::host_caps({false, false, false, true}), 0x651u);
  EXPECT_EQ(tallowfen::host_caps({false, false, false, false}), 0x451u);
  EXPECT_EQ(tallowfen::host_caps({true, false, false, false}), 0x459u);
  EXPECT_EQ(tallowfen::host_caps({false, true, false, false}), 0x4D1u);
  EXPECT_EQ(tallowfen::host_caps({false, false, true, false}), 0x551u);
  // This build: the coach always, none of the three varying features yet.
  EXPECT_EQ(tallowfen::host_caps(), 0x651u);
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

} // namespace
