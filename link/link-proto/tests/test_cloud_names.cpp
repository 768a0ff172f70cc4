// What people type for the cloud: display names and public account ids.

#include "link_proto/cloud.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using link_proto::cloud::clean_name;
using link_proto::cloud::parse_public_id;

TEST(CloudNames, TrimmedOneToThirtyTwoCharactersWithoutControls) {
  const std::optional<std::string> none;
  // 32 characters of two bytes each and of three bytes each.
  std::string cyrillic, kana;
  for (int i = 0; i < 32; ++i) {
    cyrillic += "\u0436";
    kana += "\u30ab";
  }
  const struct {
    std::string text;
    std::optional<std::string> clean;
  } cases[] = {
      {"  Robin  ", "Robin"},
      {"\t\u3000Robin\u2028\n", "Robin"},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), none},
      {"  " + std::string(32, 'a') + " ", std::string(32, 'a')},
      {cyrillic, cyrillic},
      {kana, kana},
      {kana + "\u30ab", none},
      {"\u00e9t\u00e9 \u2019s", "\u00e9t\u00e9 \u2019s"},
      {"Fen\u00a0PC", "Fen\u00a0PC"}, // no control, and only the ends are trimmed
      {"", none},
      {"   ", none},
      {"\u00a0\u2003", none},
      {"be\u0007ll", none},
      {"be\u0085ll", none},
      {"tab\tinside", none},
      {"del\x7f", none},
      {"c1\u009f", none},
      {std::string{"nul\0x", 5}, none},
      {"bad \xff", none},
      {"cut \xe3\x82", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_name(c.text), c.clean) << c.text;
  }
}

TEST(CloudIds, SixDigitsWithOrWithoutNumberSigns) {
  const std::optional<std::string> none;
  const std::optional<std::string> id = "482193";
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"482193", id},
      {"#482193", id},
      {"###482193", id},
      {"# 482193", id},
      {"  #\t482193 \n", id},
      {"\u3000#482193\u00a0", id},
      {"100000", "100000"},
      {"999999", "999999"},
      {"082193", none},
      {"#082193", none},
      {"48219", none},
      {"4821934", none},
      {"482 193", none},
      {"48219a", none},
      {"#48219#3", none},
      {"482193#", none},
      {"+482193", none},
      {"\uff14\uff18\uff12\uff11\uff19\uff13", none}, // full-width digits
      {"", none},
      {"#", none},
      {"#\xff", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_public_id(c.text), c.expected) << c.text;
  }
}

} // namespace
