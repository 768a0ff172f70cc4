// The byte buffer: values are converted between the wire order and the machine's
// (little-endian) order on every get and put.

#include "byte_buffer.h"

#include <cstring>

namespace {

bool fits(PBYTE_BUFFER buff, int count) {
  return count >= 0 && buff->position <= buff->length &&
         static_cast<unsigned int>(count) <= buff->length - buff->position;
}

template <typename T>
bool get(PBYTE_BUFFER buff, T* out) {
  if (!fits(buff, sizeof(T))) {
    *out = 0;
    return false;
  }
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, buff->buffer + buff->position, sizeof(T));
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    std::size_t index = buff->byteOrder == BYTE_ORDER_BIG ? i : sizeof(T) - 1 - i;
    value = static_cast<T>((value << 8) | bytes[index]);
  }
  *out = value;
  buff->position += sizeof(T);
  return true;
}

template <typename T>
bool put(PBYTE_BUFFER buff, T value) {
  if (!fits(buff, sizeof(T))) {
    return false;
  }
  uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    std::size_t index = buff->byteOrder == BYTE_ORDER_BIG ? sizeof(T) - 1 - i : i;
    bytes[index] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::memcpy(buff->buffer + buff->position, bytes, sizeof(T));
  buff->position += sizeof(T);
  return true;
}

} // namespace

extern "C" {

void BbInitializeWrappedBuffer(PBYTE_BUFFER buff, char* data, int offset, int length,
                               int byteOrder) {
  buff->buffer = data + offset;
  buff->length = static_cast<unsigned int>(length);
  buff->position = 0;
  buff->byteOrder = byteOrder;
}

bool BbAdvanceBuffer(PBYTE_BUFFER buff, int offset) {
  if (!fits(buff, offset)) {
    return false;
  }
  buff->position += static_cast<unsigned int>(offset);
  return true;
}

void BbRewindBuffer(PBYTE_BUFFER buff) {
  buff->position = 0;
}

bool BbGetBytes(PBYTE_BUFFER buff, uint8_t* data, int length) {
  if (!fits(buff, length)) {
    if (length > 0) {
      std::memset(data, 0, static_cast<size_t>(length));
    }
    return false;
  }
  std::memcpy(data, buff->buffer + buff->position, static_cast<size_t>(length));
  buff->position += static_cast<unsigned int>(length);
  return true;
}

bool BbGet8(PBYTE_BUFFER buff, uint8_t* c) {
  return get(buff, c);
}

bool BbGet16(PBYTE_BUFFER buff, uint16_t* s) {
  return get(buff, s);
}

bool BbGet32(PBYTE_BUFFER buff, uint32_t* u) {
  return get(buff, u);
}

bool BbGet64(PBYTE_BUFFER buff, uint64_t* l) {
  return get(buff, l);
}

bool BbPutBytes(PBYTE_BUFFER buff, const uint8_t* data, int length) {
  if (!fits(buff, length)) {
    return false;
  }
  std::memcpy(buff->buffer + buff->position, data, static_cast<size_t>(length));
  buff->position += static_cast<unsigned int>(length);
  return true;
}

bool BbPut8(PBYTE_BUFFER buff, uint8_t c) {
  return put(buff, c);
}

bool BbPut16(PBYTE_BUFFER buff, uint16_t s) {
  return put(buff, s);
}

bool BbPut32(PBYTE_BUFFER buff, uint32_t u) {
  return put(buff, u);
}

bool BbPut64(PBYTE_BUFFER buff, uint64_t l) {
  return put(buff, l);
}

} // extern "C"
