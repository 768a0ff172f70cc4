#include "input/input_pad_identity.h"

#include <algorithm>
#include <cstdio>

#include "core/byte_order.h"

namespace vpad {

namespace {

constexpr std::uint64_t fnv_prime = 0x100000001B3ull;
// Our own starting state in place of the FNV offset basis, so seeds are ours alone.
constexpr std::uint64_t seed_start = 0xD141783FB61C82FFull;

// The output function of SplitMix64.
constexpr std::uint64_t mix(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

} // namespace

std::uint64_t device_seed(std::string_view key, std::uint8_t index) {
  std::uint64_t h = seed_start;
  for (unsigned char b : key) {
    h = (h ^ b) * fnv_prime;
  }
  h *= fnv_prime; // as if a zero byte ended the key, so a key never runs into the index
  h = (h ^ index) * fnv_prime;
  return h <= 1 ? 1 : h;
}

mac_t mac_address(std::uint64_t seed) {
  const std::uint64_t z = mix(seed);
  mac_t mac;
  for (int i = 0; i < 6; ++i) {
    mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(z >> (40 - 8 * i));
  }
  mac[0] = static_cast<std::uint8_t>((mac[0] | 0x02) & 0xFE);
  return mac;
}

std::string mac_string(const mac_t& mac) {
  char buffer[18];
  std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return buffer;
}

std::string instance_id(std::uint64_t seed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "TFVPAD_%016llX", static_cast<unsigned long long>(seed));
  return buffer;
}

uuid_t container_id(std::uint64_t seed) {
  const std::uint64_t z1 = mix(seed);
  const std::uint64_t z2 = mix(seed ^ z1);
  uuid_t id;
  byte_order::store_be64(id.data(), z1);
  byte_order::store_be64(id.data() + 8, z2);
  id[6] = static_cast<std::uint8_t>(0x80 | (id[6] & 0x0F));
  id[8] = static_cast<std::uint8_t>(0x80 | (id[8] & 0x3F));
  return id;
}

std::string device_key_for_guest(std::string_view cloud, std::string_view cert,
                                 std::string_view guest) {
  if (!cloud.empty()) {
    return "cloud:" + std::string{cloud};
  }
  if (!cert.empty()) {
    return "cert:" + std::string{cert};
  }
  return "guest:" + std::string{guest};
}

std::optional<std::int32_t> slot_memory_t::preferred(std::uint64_t seed) const {
  for (const auto& entry : entries_) {
    if (entry.seed == seed) {
      return entry.slot;
    }
  }
  return std::nullopt;
}

void slot_memory_t::remember(std::uint64_t seed, std::int32_t slot) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [seed](const entry_t& entry) { return entry.seed == seed; });
  if (it != entries_.end()) {
    entries_.erase(it);
  }
  entries_.push_front({seed, slot});
  while (entries_.size() > capacity) {
    entries_.pop_back();
  }
}

slot_memory_t& slot_memory() {
  static slot_memory_t memory;
  return memory;
}

} // namespace vpad
