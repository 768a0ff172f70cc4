#include "rewind/rewind_locked.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rewind_track {
namespace {

std::atomic<std::uint64_t> locked_count{0};

// Straight to the kernel: sanitiser runtimes turn the libc calls into no-ops that report
// success, which would leave recorded frames pageable while the count says they are locked.
bool lock_pages(void* data, std::size_t size) { return ::syscall(SYS_mlock, data, size) == 0; }
void unlock_pages(void* data, std::size_t size) { ::syscall(SYS_munlock, data, size); }

// Called through a volatile pointer so the fill of a block about to be freed can't be elided.
void* (*volatile fill_bytes)(void*, int, std::size_t) = std::memset;

}  // namespace

std::size_t page_size() {
  static const std::size_t size = [] {
    const long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_to_page(std::size_t n) {
  const std::size_t page = page_size();
  return (n + page - 1) / page * page;
}

void make_lock_room() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
      return;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_MEMLOCK, &limit);
  });
}

bool may_lock_past_limit() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

std::uint64_t locked_bytes() { return locked_count.load(); }

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) {
    fill_bytes(data, 0, size);
  }
}

secure_buffer_t::secure_buffer_t(secure_buffer_t&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

secure_buffer_t& secure_buffer_t::operator=(secure_buffer_t&& other) noexcept {
  if (this != &other) {
    release();
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

secure_buffer_t::~secure_buffer_t() { release(); }

void secure_buffer_t::release() {
  if (data == nullptr) {
    return;
  }
  secure_zero(data, capacity);
  unlock_pages(data, capacity);
  std::free(data);
  locked_count.fetch_sub(capacity);
  data = nullptr;
  size = 0;
  capacity = 0;
}

bool secure_buffer_t::move_to(std::size_t new_capacity) {
  make_lock_room();
  // The bytes in use must fit, and a locked block is always whole pages.
  if (new_capacity == 0 || new_capacity < size) {
    return false;
  }
  const std::size_t n = round_to_page(new_capacity);
  if (n < new_capacity) {
    return false;  // rounding wrapped
  }
  void* block = nullptr;
  if (::posix_memalign(&block, page_size(), n) != 0 || block == nullptr) {
    return false;
  }
  if (!lock_pages(block, n)) {
    std::free(block);
    return false;
  }
  locked_count.fetch_add(n);
  if (size > 0) {
    std::memcpy(block, data, size);
  }
  const std::size_t kept = size;
  release();
  data = static_cast<std::uint8_t*>(block);
  size = kept;
  capacity = n;
  return true;
}

std::optional<std::size_t> secure_buffer_t::append(std::span<const std::uint8_t> bytes) {
  const std::size_t len = bytes.size();
  if (len > SIZE_MAX - size) {
    return std::nullopt;
  }
  if (size + len > capacity) {
    std::size_t grown = size + len;
    if (capacity <= SIZE_MAX / 2 && capacity * 2 > grown) {
      grown = capacity * 2;
    }
    if (grown < 65536) {
      grown = 65536;
    }
    if (!move_to(grown)) {
      return std::nullopt;
    }
  }
  const std::size_t offset = size;
  if (len > 0) {
    std::memcpy(data + size, bytes.data(), len);
  }
  size += len;
  return offset;
}

bool secure_buffer_t::reserve(std::size_t n) {
  if (capacity >= n) {
    return true;
  }
  return move_to(round_to_page(n));
}

bool secure_buffer_t::shrink_to_fit() {
  const std::size_t r = round_to_page(size);
  if (r >= capacity) {
    return true;
  }
  if (r != 0) {
    return move_to(r);
  }
  release();
  return true;
}

void secure_buffer_t::truncate(std::size_t n) {
  if (n < size) {
    secure_zero(data + n, size - n);
    size = n;
  }
}

}  // namespace rewind_track
