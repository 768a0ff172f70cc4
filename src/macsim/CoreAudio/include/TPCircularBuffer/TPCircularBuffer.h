#pragma once
// A lock-free ring of bytes for one producer and one consumer. The memory is mapped twice
// back to back, so any run of up to `length` bytes that starts at the head or the tail is
// one contiguous block. Only the fill count is shared between the two sides.

#include <atomic>
#include <cstdint>

struct TPCircularBuffer {
  void* buffer = nullptr; // null when not set up
  std::uint32_t length = 0;
  std::uint32_t tail = 0;
  std::uint32_t head = 0;
  std::atomic<std::int32_t> fillCount{0};
};

// Capacity is raised to whole memory pages. False (and nothing held) on failure.
bool TPCircularBufferInit(TPCircularBuffer* buffer, std::uint32_t length);
// Releases the memory; harmless on a buffer that is not set up.
void TPCircularBufferCleanup(TPCircularBuffer* buffer);
// Consumer side: drops everything queued.
void TPCircularBufferClear(TPCircularBuffer* buffer);

// Producer: the write position and the free space; null when there is no room (or no ring).
void* TPCircularBufferHead(TPCircularBuffer* buffer, std::uint32_t* available_bytes);
void TPCircularBufferProduce(TPCircularBuffer* buffer, std::uint32_t amount);
// Consumer: the read position and the fill count; null when empty (or no ring).
void* TPCircularBufferTail(TPCircularBuffer* buffer, std::uint32_t* available_bytes);
void TPCircularBufferConsume(TPCircularBuffer* buffer, std::uint32_t amount);
