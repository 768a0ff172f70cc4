// Process-wide set-up, memory hooks, lists, packets, checksum and clock.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "internal.h"

namespace {

void no_memory_default() {
  std::abort();
}

// Set once before any host exists (the calling order of the library), read by every thread.
ENetCallbacks callbacks = {std::malloc, std::free, no_memory_default};

// Offset that enet_time_set applies to the clock. Atomic because the hosts of several threads
// read it, though it is meant to be set once.
std::atomic<uint32_t> time_base{0};

uint32_t clock_milliseconds() {
  // A monotonic clock: it moves with wall-clock time but never jumps when the system clock is
  // set, which would otherwise fire or stall every retransmission timer at once.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

struct crc_table_t {
  uint32_t entries[256];
  constexpr crc_table_t() : entries{} {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t crc = byte;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
      }
      entries[byte] = crc;
    }
  }
};

constexpr crc_table_t crc_table;

} // namespace

namespace enet_detail {

void release_packet_reference(ENetPacket* packet, bool sent) {
  if (packet == nullptr) {
    return;
  }
  --packet->reference_count;
  if (packet->reference_count == 0) {
    if (sent) {
      packet->flags |= ENET_PACKET_FLAG_SENT;
    }
    enet_packet_destroy(packet);
  }
}

void* zeroed_malloc(size_t size) {
  if (callbacks.malloc == std::malloc && callbacks.free == std::free) {
    void* memory = std::calloc(1, size);
    if (memory == nullptr) {
      callbacks.no_memory();
    }
    return memory;
  }
  void* memory = enet_malloc(size);
  if (memory != nullptr) {
    std::memset(memory, 0, size);
  }
  return memory;
}

} // namespace enet_detail

extern "C" {

int enet_initialize(void) {
  return 0;
}

void enet_deinitialize(void) {}

int enet_initialize_with_callbacks(ENetVersion version, const ENetCallbacks* inits) {
  if (version < ENET_VERSION_CREATE(1, 3, 0)) {
    return -1;
  }
  if (inits != nullptr) {
    if (inits->malloc != nullptr || inits->free != nullptr) {
      if (inits->malloc == nullptr || inits->free == nullptr) {
        return -1;
      }
      callbacks.malloc = inits->malloc;
      callbacks.free = inits->free;
    }
    if (inits->no_memory != nullptr) {
      callbacks.no_memory = inits->no_memory;
    }
  }
  return enet_initialize();
}

ENetVersion enet_linked_version(void) {
  return ENET_VERSION;
}

void* enet_malloc(size_t size) {
  void* memory = callbacks.malloc(size);
  if (memory == nullptr) {
    callbacks.no_memory();
  }
  return memory;
}

void enet_free(void* memory) {
  callbacks.free(memory);
}

// --- lists ------------------------------------------------------------------------------------

void enet_list_clear(ENetList* list) {
  list->sentinel.next = &list->sentinel;
  list->sentinel.previous = &list->sentinel;
}

ENetListIterator enet_list_insert(ENetListIterator position, void* data) {
  auto* result = static_cast<ENetListIterator>(data);
  result->previous = position->previous;
  result->next = position;
  result->previous->next = result;
  position->previous = result;
  return result;
}

void* enet_list_remove(ENetListIterator position) {
  position->previous->next = position->next;
  position->next->previous = position->previous;
  return position;
}

ENetListIterator enet_list_move(ENetListIterator position, void* data_first, void* data_last) {
  auto* first = static_cast<ENetListIterator>(data_first);
  auto* last = static_cast<ENetListIterator>(data_last);

  first->previous->next = last->next;
  last->next->previous = first->previous;

  first->previous = position->previous;
  last->next = position;

  first->previous->next = first;
  position->previous = last;
  return first;
}

size_t enet_list_size(ENetList* list) {
  size_t size = 0;
  for (ENetListIterator position = enet_list_begin(list); position != enet_list_end(list);
       position = enet_list_next(position)) {
    ++size;
  }
  return size;
}

// --- packets ----------------------------------------------------------------------------------

ENetPacket* enet_packet_create(const void* data, size_t data_length, uint32_t flags) {
  auto* packet = static_cast<ENetPacket*>(enet_malloc(sizeof(ENetPacket)));
  if (packet == nullptr) {
    return nullptr;
  }
  if (flags & ENET_PACKET_FLAG_NO_ALLOCATE) {
    packet->data = static_cast<uint8_t*>(const_cast<void*>(data));
  } else if (data_length == 0) {
    packet->data = nullptr;
  } else {
    packet->data = static_cast<uint8_t*>(enet_malloc(data_length));
    if (packet->data == nullptr) {
      enet_free(packet);
      return nullptr;
    }
    if (data != nullptr) {
      std::memcpy(packet->data, data, data_length);
    }
  }
  packet->reference_count = 0;
  packet->flags = flags;
  packet->data_length = data_length;
  packet->free_callback = nullptr;
  packet->user_data = nullptr;
  return packet;
}

void enet_packet_destroy(ENetPacket* packet) {
  if (packet == nullptr) {
    return;
  }
  if (packet->free_callback != nullptr) {
    packet->free_callback(packet);
  }
  if (!(packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE) && packet->data != nullptr) {
    enet_free(packet->data);
  }
  enet_free(packet);
}

int enet_packet_resize(ENetPacket* packet, size_t data_length) {
  if (data_length <= packet->data_length || (packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE)) {
    packet->data_length = data_length;
    return 0;
  }
  auto* new_data = static_cast<uint8_t*>(enet_malloc(data_length));
  if (new_data == nullptr) {
    return -1;
  }
  if (packet->data_length > 0) {
    std::memcpy(new_data, packet->data, packet->data_length);
  }
  if (packet->data != nullptr) {
    enet_free(packet->data);
  }
  packet->data = new_data;
  packet->data_length = data_length;
  return 0;
}

uint32_t enet_crc32(const ENetBuffer* buffers, size_t buffer_count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < buffer_count; ++i) {
    const auto* data = static_cast<const uint8_t*>(buffers[i].data);
    for (size_t n = 0; n < buffers[i].data_length; ++n) {
      crc = (crc >> 8) ^ crc_table.entries[(crc ^ data[n]) & 0xFFu];
    }
  }
  return enet_detail::host_to_net_32(~crc);
}

// --- clock ------------------------------------------------------------------------------------

uint32_t enet_time_get(void) {
  return clock_milliseconds() - time_base.load(std::memory_order_relaxed);
}

void enet_time_set(uint32_t new_time_base) {
  time_base.store(clock_milliseconds() - new_time_base, std::memory_order_relaxed);
}

uint32_t enet_host_random_seed(void) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(now.tv_sec * 1000) ^ static_cast<uint32_t>(now.tv_usec / 1000);
}

} // extern "C"
