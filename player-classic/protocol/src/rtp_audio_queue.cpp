// The audio FEC queue: blocks of four Opus packets and two parity shards.

#include "rtp_audio_queue.h"

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "connection_state.h"
#include "log.h"
#include "platform.h"
#include "rtp_fields.h"
#include "rtp_video_queue.h"

namespace {

constexpr uint8_t payload_type_audio = 97;
constexpr uint8_t payload_type_fec = 127;
constexpr int rtp_header_size = 12;
constexpr int fec_header_size = 12;
// The parity rows the host encodes with, replacing the code's own matrix.
constexpr uint8_t parity_matrix[RTPA_FEC_SHARDS * RTPA_DATA_SHARDS] = {0x77, 0x40, 0x38, 0x0E,
                                                                        0xC7, 0xA7, 0x0D, 0x6C};

uint32_t rtpSsrc(const uint8_t* packet) {
  uint32_t v;
  std::memcpy(&v, packet + 8, 4);
  return v;
}

void disableFec(PRTPA_QUEUE q) {
  QbLog("Audio FEC has been disabled due to an incompatibility with your host's old software!\n");
  q->incompatibleServer = true;
}

void releaseBlock(PRTPA_QUEUE q, PRTPA_FEC_BLOCK block) {
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    q->blockHead = block->next;
  }
  if (block->next != nullptr) {
    block->next->prev = block->prev;
  } else {
    q->blockTail = block->prev;
  }
  q->oldestRtpBaseSequenceNumber = static_cast<uint16_t>(block->baseSequenceNumber + 4);
  q->synchronizing = false;
  if (q->freeBlockCount < RTPA_CACHED_BLOCKS) {
    block->next = q->freeBlockList;
    block->prev = nullptr;
    q->freeBlockList = block;
    q->freeBlockCount++;
  } else {
    std::free(block);
  }
}

PRTPA_FEC_BLOCK allocateBlock(PRTPA_QUEUE q, uint16_t blockSize) {
  PRTPA_FEC_BLOCK block = q->freeBlockList;
  if (block != nullptr) {
    q->freeBlockList = block->next;
    q->freeBlockCount--;
    if (block->blockSize == blockSize) {
      return block;
    }
    std::free(block);
  }
  const size_t storage = sizeof(RTPA_FEC_BLOCK) + RTPA_DATA_SHARDS * (blockSize + size_t{12}) +
                         RTPA_FEC_SHARDS * size_t{blockSize};
  block = static_cast<PRTPA_FEC_BLOCK>(std::malloc(storage));
  if (block == nullptr) {
    return nullptr;
  }
  auto* data = reinterpret_cast<uint8_t*>(block + 1);
  for (int i = 0; i < RTPA_DATA_SHARDS; ++i) {
    block->dataPackets[i] = data + static_cast<size_t>(i) * (blockSize + 12);
  }
  for (int i = 0; i < RTPA_FEC_SHARDS; ++i) {
    block->fecPackets[i] = data + RTPA_DATA_SHARDS * (blockSize + size_t{12}) +
                           static_cast<size_t>(i) * blockSize;
  }
  block->blockSize = blockSize;
  return block;
}

