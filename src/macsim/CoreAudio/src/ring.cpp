#include "TPCircularBuffer/TPCircularBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// The same pages mapped twice in a row: a run that passes the end continues in the mirror.
void* map_mirrored(std::size_t length) {
  const int fd = memfd_create("ring", MFD_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  void* base = MAP_FAILED;
  if (ftruncate(fd, off_t(length)) == 0) {
    base = mmap(nullptr, length * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (base != MAP_FAILED) {
    auto* first = static_cast<char*>(base);
    if (mmap(first, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED ||
        mmap(first + length, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) ==
            MAP_FAILED) {
      munmap(base, length * 2);
      base = MAP_FAILED;
    }
  }
  close(fd);
  return base == MAP_FAILED ? nullptr : base;
}

} // namespace

bool TPCircularBufferInit(TPCircularBuffer* buffer, std::uint32_t length) {
  if (!buffer) {
    return false;
  }
  buffer->buffer = nullptr;
  buffer->length = 0;
  buffer->head = buffer->tail = 0;
  buffer->fillCount.store(0);
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  if (length == 0 || length > 0x40000000u) {
    return false;
  }
  const std::size_t rounded = (std::size_t(length) + page - 1) / page * page;
  void* memory = map_mirrored(rounded);
  if (!memory) {
    return false;
  }
  buffer->buffer = memory;
  buffer->length = std::uint32_t(rounded);
  return true;
}

void TPCircularBufferCleanup(TPCircularBuffer* buffer) {
  if (!buffer || !buffer->buffer) {
    return;
  }
  munmap(buffer->buffer, std::size_t(buffer->length) * 2);
  buffer->buffer = nullptr;
  buffer->length = 0;
  buffer->head = buffer->tail = 0;
  buffer->fillCount.store(0);
}

void TPCircularBufferClear(TPCircularBuffer* buffer) {
  std::uint32_t fill = 0;
  if (TPCircularBufferTail(buffer, &fill)) {
    TPCircularBufferConsume(buffer, fill);
  }
}

void* TPCircularBufferHead(TPCircularBuffer* buffer, std::uint32_t* available_bytes) {
  if (!buffer || !buffer->buffer) {
    *available_bytes = 0;
    return nullptr;
  }
  const auto fill = std::uint32_t(buffer->fillCount.load(std::memory_order_acquire));
  *available_bytes = buffer->length - fill;
  if (*available_bytes == 0) {
    return nullptr;
  }
  return static_cast<char*>(buffer->buffer) + buffer->head;
}

void TPCircularBufferProduce(TPCircularBuffer* buffer, std::uint32_t amount) {
  buffer->head = (buffer->head + amount) % buffer->length;
  buffer->fillCount.fetch_add(std::int32_t(amount), std::memory_order_release);
}

void* TPCircularBufferTail(TPCircularBuffer* buffer, std::uint32_t* available_bytes) {
  if (!buffer || !buffer->buffer) {
    *available_bytes = 0;
    return nullptr;
  }
  *available_bytes = std::uint32_t(buffer->fillCount.load(std::memory_order_acquire));
  if (*available_bytes == 0) {
    return nullptr;
  }
  return static_cast<char*>(buffer->buffer) + buffer->tail;
}

void TPCircularBufferConsume(TPCircularBuffer* buffer, std::uint32_t amount) {
  buffer->tail = (buffer->tail + amount) % buffer->length;
  buffer->fillCount.fetch_sub(std::int32_t(amount), std::memory_order_release);
}
