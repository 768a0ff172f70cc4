#include "input/input_pad_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(input_pad_identity, device_seeds_match_the_reference_values) {
  EXPECT_EQ(vpad::device_seed("", 0), 0x66CAC6E878B717D7ull);
  EXPECT_EQ(vpad::device_seed("", 1), 0x66CAC5E878B71624ull);
  EXPECT_EQ(vpad::device_seed("abc", 0), 0x5E6BBE592103E639ull);
  // The last byte counts, and the separator after the key keeps "k\0" apart from "k".
  EXPECT_NE(vpad::device_seed("key1", 0), vpad::device_seed("key2", 0));
  EXPECT_NE(vpad::device_seed(std::string_view{"key\0", 4}, 0), vpad::device_seed("key", 0));
  EXPECT_EQ(vpad::device_seed("abc", 3), vpad::device_seed("abc", 3));
}

TEST(input_pad_identity, derived_identities_have_their_fixed_bits) {
  EXPECT_EQ(vpad::mac_string({0x02, 0x1A, 0x00, 0xFF, 0x10, 0x0B}), "02:1a:00:ff:10:0b");
  EXPECT_EQ(vpad::instance_id(0x1A2B), "TFVPAD_0000000000001A2B");
  for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{0x1A2B},
                             ~std::uint64_t{0}, vpad::device_seed("abc", 0)}) {
    SCOPED_TRACE(seed);
    const auto mac = vpad::mac_address(seed);
    EXPECT_EQ(mac[0] & 0x03, 0x02); // locally administered, unicast
    EXPECT_EQ(mac, vpad::mac_address(seed));
    const auto id = vpad::container_id(seed);
    EXPECT_EQ(id[6] >> 4, 0x8);
    EXPECT_EQ(id[8] >> 6, 0b10);
  }
  // SplitMix64 of 0 is 0xE220A8397B1DCDAF: the MAC is its low 48 bits, first byte marked.
  EXPECT_EQ(vpad::mac_string(vpad::mac_address(0)), "aa:39:7b:1d:cd:af");
}

TEST(input_pad_identity, guest_device_key_prefers_cloud_then_certificate) {
  EXPECT_EQ(vpad::device_key_for_guest("", "", "g7"), "guest:g7");
  EXPECT_EQ(vpad::device_key_for_guest("c1", "cert", "g7"), "cloud:c1");
  EXPECT_EQ(vpad::device_key_for_guest("", "cert", "g7"), "cert:cert");
  EXPECT_EQ(vpad::device_key_for_guest("", "", ""), "guest:");
}

TEST(input_pad_identity, slot_memory_keeps_the_newest_64_seeds) {
  vpad::slot_memory_t memory;
  for (std::uint64_t seed = 1; seed <= 65; ++seed) {
    memory.remember(seed, static_cast<std::int32_t>(seed % 16));
  }
  EXPECT_EQ(memory.size(), 64u);
  EXPECT_FALSE(memory.preferred(1));
  EXPECT_EQ(memory.preferred(2), 2);

  // Remembering again moves the seed to the newest place with its new slot.
  memory.remember(2, 9);
  EXPECT_EQ(memory.size(), 64u);
  EXPECT_EQ(memory.preferred(2), 9);
  memory.remember(100, 0);
  EXPECT_EQ(memory.preferred(2), 9); // seed 3, now the oldest, went instead
  EXPECT_FALSE(memory.preferred(3));
}

} // namespace
