#pragma once
// The audio FEC queue: Opus RTP packets grouped in blocks of four with two parity shards of a
// fixed Reed-Solomon matrix, lost packets rebuilt, and everything handed out in sequence
// order (given-up positions as zero-length markers). Used by the audio receive thread only;
// packets are copied in, never kept.

#include <cstdint>

#include "protocol/qb_protocol.h"
#include "reed_solomon/reed_solomon.h"

extern "C" {

#define RTPA_DATA_SHARDS 4
#define RTPA_FEC_SHARDS 2
#define RTPA_TOTAL_SHARDS (RTPA_DATA_SHARDS + RTPA_FEC_SHARDS)
#define RTPA_CACHED_BLOCKS 4

// RtpaAddPacket results (bits).
#define RTPQ_RET_HANDLE_NOW 0x4
#define RTPQ_RET_PACKET_READY 0x2

typedef struct _RTPA_FEC_BLOCK {
  struct _RTPA_FEC_BLOCK* prev;
  struct _RTPA_FEC_BLOCK* next;
  uint8_t* dataPackets[RTPA_DATA_SHARDS]; // whole RTP packets, block size + 12 bytes each
  uint8_t* fecPackets[RTPA_FEC_SHARDS];   // parity payloads, block size bytes each
  uint8_t marks[RTPA_TOTAL_SHARDS];       // 1 = not received yet
  uint8_t payloadType;
  uint16_t baseSequenceNumber;
  uint32_t baseTimestamp;
  uint32_t ssrc;
  uint64_t queueTimeUs;
  uint8_t dataShardsReceived;
  uint8_t fecShardsReceived;
  bool fullyReassembled;
  uint8_t nextDataPacketIndex;
  bool allowDiscontinuity; // given up: deliver with gaps
  uint16_t blockSize;
} RTPA_FEC_BLOCK, *PRTPA_FEC_BLOCK;

typedef struct _RTPA_QUEUE {
  PRTPA_FEC_BLOCK blockHead;
  PRTPA_FEC_BLOCK blockTail;
  reed_solomon* rs;
  PRTPA_FEC_BLOCK freeBlockList;
  int freeBlockCount;
  uint16_t nextRtpSequenceNumber;
  uint16_t oldestRtpBaseSequenceNumber;
  uint16_t lastOosSequenceNumber;
  bool receivedOosData;
  bool synchronizing;
  bool haveOldestBase;
  bool incompatibleServer; // FEC off for the rest of the connection
  RTP_AUDIO_STATS stats;
} RTPA_QUEUE, *PRTPA_QUEUE;

void RtpaInitializeQueue(PRTPA_QUEUE queue);
void RtpaCleanupQueue(PRTPA_QUEUE queue);
// The packet (host-order RTP header) is copied; the caller keeps its buffer either way.
int RtpaAddPacket(PRTPA_QUEUE queue, const uint8_t* packet, uint16_t length);
// The next packet in order in a new buffer with headerRoom bytes in front of it (length 0: a
// lost position), or null. The caller frees it.
uint8_t* RtpaGetQueuedPacket(PRTPA_QUEUE queue, uint16_t headerRoom, uint16_t* length);

} // extern "C"
