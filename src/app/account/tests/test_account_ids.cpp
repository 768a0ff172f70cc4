// The checks of what the page hands in: an account ID as a person typed it, and an identifier
// that goes into a cloud path.

#include "account/ids.h"
#include "shell/account_ids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(TypedAccountId, WhiteSpaceAndHashesGoAndSixDigitsStay) {
  // Every White_Space character, in the middle of the digits.
  for (const char* space :
       {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
        "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
        "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
    const std::string typed = std::string{"48"} + space + "21" + space + space + "93" + space;
    EXPECT_EQ(shell::typed_account_id(typed), std::optional<std::string>{"482193"}) << typed;
  }
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"482193", "482193"},
      {"012345", "012345"}, // the cloud judges a leading zero
      {"#482193", "482193"},
      {" # 482 193 ", "482193"},
      {"##48#21#93#", "482193"},
      {"48219", std::nullopt},
      {"4821930", std::nullopt},
      {"# 48219", std::nullopt},
      {"48219a", std::nullopt},
      {"482-193", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"482\u200b193", std::nullopt},                       // zero width: not white space
      {"\uff14\uff18\uff12\uff11\uff19\uff13", std::nullopt}, // full-width digits
      {"48\xc2" "2193", std::nullopt},                        // a broken UTF-8 sequence
  };
  for (const auto& [typed, id] : cases) {
    EXPECT_EQ(shell::typed_account_id(typed), id) << typed;
  }
}

TEST(CloudId, OneTo128LettersDigitsDashColonUnderscore) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"pk1", true},
      {"AZaz09-:_", true},
      {std::string(128, 'k'), true},
      {std::string(129, 'k'), false},
      {"", false},
      {"pk/1", false},
      {"pk 1", false},
      {"pk.1", false},
      {"..", false},
      {"pk%2F1", false},
      {"pk?1", false},
      {"pk#1", false},
      {"p\u00e9", false},
      {std::string("pk\0", 3), false},
  };
  for (const auto& [id, accepted] : cases) {
    const auto refusal = account::check_cloud_id(id);
    EXPECT_EQ(!refusal, accepted) << id;
    if (refusal) {
      EXPECT_EQ(refusal->code, "malformed");
      EXPECT_EQ(refusal->message, "That device or session isn't on your account.");
    }
  }
}

} // namespace
