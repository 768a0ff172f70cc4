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
      capacity(std::exchange(other.capacity, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

secure_buffer_t& secure_buffer_t::operator=(secure_buffer_t&& other) noexcept {
  if (this != &other) {
    release();
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
    mapped_ = std::exchange(other.mapped_, false);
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
  if (mapped_) {
    ::munmap(data, capacity);
  } else {
    std::free(data);
  }
  locked_count.fetch_sub(capacity);
  data = nullptr;
  size = 0;
  capacity = 0;
  mapped_ = false;
}

namespace {

// From this size on a block is a mapping of its own: a recording chunk, a clip, a file.
constexpr std::size_t map_from = 256 * 1024;

// A new locked block of n bytes (whole pages), mapped or from the heap; null when refused.
std::uint8_t* new_block(std::size_t n, bool mapped) {
  void* block = nullptr;
  if (mapped) {
    block = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      return nullptr;
    }
  } else if (::posix_memalign(&block, page_size(), n) != 0 || block == nullptr) {
    return nullptr;
  }
  if (!lock_pages(block, n)) {
    if (mapped) {
      ::munmap(block, n);
    } else {
      std::free(block);
    }
    return nullptr;
  }
  locked_count.fetch_add(n);
  return static_cast<std::uint8_t*>(block);
}

}  // namespace

// A large block is a mapping of its own, so the kernel can move its pages to a larger
// mapping, or take back the pages past its end, without the bytes being copied: no copy of
// recorded media is left behind in memory that is given back, and growing or shrinking costs
// no copy. The bytes past `size` never hold recorded media (fresh pages are zero and truncate
// wipes what it drops), so pages given back from the end need no wipe.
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
  if (mapped_) {
    if (n == capacity) {
      return true;
    }
    // A locked mapping stays locked when it is resized: the kernel faults in and pins the new
    // pages, and refuses what the locked-memory limit does not allow.
    void* block = ::mremap(data, capacity, n, n > capacity ? MREMAP_MAYMOVE : 0);
    if (block == MAP_FAILED) {
      return false;
    }
    if (n > capacity) {
      locked_count.fetch_add(n - capacity);
    } else {
      locked_count.fetch_sub(capacity - n);
    }
    data = static_cast<std::uint8_t*>(block);
    capacity = n;
    return true;
  }
  const bool mapped = n >= map_from;
  std::uint8_t* block = new_block(n, mapped);
  if (block == nullptr) {
    return false;
  }
  if (size > 0) {
    std::memcpy(block, data, size);
  }
  const std::size_t kept = size;
  release();
  data = block;
  size = kept;
  capacity = n;
  mapped_ = mapped;
  return true;
}

std::optional<std::span<std::uint8_t>> secure_buffer_t::extend(std::size_t len) {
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
  const std::span<std::uint8_t> room{data + size, len};
  size += len;
  return room;
}

std::optional<std::size_t> secure_buffer_t::append(std::span<const std::uint8_t> bytes) {
  const std::size_t offset = size;
  const auto room = extend(bytes.size());
  if (!room) {
    return std::nullopt;
  }
  if (!bytes.empty()) {
    std::memcpy(room->data(), bytes.data(), bytes.size());
  }
  return offset;
}

bool secure_buffer_t::reserve(std::size_t n) {
  if (capacity >= n) {
    return true;
  }
  return move_to(round_to_page(n));
}

std::size_t shrink_room_bytes(std::size_t capacity) {
  return capacity >= map_from ? 0 : capacity;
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

secure_buffer_t secure_buffer_t::split_tail() {
  secure_buffer_t tail;
  const std::size_t r = round_to_page(size);
  if (!mapped_ || r >= capacity || r == 0) {
    return tail;
  }
  tail.data = data + r;
  tail.capacity = capacity - r;
  tail.mapped_ = true;
  capacity = r;
  return tail;
}

void secure_buffer_t::truncate(std::size_t n) {
  if (n < size) {
    secure_zero(data + n, size - n);
    size = n;
  }
}

}  // namespace rewind_track
