#include "core/utility.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (auto v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

template <class T> T from_memory(std::initializer_list<std::uint8_t> in_memory) {
  T value{};
  std::memcpy(&value, std::data(in_memory), sizeof(T));
  return value;
}

int release_calls = 0;
void release_int(int* p) {
  ++release_calls;
  delete p;
}

} // namespace

TEST(util_hex, writes_numbers_most_significant_first_unless_reversed) {
  const auto value = from_memory<std::uint32_t>({0x0D, 0x0C, 0x0B, 0x0A});
  EXPECT_EQ(util::hex(value).to_string(), "0A0B0C0D");
  EXPECT_EQ(util::Hex<std::uint32_t>(value, true).to_string_view(), "0D0C0B0A");
  EXPECT_EQ(util::hex(std::uint16_t{0x5600}).to_string(), "5600");
  EXPECT_EQ(util::hex(std::uint8_t{0xAF}).to_string(), "AF");
}

TEST(util_hex, digests_written_last_byte_first) {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(i * 8);
  }
  const auto text = util::hex(digest).to_string();
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 4), "F8F0");
  EXPECT_EQ(text.substr(60), "0800");
  EXPECT_EQ(util::hex(digest, true).to_string().substr(0, 4), "0008");
}

TEST(util_from_hex, reads_integers) {
  struct case_t {
    const char* text;
    bool rev;
    std::uint32_t expected;
  };
  const case_t cases[] = {
      {"1234", false, 0x1234},
      {"12:34", false, 0x1234},
      {"abc", false, 0xABC},
      {"ABC", false, 0xABC},
      {"123456789", false, 0x23456789}, // surplus leading digit dropped
      {"0x10", false, 0x2110},          // "x" is a letter (33), so it counts as a digit
      {"", false, 0},
      {" - : ", false, 0},
      {"1234", true, 0x34120000},
      {"7", false, 0x7},
      {"g0", false, 0x00}, // g is 16: (16 * 16) mod 256 = 0
      {"0g", false, 0x10}, // as a low digit, g sets bit 4
      {"\xff\x80"
       "1f",
       false, 0x1F}, // bytes of 128 and above are skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::from_hex<std::uint32_t>(c.text, c.rev), c.expected)
        << '"' << c.text << "\" rev " << c.rev;
  }
}

TEST(util_from_hex, rev_orders_bytes_in_memory) {
  const auto value = util::from_hex<std::uint32_t>("1234", true);
  std::array<std::uint8_t, 4> memory;
  std::memcpy(memory.data(), &value, 4);
  EXPECT_EQ(memory, (std::array<std::uint8_t, 4>{0x00, 0x00, 0x12, 0x34}));
}

TEST(util_from_hex, fills_byte_arrays_from_the_end_of_the_text) {
  using array_t = std::array<std::uint8_t, 16>;
  const std::string text = "000102030405060708090A0B0C0D0E0F";
  const auto plain = util::from_hex<array_t>(text);
  const auto rev = util::from_hex<array_t>(text, true);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(plain[i], 15 - i);
    EXPECT_EQ(rev[i], i);
  }
  // Too few digits: the missing bytes are 0.
  const auto short_one = util::from_hex<array_t>("0102", true);
  EXPECT_EQ(short_one[15], 0x02);
  EXPECT_EQ(short_one[14], 0x01);
  EXPECT_EQ(short_one[0], 0x00);
}

TEST(util_from_hex_vec, reads_bytes) {
  struct case_t {
    const char* text;
    bool rev;
    std::string expected;
  };
  const case_t cases[] = {
      {"0A1B", true, bytes({0x0A, 0x1B})},
      {"0A1B", false, bytes({0x1B, 0x0A})},
      {"ABC", true, bytes({0xBC})}, // odd count: the first digit is unused
      {"a", true, ""},
      {"", false, ""},
      {"0a:1B-ff", true, bytes({0x0A, 0x1B, 0xFF})},
      {"zz", true, bytes({0x33})}, // z is 35: ((35 * 16) mod 256) | 35
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::from_hex_vec(c.text, c.rev), c.expected) << '"' << c.text << '"';
  }
}

TEST(util_from_hex_vec, round_trips_with_hex) {
  const std::array<std::uint8_t, 8> value{0x00, 0x7F, 0x80, 0xFF, 0x12, 0xAB, 0xCD, 0xEF};
  const auto text = util::hex(value, true).to_string();
  EXPECT_EQ(text, "007F80FF12ABCDEF");
  const auto back = util::from_hex_vec(text, true);
  ASSERT_EQ(back.size(), value.size());
  EXPECT_EQ(std::memcmp(back.data(), value.data(), value.size()), 0);
}

TEST(util_buffer, is_zeroed_and_moves_its_storage) {
  util::buffer_t<std::uint8_t> buffer{16};
  ASSERT_EQ(buffer.size(), 16u);
  for (auto b : buffer) {
    EXPECT_EQ(b, 0);
  }
  buffer[3] = 7;
  const auto* storage = buffer.data();
  util::buffer_t<std::uint8_t> moved{std::move(buffer)};
  EXPECT_EQ(moved.data(), storage);
  EXPECT_EQ(moved[3], 7);
  EXPECT_EQ(buffer.size(), 0u);

  util::buffer_t<std::uint8_t> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.size(), 16u);
  EXPECT_TRUE(moved.empty());
}

TEST(util_uniq_ptr, calls_its_release_function_once) {
  release_calls = 0;
  {
    util::uniq_ptr<int, util::Destroy<release_int>> p{new int{1}};
    util::uniq_ptr<int, util::Destroy<release_int>> empty;
    p.reset(new int{2});
    EXPECT_EQ(release_calls, 1);
  }
  EXPECT_EQ(release_calls, 2);
}

TEST(util_fail_guard, runs_unless_disabled) {
  int runs = 0;
  {
    auto guard = util::fail_guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    auto guard = util::fail_guard([&] { ++runs; });
    guard.disable();
  }
  EXPECT_EQ(runs, 1);
  {
    auto outer = util::fail_guard([&] { ++runs; });
    auto moved = std::move(outer); // only the guard that holds it runs it
    EXPECT_FALSE(outer.enabled());
  }
  EXPECT_EQ(runs, 2);
}

TEST(util_either, holds_one_side) {
  util::Either<std::string, int> ok{std::string{"buffer"}};
  util::Either<std::string, int> err{-22};
  EXPECT_TRUE(ok.has_left());
  EXPECT_EQ(ok.left(), "buffer");
  EXPECT_TRUE(err.has_right());
  EXPECT_EQ(err.right(), -22);
}

TEST(util_string_hash, looks_up_without_a_string) {
  std::unordered_map<std::string, int, util::transparent_string_hash, std::equal_to<>> map;
  map["packetsize"] = 1;
  EXPECT_EQ(map.find(std::string_view{"packetsize"})->second, 1);
  EXPECT_EQ(map.find("packetsize")->second, 1);
  EXPECT_EQ(map.find(std::string_view{"missing"}), map.end());
}
