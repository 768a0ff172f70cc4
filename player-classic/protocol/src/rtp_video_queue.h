#pragma once
// The video receive queue: RTP video packets of the frame being received, grouped into FEC
// blocks and put in order, missing data rebuilt with Reed-Solomon, and each frame handed to
// the depacketizer once all of its blocks are complete. Used by the video receive thread only.

#include <cstddef>
#include <cstdint>

#include "protocol/qb_protocol.h"

extern "C" {

// A queued packet's bookkeeping, stored in the packet's own receive buffer right after its
// packet space (packet size + 16 bytes), so a received packet costs no allocation.
typedef struct _RTPV_QUEUE_ENTRY {
  struct _RTPV_QUEUE_ENTRY* next;
  struct _RTPV_QUEUE_ENTRY* prev;
  uint8_t* packet; // owning: the start of the buffer
  uint64_t receiveTimeUs;
  uint64_t presentationTimeUs;
  uint32_t rtpTimestamp;
  int length;
  bool isParity;
} RTPV_QUEUE_ENTRY, *PRTPV_QUEUE_ENTRY;

// Room behind the packet space of every video buffer: the queue entry and, once the
// depacketizer reuses the packet, its buffer header in the same place.
#define RTPV_ENTRY_ROOM 64

// The video header that follows the RTP header of every video packet.
#define RTPV_VIDEO_HEADER_SIZE 16

typedef struct _RTPV_QUEUE_LIST {
  PRTPV_QUEUE_ENTRY head;
  PRTPV_QUEUE_ENTRY tail;
  uint32_t count;
} RTPV_QUEUE_LIST;

typedef struct _RTPV_QUEUE {
  RTPV_QUEUE_LIST pendingFecBlockList;
  RTPV_QUEUE_LIST completedFecBlockList;

  uint64_t bufferFirstRecvTimeUs;
  uint16_t bufferLowestSequenceNumber;
  uint16_t bufferHighestSequenceNumber;
  uint16_t bufferFirstParitySequenceNumber;
  uint32_t bufferDataPackets;
  uint32_t bufferParityPackets;
  uint32_t receivedDataPackets;
  uint32_t receivedParityPackets;
  uint16_t receivedHighestSequenceNumber;
  uint32_t fecPercentage;
  uint16_t nextContiguousSequenceNumber;
  int32_t missingPackets;
  bool useFastQueuePath;
  bool reportedLostFrame;

  uint32_t currentFrameNumber;
  bool multiFecCapable;
  uint8_t multiFecCurrentBlockNumber;
  uint8_t multiFecLastBlockNumber;

  uint64_t lastOosFramePresentationTimestamp;
  bool receivedOosData;

  RTP_VIDEO_STATS stats;
} RTPV_QUEUE, *PRTPV_QUEUE;

// RtpvAddPacket results.
#define RTPF_RET_QUEUED 0
#define RTPF_RET_REJECTED 1

void RtpvInitializeQueue(PRTPV_QUEUE queue);
void RtpvCleanupQueue(PRTPV_QUEUE queue);
// 0: the queue owns the buffer now (it may still free it later); 1: refused, the caller keeps
// it. `entry` lies in the same buffer, behind the packet space.
int RtpvAddPacket(PRTPV_QUEUE queue, uint8_t* packet, int length, PRTPV_QUEUE_ENTRY entry);
uint32_t RtpvGetCurrentFrameNumber(PRTPV_QUEUE queue);

// Bytes of one video receive buffer for the stream's packet size.
size_t rtpvBufferSize(int packetSize);

} // extern "C"

// Serial comparisons of RTP sequence numbers (16 bits) and frame numbers (32 bits).
inline bool isBefore16(uint16_t a, uint16_t b) {
  return (static_cast<uint16_t>(a - b) & 0x8000) != 0;
}
inline bool isBefore24(uint32_t a, uint32_t b) {
  return ((a - b) & 0x800000) != 0;
}
inline bool isBefore32(uint32_t a, uint32_t b) {
  return ((a - b) & 0x80000000u) != 0;
}
