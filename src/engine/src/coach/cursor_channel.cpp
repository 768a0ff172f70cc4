#include "coach/cursor_channel.h"

#include <algorithm>

#include "core/logging.h"

namespace cursor_channel {

std::size_t link_t::add_member(bool draws) {
  std::lock_guard lock{m_mutex};
  m_members.push_back(draws);
  return m_members.size() - 1;
}

void link_t::set_member_draws(std::size_t member, bool draws) {
  std::lock_guard lock{m_mutex};
  if (member < m_members.size()) {
    m_members[member] = draws;
  }
}

bool link_t::client_draws() const {
  std::lock_guard lock{m_mutex};
  return !m_members.empty() &&
         std::all_of(m_members.begin(), m_members.end(), [](bool draws) { return draws; });
}

void link_t::set_composited(bool composited) {
  std::lock_guard lock{m_mutex};
  if (m_composited != composited) {
    TF_LOG(debug) << "cursor_channel: placeholder link, composited " << composited;
  }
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

input::touch_port_t link_t::port() const {
  std::lock_guard lock{m_mutex};
  return m_port;
}

} // namespace cursor_channel
