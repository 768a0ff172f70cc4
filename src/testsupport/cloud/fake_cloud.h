#pragma once
// The cloud service as a test needs it: an Ed25519 signing key of its own, made at start with
// openssl (never kept past the test), and tickets signed with it the way the cloud signs them:
// a five-character prefix, the payload as unpadded base64url, ".", and the signature over
// everything before that dot, also unpadded base64url.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace test {

// The prefixes of the three kinds of ticket.
inline constexpr std::string_view owner_ticket_prefix = "tfo1.";
inline constexpr std::string_view clip_ticket_prefix = "tfc1.";
inline constexpr std::string_view guest_ticket_prefix = "tft1.";

class fake_cloud_t {
public:
  // Makes the signing key (openssl genpkey -algorithm ed25519).
  fake_cloud_t();
  fake_cloud_t(const fake_cloud_t&) = delete;
  fake_cloud_t& operator=(const fake_cloud_t&) = delete;

  // The public key as the link server hands it to a host: 32 bytes, unpadded base64url.
  const std::string& public_key() const { return public_key_; }

  // Any bytes as unpadded base64url (basenc --base64url, padding stripped).
  std::string base64url(std::string_view bytes) const;
  // The Ed25519 signature of the bytes (openssl pkeyutl -sign -rawin), unpadded base64url.
  std::string signature(std::string_view message) const;
  // prefix + encoded payload, "." and the signature over the two: a payload encoded by the
  // caller, so a test can hand over one the cloud would never write.
  std::string sign_encoded(std::string_view prefix, std::string_view encoded_payload) const;
  // A ticket of the kind the prefix names over the payload's exact bytes.
  std::string ticket(std::string_view prefix, std::string_view payload) const;
  std::string ticket(std::string_view prefix, const nlohmann::json& payload) const {
    return ticket(prefix, std::string_view{payload.dump()});
  }

  // The owner API ticket the cloud issues to the owner's signed-in devices.
  static nlohmann::json owner_payload(const std::string& computer, std::int64_t iat,
                                      std::int64_t exp);
  std::string owner_ticket(const std::string& computer, std::int64_t iat, std::int64_t exp) const {
    return ticket(owner_ticket_prefix, owner_payload(computer, iat, exp));
  }

private:
  // Writes the bytes to a fresh file of the folder and returns its path.
  std::string file_of(std::string_view bytes) const;

  temp_dir_t folder_;
  std::string key_file_;
  std::string public_key_;
  mutable std::mutex mutex_;
  mutable int files_ = 0;
};

} // namespace test
