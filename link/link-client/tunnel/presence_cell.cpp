#include "tunnel/presence_cell.h"

namespace link_client::tunnel {

presence_snapshot_t presence_cell_t::current() const {
  std::lock_guard wake(m_wake_mutex);
  std::shared_lock value(m_value_mutex);
  return {m_value, m_version, m_closed};
}

std::optional<presence_snapshot_t> presence_cell_t::wait_newer(std::uint64_t seen,
                                                               std::stop_token stop) const {
  std::unique_lock wake(m_wake_mutex);
  if (!m_changed.wait(wake, stop, [&] { return m_version > seen || m_closed; })) {
    return std::nullopt;
  }
  std::shared_lock value(m_value_mutex);
  return presence_snapshot_t{m_value, m_version, m_closed};
}

bool presence_cell_t::offer(presence_bytes_t bytes) {
  {
    std::lock_guard wake(m_wake_mutex);
    std::unique_lock value(m_value_mutex);
    if (m_value && *m_value == bytes) {
      return false;
    }
    m_value = std::move(bytes);
    ++m_version;
  }
  m_changed.notify_all();
  return true;
}

void presence_cell_t::close() {
  {
    std::lock_guard wake(m_wake_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

presence_writer_t::~presence_writer_t() {
  if (m_cell) {
    m_cell->close();
  }
}

} // namespace link_client::tunnel
