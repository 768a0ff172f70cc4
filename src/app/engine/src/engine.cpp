#include "engine/engine.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace engine {

std::string read_token(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  const auto first = token.find_first_not_of(" \t\r\n");
  const auto last = token.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string{} : token.substr(first, last - first + 1);
}

Engine::Engine(std::string base_url, std::filesystem::path token_path, std::string token)
    : m_base_url(std::move(base_url)), m_token_path(std::move(token_path)),
      m_token(std::move(token)) {}

std::string Engine::url(const std::string& path) const {
  if (path.empty()) {
    return m_base_url;
  }
  std::string base = m_base_url;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return path.front() == '/' ? base + path : base + "/" + path;
}

std::string Engine::token() const {
  std::shared_lock lock(m_token_lock);
  return m_token;
}

bool Engine::reload_token() {
  const std::string fresh = read_token(m_token_path);
  std::unique_lock lock(m_token_lock);
  if (fresh.empty() || fresh == m_token) {
    return false;
  }
  m_token = fresh;
  return true;
}

} // namespace engine
