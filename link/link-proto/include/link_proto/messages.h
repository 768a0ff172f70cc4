#pragma once
// The handshake's JSON messages: tagged by "type", written compact with "type" first.

#include <array>
#include <cstdint>
#include <string>

namespace link_proto {

enum class hello_kind_e { auth, enroll };

struct client_hello_t {
  hello_kind_e kind = hello_kind_e::auth;
  std::uint32_t version = 1;
  std::string code; // enroll only
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
  std::string client;
};

} // namespace link_proto
