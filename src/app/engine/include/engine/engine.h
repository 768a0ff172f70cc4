#pragma once
// The link to the local engine (its base URL and app token), as the application state holds
// it. This is the frame's small first form: the request side, with the pinned HTTPS client,
// comes with the engine-link work.

#include <filesystem>
#include <shared_mutex>
#include <string>

namespace engine {

class Engine {
public:
  // `base_url`: "https://127.0.0.1:<admin port>".
  Engine(std::string base_url, std::filesystem::path token_path, std::string token);

  // The base URL joined with `path` ("/api/config" → "https://127.0.0.1:47990/api/config").
  std::string url(const std::string& path) const;
  std::string token() const;
  // Reads the token file again: false when it cannot be read or holds the token in use.
  bool reload_token();

  const std::string& base_url() const { return m_base_url; }
  const std::filesystem::path& token_path() const { return m_token_path; }

private:
  std::string m_base_url;
  std::filesystem::path m_token_path;
  mutable std::shared_mutex m_token_lock;
  std::string m_token;
};

// The token file's text without surrounding white space; empty when unreadable.
std::string read_token(const std::filesystem::path& path);

} // namespace engine
