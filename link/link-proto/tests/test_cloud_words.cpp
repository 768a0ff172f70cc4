// The word list: its ends, its shape, and the same list as Debian's copy of the published one.

#include "link_proto/cloud.h"

#include "../src/word_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using link_proto::cloud::WORDS;

TEST(CloudWords, Ends) {
  const struct {
    std::size_t index;
    std::string_view word;
  } cases[] = {{0, "ABANDON"}, {1, "ABILITY"}, {2, "ABLE"}, {3, "ABOUT"}, {1024, "LENGTH"}, {2047, "ZOO"}};
  for (const auto& c : cases) {
    EXPECT_EQ(WORDS[c.index], c.word) << c.index;
  }
  EXPECT_EQ(WORDS.size(), 2048u);
}

TEST(CloudWords, UpperCaseThreeToEightLettersUniqueInFour) {
  std::set<std::string_view> prefixes;
  for (const auto word : WORDS) {
    EXPECT_TRUE(word.size() >= 3 && word.size() <= 8) << word;
    EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << word;
    EXPECT_TRUE(prefixes.insert(word.substr(0, 4)).second) << word;
  }
}

TEST(CloudWords, SameAsTheDebianCopy) {
  // python3-mnemonic's copy of the published English list (scripts/setup installs it).
  const std::filesystem::path list = "/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt";
  std::ifstream file(list);
  ASSERT_TRUE(file) << list << " is missing";
  std::vector<std::string> expected;
  for (std::string word; file >> word;) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    expected.push_back(word);
  }
  EXPECT_EQ(std::vector<std::string>(WORDS.begin(), WORDS.end()), expected);
}

TEST(CloudWords, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string_view> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = WORDS[2047 - i]; });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(seen.front(), "ZOO");
  EXPECT_EQ(seen.back(), WORDS[2040]);
}

// A text of `count` lines "W<n>", each ended by `end`.
std::string lines(std::size_t count, std::string_view end) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "W" + std::to_string(i);
    out += end;
  }
  return out;
}

TEST(CloudWords, SplitLines) {
  // The words look into the text, which stays here.
  const std::string plain_text = lines(2048, "\n");
  const auto plain = link_proto::cloud::split_words(plain_text);
  EXPECT_EQ(plain[0], "W0");
  EXPECT_EQ(plain[2047], "W2047");
  const std::string windows_text = lines(2048, "\r\n");
  const auto windows = link_proto::cloud::split_words(windows_text);
  EXPECT_EQ(windows[5], "W5");
  EXPECT_EQ(windows[2047], "W2047");
  // The last line may lack its line feed.
  auto open = lines(2048, "\n");
  open.pop_back();
  EXPECT_EQ(link_proto::cloud::split_words(open)[2047], "W2047");
}

TEST(CloudWordsDeathTest, WrongCountsStop) {
  EXPECT_DEATH(link_proto::cloud::split_words(lines(2047, "\n")), "^2048 words");
  EXPECT_DEATH(link_proto::cloud::split_words(lines(2049, "\n")), "exactly 2048 words");
  EXPECT_DEATH(link_proto::cloud::split_words(""), "^2048 words");
}

} // namespace
