#pragma once
// The desktop app's token: a 256-bit secret shared through an owner-only file in the
// application data folder. A request that presents it over loopback comes from the app.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace app_auth {

// The application data folder joined with "app_token".
std::filesystem::path token_path();

// The token read from path, or a new one written there when the file is missing or
// unusable (wrong content, type or owner). Nothing when it can be neither read nor made.
std::optional<std::string> load_or_create_token(const std::filesystem::path& path);

// Loads or creates the token and keeps it for verify(). True when a token is kept.
bool init();

// The presented token equals the kept one and the remote address is loopback.
bool verify(std::string_view remote, std::string_view presented);
// The same decision against a token given by the caller.
bool authorize(std::string_view remote, std::string_view presented, std::string_view expected);

// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool is_loopback(std::string_view address);
// Exactly 64 characters of 0-9 and a-f.
bool is_valid_token_format(std::string_view text);
// Same length and bytes, compared in constant time.
bool constant_time_equals(std::string_view a, std::string_view b);

// SHA-256 of the first certificate's DER form in lower-case hex; "" when there is none.
std::string cert_sha256(std::string_view pem);

// Nothing to keep in sync on this platform: an empty thread handle.
std::jthread start_console_user_access_sync();

} // namespace app_auth
