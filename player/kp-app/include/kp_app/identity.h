#pragma once
// The identity folder: client certificate, private key and unique id, made on first use and
// kept for good.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kp_app/status.h"

namespace kestrove_player::identity {

struct Identity {
  std::string cert_pem;
  std::string key_pem;
  std::string unique_id;
  std::filesystem::path cert_path; // absolute
  bool created = false;
};

struct Error {
  std::string message;
};

template <typename T> using Result = std::variant<T, Error>;

Result<Identity> use_directory(const std::filesystem::path& dir);

// Whole file; nullopt-like "absent" when it does not exist.
struct Absent {};
std::variant<std::string, Absent, Error> read_optional(const std::filesystem::path& path);

// Readers see the old or the new content, never a part.
std::optional<Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  bool private_file);

bool readable_key(std::string_view text);
bool readable_certificate(std::string_view text);

// Strict RFC 7468 "CERTIFICATE" block holding an X.509 certificate: the pinned host's.
bool strict_pem_certificate(std::string_view text);

Result<std::pair<std::string, std::string>> generate_credentials();
std::string generate_unique_id();

void emit_identity(status::StatusSink& sink, const Identity& identity, bool created);

} // namespace kestrove_player::identity