// The block a packet belongs to (made when new), or null when the packet is of no use.
PRTPA_FEC_BLOCK blockFor(PRTPA_QUEUE q, const uint8_t* packet, uint16_t length) {
  const bool fec = packet[1] == payload_type_fec;
  uint16_t base;
  uint32_t baseTimestamp;
  uint32_t ssrc;
  uint8_t payloadType;
  uint16_t blockSize;
  if (!fec) {
    const uint16_t sequence = rtpSequence(packet);
    if (!q->synchronizing) {
      if (isBefore16(sequence, q->oldestRtpBaseSequenceNumber)) {
        q->lastOosSequenceNumber = sequence;
        q->stats.packetCountOOS++;
        if (!q->receivedOosData) {
          QbLog("Leaving fast audio recovery mode after OOS audio data (%u < %u)\n", sequence,
                q->oldestRtpBaseSequenceNumber);
          q->receivedOosData = true;
        }
      } else if (q->receivedOosData &&
                 isBefore16(q->oldestRtpBaseSequenceNumber, q->lastOosSequenceNumber)) {
        QbLog("Entering fast audio recovery mode after sequenced audio data\n");
        q->receivedOosData = false;
      }
    }
    base = sequence & 0xFFFC;
    baseTimestamp = rtpTimestamp(packet) -
                    static_cast<uint32_t>(static_cast<uint16_t>(sequence - base) * AudioPacketDuration);
    ssrc = rtpSsrc(packet);
    payloadType = packet[1];
    blockSize = static_cast<uint16_t>(length - rtp_header_size);
  } else {
    const uint8_t* fecHeader = packet + rtp_header_size;
    if (fecHeader[0] >= RTPA_FEC_SHARDS) {
      q->stats.packetCountFecInvalid++;
      QbLog("Too many audio FEC shards: %u\n", fecHeader[0]);
      return nullptr;
    }
    base = loadBe16(fecHeader + 2);
    if (base & 0x3) {
      q->stats.packetCountFecInvalid++;
      QbLog("Invalid FEC block base sequence number (got %u, expected %u)\n", base, base & 0xFFFC);
      disableFec(q);
      return nullptr;
    }
    payloadType = fecHeader[1];
    baseTimestamp = loadBe32(fecHeader + 4);
    ssrc = loadBe32(fecHeader + 8);
    blockSize = static_cast<uint16_t>(length - rtp_header_size - fec_header_size);
  }

  // The first block may be partial: delivery starts at the next block boundary.
  if (q->synchronizing && !q->haveOldestBase) {
    q->oldestRtpBaseSequenceNumber = static_cast<uint16_t>(base + RTPA_DATA_SHARDS);
    q->nextRtpSequenceNumber = q->oldestRtpBaseSequenceNumber;
    q->haveOldestBase = true;
    return nullptr;
  }
  if (isBefore16(base, q->oldestRtpBaseSequenceNumber)) {
    return nullptr;
  }

  PRTPA_FEC_BLOCK existing = q->blockHead;
  while (existing != nullptr && existing->baseSequenceNumber != base) {
    existing = existing->next;
  }
  if (existing != nullptr) {
    if (existing->blockSize != blockSize) {
      q->stats.packetCountFecInvalid++;
      QbLog("Audio block size mismatch (got %u, expected %u)\n", blockSize, existing->blockSize);
      disableFec(q);
      return nullptr;
    }
    return existing->fullyReassembled ? nullptr : existing;
  }

  PRTPA_FEC_BLOCK block = allocateBlock(q, blockSize);
  if (block == nullptr) {
    return nullptr;
  }
  block->queueTimeUs = PltGetMicroseconds();
  std::memset(block->marks, 1, sizeof(block->marks));
  block->payloadType = payloadType;
  block->baseSequenceNumber = base;
  block->baseTimestamp = baseTimestamp;
  block->ssrc = ssrc;
  block->dataShardsReceived = 0;
  block->fecShardsReceived = 0;
  block->fullyReassembled = false;
  block->nextDataPacketIndex = 0;
  block->allowDiscontinuity = false;

  // Ordered by base sequence number.
  PRTPA_FEC_BLOCK after = q->blockHead;
  while (after != nullptr && !isBefore16(base, after->baseSequenceNumber)) {
    after = after->next;
  }
  block->next = after;
  if (after != nullptr) {
    block->prev = after->prev;
    if (after->prev != nullptr) {
      after->prev->next = block;
    } else {
      q->blockHead = block;
    }
    after->prev = block;
  } else {
    block->prev = q->blockTail;
    if (q->blockTail != nullptr) {
      q->blockTail->next = block;
    } else {
      q->blockHead = block;
    }
    q->blockTail = block;
  }
  return block;
}

