#include "coach/cursor_channel.h"

#include <algorithm>

namespace cursor_channel {

void link_t::set_member(const void* key, bool draws) {
  std::lock_guard lock{m_mutex};
  m_members[key] = draws;
}

void link_t::remove_member(const void* key) {
  std::lock_guard lock{m_mutex};
  m_members.erase(key);
}

bool link_t::client_draws() const {
  std::lock_guard lock{m_mutex};
  return !m_members.empty() && std::all_of(m_members.begin(), m_members.end(),
                                           [](const auto& member) { return member.second; });
}

void link_t::set_composited(bool composited) {
  std::lock_guard lock{m_mutex};
  m_composited = composited;
}

bool link_t::composited() const {
  std::lock_guard lock{m_mutex};
  return m_composited;
}

void link_t::set_port(const input::touch_port_t& port) {
  std::lock_guard lock{m_mutex};
  m_port = port;
}

std::optional<input::touch_port_t> link_t::port() const {
  std::lock_guard lock{m_mutex};
  return m_port;
}

} // namespace cursor_channel
