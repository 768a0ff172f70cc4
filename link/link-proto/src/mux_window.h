#pragma once
// A stream's send window: a counting semaphore of bytes whose waiters are served in the order
// they began to wait, and which can be closed to fail every present and future wait.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace link_proto::mux::detail {

class send_window_t {
public:
  explicit send_window_t(std::uint64_t initial) : m_available(initial) {}
  // Waits until `bytes` are granted and takes them; false when the window is closed.
  // `waited`, when given, tells whether the bytes were not there at once.
  bool acquire(std::uint64_t bytes, bool* waited = nullptr);
  void add(std::uint64_t bytes);
  // Adds only when the window then holds at most `limit` bytes; false otherwise.
  bool add_within(std::uint64_t bytes, std::uint64_t limit);
  void close();
  std::uint64_t available() const;
  std::size_t waiters() const;

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_available;
  // Tickets: the waiter holding m_serving is the only one that may take bytes.
  std::uint64_t m_next_ticket = 0;
  std::uint64_t m_serving = 0;
  std::size_t m_waiting = 0;
  bool m_closed = false;
};

} // namespace link_proto::mux::detail
