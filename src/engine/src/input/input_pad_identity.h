#pragma once
// Stable identities of virtual gamepads: every physical controller of a client gets a
// 64-bit seed from the client's device key and its controller number, and from the seed
// its hardware address, instance id and container id. A reconnecting client thus finds the
// same controller, and the slot memory gives it the same player slot again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vpad {

using mac_t = std::array<std::uint8_t, 6>;
using uuid_t = std::array<std::uint8_t, 16>;

// Never 0 (0 means "no seed").
std::uint64_t device_seed(std::string_view key, std::uint8_t index);
// Locally administered, unicast.
mac_t mac_address(std::uint64_t seed);
std::string mac_string(const mac_t& mac);
std::string instance_id(std::uint64_t seed);
// A version 8 (custom) UUID.
uuid_t container_id(std::uint64_t seed);
// The device key of a browser guest: its cloud identity, else its certificate, else its id.
std::string device_key_for_guest(std::string_view cloud, std::string_view cert,
                                 std::string_view guest);

// Which slot each seed last had, newest first. Used on the task pool's worker only.
class slot_memory_t {
public:
  static constexpr std::size_t capacity = 64;

  std::optional<std::int32_t> preferred(std::uint64_t seed) const;
  void remember(std::uint64_t seed, std::int32_t slot);
  std::size_t size() const { return entries_.size(); }

private:
  struct entry_t {
    std::uint64_t seed;
    std::int32_t slot;
  };
  std::deque<entry_t> entries_; // front is the newest
};

// The process-wide slot memory.
slot_memory_t& slot_memory();

} // namespace vpad
