#include "thumbnail/thumbnail.h"

namespace thumbnail {

void Cache::insert(const Key& key, std::string png) {
  const auto now = m_now();
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const auto& entry) {
    return now - entry.second.stored >= std::chrono::seconds{1};
  });
  if (m_entries.size() >= max_entries) {
    return;
  }
  m_entries[key] = entry_t{now, std::move(png)};
}

std::optional<std::string> Cache::lookup(const Key& key) const {
  const auto now = m_now();
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(key);
  if (found == m_entries.end() || now - found->second.stored >= std::chrono::seconds{1}) {
    return std::nullopt;
  }
  return found->second.png;
}

std::size_t Cache::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

webshell::Response image_response(std::string png) {
  webshell::Response response;
  response.status = 200;
  response.headers = {{"Content-Type", "image/png"},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = std::move(png);
  return response;
}

webshell::Response empty_response(int status) {
  webshell::Response response;
  response.status = status;
  response.headers = {{"Cache-Control", "no-store"}};
  return response;
}

std::optional<std::string> capture_thumbnail(const Key&, const DisplayChoice&) {
  return std::nullopt;
}

} // namespace thumbnail
