#pragma once
// A cursor with bounds tests over a caller's memory, for the fixed-layout fields of protocol
// messages. It owns nothing and never allocates.

#include <cstdint>

extern "C" {

#define BYTE_ORDER_LITTLE 1
#define BYTE_ORDER_BIG 2

typedef struct _BYTE_BUFFER {
  char* buffer;
  unsigned int length;
  unsigned int position;
  int byteOrder;
} BYTE_BUFFER, *PBYTE_BUFFER;

void BbInitializeWrappedBuffer(PBYTE_BUFFER buff, char* data, int offset, int length,
                               int byteOrder);
bool BbAdvanceBuffer(PBYTE_BUFFER buff, int offset);
void BbRewindBuffer(PBYTE_BUFFER buff);

// A failed get leaves the position and gives zero; a failed put changes nothing.
bool BbGetBytes(PBYTE_BUFFER buff, uint8_t* data, int length);
bool BbGet8(PBYTE_BUFFER buff, uint8_t* c);
bool BbGet16(PBYTE_BUFFER buff, uint16_t* s);
bool BbGet32(PBYTE_BUFFER buff, uint32_t* u);
bool BbGet64(PBYTE_BUFFER buff, uint64_t* l);

bool BbPutBytes(PBYTE_BUFFER buff, const uint8_t* data, int length);
bool BbPut8(PBYTE_BUFFER buff, uint8_t c);
bool BbPut16(PBYTE_BUFFER buff, uint16_t s);
bool BbPut32(PBYTE_BUFFER buff, uint32_t u);
bool BbPut64(PBYTE_BUFFER buff, uint64_t l);

} // extern "C"