void completeBlock(PRTPA_QUEUE q, PRTPA_FEC_BLOCK block) {
  if (block->dataShardsReceived == RTPA_DATA_SHARDS) {
    block->fullyReassembled = true;
    return;
  }
  uint8_t* shards[RTPA_TOTAL_SHARDS];
  for (int i = 0; i < RTPA_DATA_SHARDS; ++i) {
    shards[i] = block->dataPackets[i] + rtp_header_size;
  }
  for (int i = 0; i < RTPA_FEC_SHARDS; ++i) {
    shards[RTPA_DATA_SHARDS + i] = block->fecPackets[i];
  }
  if (reed_solomon_decode(q->rs, shards, block->marks, RTPA_TOTAL_SHARDS, block->blockSize) != 0) {
    return;
  }
  for (int i = 0; i < RTPA_DATA_SHARDS; ++i) {
    if (!block->marks[i]) {
      continue;
    }
    uint8_t* packet = block->dataPackets[i];
    packet[0] = 0x80;
    packet[1] = block->payloadType;
    const uint16_t sequence = static_cast<uint16_t>(block->baseSequenceNumber + i);
    const uint32_t timestamp =
        block->baseTimestamp + static_cast<uint32_t>(i * AudioPacketDuration);
    std::memcpy(packet + 2, &sequence, 2);
    std::memcpy(packet + 4, &timestamp, 4);
    std::memcpy(packet + 8, &block->ssrc, 4);
    block->marks[i] = 0;
  }
  q->stats.packetCountFecRecovered += RTPA_DATA_SHARDS - block->dataShardsReceived;
  block->fullyReassembled = true;
}

bool headReady(PRTPA_QUEUE q) {
  PRTPA_FEC_BLOCK head = q->blockHead;
  if (head == nullptr || head->nextDataPacketIndex >= RTPA_DATA_SHARDS) {
    return false;
  }
  const uint8_t index = head->nextDataPacketIndex;
  return !head->marks[index] &&
         static_cast<uint16_t>(head->baseSequenceNumber + index) == q->nextRtpSequenceNumber;
}

} // namespace

