#pragma once
// Signed tickets from the cloud service: what the local API needs of their verifier.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace cloud_ticket {

// The version prefix of owner API tickets.
inline constexpr std::string_view owner_prefix = "tfo1.";

struct owner_ticket_t {
  std::string computer;
  std::string owner_id;
  std::string owner_name;
  std::chrono::system_clock::time_point issued;
  std::chrono::system_clock::time_point expires;
};

// The verified ticket, or the reason it was refused.
std::variant<owner_ticket_t, std::string> verify_owner(std::string_view ticket,
                                                       std::string_view signing_key,
                                                       std::string_view host_id,
                                                       std::chrono::system_clock::time_point now);

} // namespace cloud_ticket
