#include "mux_window.h"

namespace link_proto::mux::detail {

bool send_window_t::acquire(std::uint64_t bytes, bool* waited)
{
  std::unique_lock lock(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
  const auto ready = [&] { return m_closed || (m_serving == ticket && m_available >= bytes); };
  if (waited != nullptr) {
    *waited = !ready();
  }
  ++m_waiting;
  m_changed.wait(lock, ready);
  --m_waiting;
  if (m_closed) {
    return false;
  }
  m_available -= bytes;
  ++m_serving;
  // The next in line may already be satisfied.
  m_changed.notify_all();
  return true;
}

void send_window_t::add(std::uint64_t bytes)
{
  {
    std::lock_guard lock(m_mutex);
    m_available += bytes;
  }
  m_changed.notify_all();
}

bool send_window_t::add_within(std::uint64_t bytes, std::uint64_t limit)
{
  {
    std::lock_guard lock(m_mutex);
    if (bytes + m_available > limit) {
      return false;
    }
    m_available += bytes;
  }
  m_changed.notify_all();
  return true;
}

void send_window_t::close()
{
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

std::uint64_t send_window_t::available() const
{
  std::lock_guard lock(m_mutex);
  return m_available;
}

std::size_t send_window_t::waiters() const
{
  std::lock_guard lock(m_mutex);
  return m_waiting;
}

} // namespace link_proto::mux::detail
