#pragma once
// Byte buffers in memory the system may not page out. Every block is wiped before it is
// unlocked and freed, and a process-wide count of locked bytes follows every change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rewind_track {

// The system's page size, read once and cached.
std::size_t page_size();

// Raises the soft locked-memory limit to the hard one; runs once per process.
void make_lock_room();

// Whether the process may lock past its locked-memory limit: Linux lets a holder of
// CAP_IPC_LOCK (root, or a program given the capability) lock any amount.
bool may_lock_past_limit();

// Bytes currently locked by every secure_buffer_t of the process (sum of capacities).
std::uint64_t locked_bytes();

// Fills with zeros through a pointer the optimiser cannot see through, so the wipe of memory
// about to be freed stays.
void secure_zero(void* data, std::size_t size);

// n rounded up to a multiple of the page size.
std::size_t round_to_page(std::size_t n);

class secure_buffer_t {
 public:
  secure_buffer_t() = default;
  secure_buffer_t(const secure_buffer_t&) = delete;
  secure_buffer_t& operator=(const secure_buffer_t&) = delete;
  secure_buffer_t(secure_buffer_t&& other) noexcept;
  secure_buffer_t& operator=(secure_buffer_t&& other) noexcept;
  ~secure_buffer_t();

  // Moves the bytes in use into a new locked block of new_capacity bytes; false (and the
  // buffer unchanged) when the block can't be allocated or locked.
  bool move_to(std::size_t new_capacity);
  // The offset the bytes were placed at; no value (nothing written) when growing failed.
  std::optional<std::size_t> append(std::span<const std::uint8_t> bytes);
  bool reserve(std::size_t n);
  bool shrink_to_fit();
  // Wipes and drops the bytes from n on; nothing when n is not below size.
  void truncate(std::size_t n);

  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

 private:
  void release();
};

}  // namespace rewind_track
