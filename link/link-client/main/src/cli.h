#pragma once
// The command line: one of four commands with its options, each value from the arguments, else
// from its environment variable, else its default. Nothing here logs: a bad command line ends
// the program before logging is set up.

#include "tunnel/program_identity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

namespace link_client {

struct run_t {
  std::string server;
  std::filesystem::path key_file;
  std::uint16_t engine_port = 47991;
  std::filesystem::path engine_cert;
  std::string engine_host = "127.0.0.1"; // an IP address as written (IPv6 without brackets)
  bool watch_stdin = false;
};

struct enroll_t {
  std::string server;
  std::filesystem::path key_file;
};

struct pubkey_t {
  std::filesystem::path key_file;
};

struct attest_device_t {
  std::filesystem::path key_file;
  std::string computer;
  std::string device_key; // base64url, checked by the command
  std::string nonce;
  std::string authority;
};

using cli_t = std::variant<run_t, enroll_t, pubkey_t, attest_device_t>;

// The value of an environment variable, or null when it is not set.
using env_fn_t = std::function<const char*(const char* name)>;

// The parsed command line, or the exit status after the help, the version (on out) or an
// error (on err) has been printed.
std::variant<cli_t, int> parse_command_line(int argc, const char* const* argv, const env_fn_t& env,
                                            std::ostream& out, std::ostream& err);

} // namespace link_client
