#pragma once
// The link client's one-shot commands: enrolment with a code the user typed, and vouching
// for a device of the desktop app. Each runs one short child and reads its one answer line.

#include <string>
#include <string_view>

namespace link_client {

struct enroll_result_t {
  bool ok = false;
  std::string host;
  std::string label;
  std::string public_url;
  std::string error;
  std::string message;
};

struct attest_result_t {
  bool ok = false;
  std::string computer;
  std::string signature;
  std::string error;
  std::string message;
};

// Blocks for at most 20 s; on success wakes the supervision.
enroll_result_t enroll(std::string_view code);
// Blocks for at most 10 s.
attest_result_t attest_device(std::string_view device_key, std::string_view nonce,
                              std::string_view authority);

enroll_result_t parse_enroll(std::string_view output, int exit_code);
attest_result_t parse_attest(std::string_view output, int exit_code);
// base64url of 1 to 128 characters, trailing "=" aside.
bool is_attest_token(std::string_view text);
// An attest token, optionally behind a lower-case key type of 1 to 8 characters and ":".
bool is_device_key(std::string_view text);

} // namespace link_client