extern "C" {

void RtpaInitializeQueue(PRTPA_QUEUE queue) {
  std::memset(queue, 0, sizeof(*queue));
  queue->synchronizing = true;
  if (!hostNewerThan(7, 1, 414)) {
    QbLog("Audio FEC has been disabled due to an incompatibility with your host's old software.\n");
    QbLog("Audio quality may suffer on unreliable network connections due to lack of FEC!\n");
    queue->incompatibleServer = true;
  }
  reed_solomon_init();
  queue->rs = reed_solomon_new(RTPA_DATA_SHARDS, RTPA_FEC_SHARDS);
  if (queue->rs == nullptr) {
    queue->incompatibleServer = true;
    return;
  }
  std::memcpy(queue->rs->m, parity_matrix, sizeof(parity_matrix));
}

void RtpaCleanupQueue(PRTPA_QUEUE queue) {
  while (queue->blockHead != nullptr) {
    PRTPA_FEC_BLOCK next = queue->blockHead->next;
    std::free(queue->blockHead);
    queue->blockHead = next;
  }
  queue->blockTail = nullptr;
  while (queue->freeBlockList != nullptr) {
    PRTPA_FEC_BLOCK next = queue->freeBlockList->next;
    std::free(queue->freeBlockList);
    queue->freeBlockList = next;
  }
  queue->freeBlockCount = 0;
  reed_solomon_release(queue->rs);
  queue->rs = nullptr;
}

int RtpaAddPacket(PRTPA_QUEUE q, const uint8_t* packet, uint16_t length) {
  if (q->incompatibleServer) {
    return packet[1] == payload_type_audio ? RTPQ_RET_HANDLE_NOW : 0;
  }
  const bool fec = packet[1] == payload_type_fec;
  if (packet[1] != payload_type_audio && !fec) {
    QbLog("Invalid RTP audio payload type: %u\n", packet[1]);
    return 0;
  }
  if (!fec) {
    if (length <= rtp_header_size - 1) {
      q->stats.packetCountInvalid++;
      QbLog("RTP audio data packet too small: %u\n", length);
      return 0;
    }
    q->stats.packetCountAudio++;
  } else {
    if (length <= rtp_header_size + fec_header_size - 1) {
      q->stats.packetCountFecInvalid++;
      QbLog("RTP audio FEC packet too small: %u\n", length);
      return 0;
    }
    q->stats.packetCountFec++;
  }

  PRTPA_FEC_BLOCK block = blockFor(q, packet, length);
  if (block == nullptr) {
    return 0;
  }

  if (fec) {
    const uint8_t index = packet[rtp_header_size];
    if (!block->marks[RTPA_DATA_SHARDS + index]) {
      return 0;
    }
    std::memcpy(block->fecPackets[index], packet + rtp_header_size + fec_header_size,
                block->blockSize);
    block->marks[RTPA_DATA_SHARDS + index] = 0;
    block->fecShardsReceived++;
  } else {
    const uint16_t sequence = rtpSequence(packet);
    const uint16_t index = static_cast<uint16_t>(sequence - block->baseSequenceNumber);
    if (!block->marks[index]) {
      return 0;
    }
    std::memcpy(block->dataPackets[index], packet, length);
    block->marks[index] = 0;
    block->dataShardsReceived++;
    if (sequence == q->nextRtpSequenceNumber) {
      q->nextRtpSequenceNumber++;
      block->nextDataPacketIndex++;
      if (block->nextDataPacketIndex == RTPA_DATA_SHARDS) {
        releaseBlock(q, block);
      }
      return RTPQ_RET_HANDLE_NOW;
    }
  }

  if (block->dataShardsReceived + block->fecShardsReceived >= RTPA_DATA_SHARDS &&
      !block->fullyReassembled) {
    completeBlock(q, block);
  }

  PRTPA_FEC_BLOCK head = q->blockHead;
  if (head != nullptr && !head->allowDiscontinuity && !headReady(q)) {
    if (isBefore16(q->nextRtpSequenceNumber, head->baseSequenceNumber)) {
      q->nextRtpSequenceNumber = head->baseSequenceNumber;
      q->oldestRtpBaseSequenceNumber = head->baseSequenceNumber;
    } else if (head->next != nullptr &&
               (!q->receivedOosData ||
                PltGetMicroseconds() - head->queueTimeUs >
                    10000 + 4 * static_cast<uint64_t>(AudioPacketDuration))) {
      q->stats.packetCountFecFailed++;
      QbLog("Unable to recover audio data block %u to %u (%u+%u=%u received < %u needed)\n",
            head->baseSequenceNumber, static_cast<uint16_t>(head->baseSequenceNumber + 3),
            head->dataShardsReceived, head->fecShardsReceived,
            head->dataShardsReceived + head->fecShardsReceived, RTPA_DATA_SHARDS);
      head->allowDiscontinuity = true;
    }
  }
  head = q->blockHead;
  return (head != nullptr && (headReady(q) || head->allowDiscontinuity)) ? RTPQ_RET_PACKET_READY
                                                                         : 0;
}

uint8_t* RtpaGetQueuedPacket(PRTPA_QUEUE q, uint16_t headerRoom, uint16_t* length) {
  PRTPA_FEC_BLOCK head = q->blockHead;
  if (head == nullptr || head->nextDataPacketIndex >= RTPA_DATA_SHARDS) {
    return nullptr;
  }
  const uint8_t index = head->nextDataPacketIndex;
  uint8_t* buffer;
  if (head->allowDiscontinuity && head->marks[index]) {
    // A lost position: an empty buffer tells the decoder to conceal it.
    buffer = static_cast<uint8_t*>(std::malloc(headerRoom > 0 ? headerRoom : 1));
    if (buffer == nullptr) {
      return nullptr;
    }
    *length = 0;
  } else {
    if (!head->allowDiscontinuity && !headReady(q)) {
      return nullptr;
    }
    if (head->marks[index]) {
      return nullptr;
    }
    const size_t packetLength = head->blockSize + size_t{rtp_header_size};
    buffer = static_cast<uint8_t*>(std::malloc(headerRoom + packetLength));
    if (buffer == nullptr) {
      return nullptr;
    }
    std::memcpy(buffer + headerRoom, head->dataPackets[index], packetLength);
    *length = static_cast<uint16_t>(packetLength);
  }
  head->nextDataPacketIndex++;
  q->nextRtpSequenceNumber++;
  if (head->nextDataPacketIndex == RTPA_DATA_SHARDS) {
    releaseBlock(q, head);
  }
  return buffer;
}

} // extern "C"
