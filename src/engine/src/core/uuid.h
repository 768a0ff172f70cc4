#pragma once
// Random 16-byte identifiers with an upper-case 8-4-4-4-12 text form: paired-client records,
// the host's unique id and other engine objects are named with them.

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace uuid_util {

struct uuid_t {
  std::array<std::uint8_t, 16> b8{};

  // 16 bytes drawn from the given generator in order; byte 7 is masked with 0x2F and byte 9
  // with 0x9F.
  static uuid_t generate(std::minstd_rand& generator);
  // 16 bytes from the system's secure generator, masked the same way. Identifiers name
  // records and the host to peers, so they must not be guessable from a 31-bit seed.
  static uuid_t generate();

  // 36 characters: the bytes in order as upper-case hexadecimal, with "-" after the 8th,
  // 12th, 16th and 20th digit.
  std::string string() const;

  bool operator==(const uuid_t&) const = default;
};

} // namespace uuid_util
