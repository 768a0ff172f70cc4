#pragma once
// The presence cell: the engine's latest accepted presence message, with a version that grows
// on every change. One writer (the standard-input reader), any number of readers (one
// presence forwarder per live tunnel), who see only the newest value.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <vector>

namespace link_client::tunnel {

using presence_bytes_t = std::vector<std::uint8_t>;

struct presence_snapshot_t {
  std::optional<presence_bytes_t> value;
  std::uint64_t version = 0;
  bool closed = false; // the writer is gone: no newer value will come
};

class presence_cell_t {
public:
  presence_snapshot_t current() const;
  // Blocks until the version is above `seen`, the writer is gone, or `stop` is asked; the
  // snapshot then, or none when stopped.
  std::optional<presence_snapshot_t> wait_newer(std::uint64_t seen, std::stop_token stop) const;

  // The writer's side. False when the bytes are the ones held already: nothing changes and
  // nobody wakes.
  bool offer(presence_bytes_t bytes);
  void close();

private:
  mutable std::shared_mutex m_value_mutex;
  std::optional<presence_bytes_t> m_value;
  // The version and the closed flag change under both locks, so a woken reader always finds
  // the value that woke it, or a newer one.
  mutable std::mutex m_wake_mutex;
  mutable std::condition_variable_any m_changed;
  std::uint64_t m_version = 0;
  bool m_closed = false;
};

// The writer handle the reader thread holds: dropping it closes the cell.
class presence_writer_t {
public:
  explicit presence_writer_t(std::shared_ptr<presence_cell_t> cell) : m_cell(std::move(cell)) {}
  presence_writer_t(presence_writer_t&&) noexcept = default;
  presence_writer_t& operator=(presence_writer_t&&) = delete;
  presence_writer_t(const presence_writer_t&) = delete;
  ~presence_writer_t();
  bool offer(presence_bytes_t bytes) { return m_cell->offer(std::move(bytes)); }

private:
  std::shared_ptr<presence_cell_t> m_cell;
};

} // namespace link_client::tunnel
