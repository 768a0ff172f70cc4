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

// The locked bytes a block of this capacity takes beside itself for a moment while it shrinks:
// a small block moves into a smaller one, a mapping gives its end back in place.
std::size_t shrink_room_bytes(std::size_t capacity);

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
  // Room for n more bytes at the end, grown as append grows; the bytes are in use from now on
  // and the caller writes them. No value (nothing changed) when growing failed.
  std::optional<std::span<std::uint8_t>> extend(std::size_t n);
  bool shrink_to_fit();
  // What shrink_to_fit would give back, as a buffer of its own instead: the whole pages past
  // the bytes in use, still locked and empty. Costs no system call, so the caller can hand the
  // pages to another thread to release or reuse. Empty when there are none, and for a block
  // below the size blocks are mapped from (the caller shrinks that one instead).
  secure_buffer_t split_tail();
  // Wipes and drops the bytes from n on; nothing when n is not below size.
  void truncate(std::size_t n);

  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

 private:
  void release();
  // The block is a mapping of its own (large blocks), which can be resized or split in place;
  // small blocks come from the heap, whose pages are reused without a system call.
  bool mapped_ = false;
};

}  // namespace rewind_track
