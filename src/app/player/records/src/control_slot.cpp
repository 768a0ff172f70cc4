#include "player/control_slot.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace player {
namespace {

// The whole buffer, or the error of the write that failed.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::string{std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return std::nullopt;
}

} // namespace

ControlSlot::~ControlSlot() { empty(); }

void ControlSlot::put(int fd) {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) {
    ::close(m_fd);
  }
  m_fd = fd;
}

void ControlSlot::empty() {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

bool ControlSlot::running() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0;
}

std::optional<std::string> ControlSlot::write_line(std::string_view line,
                                                   std::string_view not_running) {
  std::string whole{line};
  whole += '\n';
  std::lock_guard lock(m_mutex);
  if (m_fd < 0) {
    return std::string{not_running};
  }
  return write_all(m_fd, whole);
}

void ControlSlot::send_quit() {
  std::lock_guard lock(m_mutex);
  if (m_fd < 0) {
    return;
  }
  (void)write_all(m_fd, "quit\n");
  ::close(m_fd);
  m_fd = -1;
}

} // namespace player
