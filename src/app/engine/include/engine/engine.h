#pragma once
// The link to the local engine: its loopback HTTPS origin on the administration port, the
// app token (re-read from its file when the engine refuses it) and a client that trusts only
// the engine's own certificate. The engine supervisor makes links; everyone else borrows the
// current one from the application state.

#include "engine/app_info.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

namespace tls {
class HttpClient;
}

namespace engine {

// The header that carries the app token.
inline constexpr const char* token_header = "X-Tallowfen-App-Token";

enum class TokenFailure { not_found, permission_denied, invalid_data, other };

struct TokenError {
  TokenFailure kind = TokenFailure::other;
  std::string message;
};

// The token file: exactly 64 hexadecimal digits (either case), white space around them
// ignored. A read error keeps its kind; anything else is invalid data, "the token file is
// not 64 hex digits".
std::variant<std::string, TokenError> read_token(const std::filesystem::path& path);

// The failure of a request.
struct EngineError {
  std::string message;
  bool unreachable = false;   // no HTTP answer came back at all
  bool after_connect = false; // with unreachable: the connection was made, the exchange broke
};

class Engine {
public:
  // `client` trusts only the engine's certificate.
  Engine(std::uint16_t admin_port, std::filesystem::path token_file,
         std::shared_ptr<tls::HttpClient> client, std::string token);
  // A link made by the supervisor, with what the engine said about itself.
  Engine(std::uint16_t admin_port, std::filesystem::path token_file,
         std::shared_ptr<tls::HttpClient> client, std::string token, AppInfo info);

  // The engine's own record as answered when the link was made.
  const AppInfo& info() const { return m_info; }

  // "https://127.0.0.1:<admin port>/".
  const std::string& base_url() const { return m_base_url; }
  // The base URL followed by `path` without its leading slashes. The result always names the
  // engine: a path never replaces the origin, whatever it holds.
  std::string url(std::string_view path) const;
  std::string token() const;
  // Reads the token file again: false when it cannot be read or holds the token in use, else
  // the new token replaces it.
  bool reload_token() const;

  const std::filesystem::path& token_file() const { return m_token_file; }
  const std::shared_ptr<tls::HttpClient>& client() const { return m_client; }
  std::uint16_t admin_port() const { return m_admin_port; }

  // One authenticated JSON request (blocking: call it from a task). A GET that gets no answer
  // is sent once more; a 401 while the token file holds another token is sent again with it.
  // A 2xx answer gives its JSON body (null when empty or not JSON) unless it is an object
  // whose "status" is false; every other outcome is an error whose message is the body's
  // "error" text, else "HTTP <status>".
  std::variant<nlohmann::json, EngineError> request(std::string_view method, std::string_view path,
                                                    const nlohmann::json* body = nullptr) const;

private:
  std::uint16_t m_admin_port;
  std::string m_base_url;
  std::filesystem::path m_token_file;
  std::shared_ptr<tls::HttpClient> m_client;
  mutable std::shared_mutex m_token_lock;
  mutable std::string m_token;
  AppInfo m_info;
};

} // namespace engine
