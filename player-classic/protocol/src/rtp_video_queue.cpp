// The video receive queue: FEC blocks in, in-order data packets of complete frames out.

#include "rtp_video_queue.h"

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "connection_state.h"
#include "control_stream.h"
#include "log.h"
#include "platform.h"
#include "reed_solomon/reed_solomon.h"
#include "rtp_fields.h"
#include "video_depacketizer.h"

namespace {

// More than 300 s of presentation time after the last out-of-order packet.
constexpr uint64_t oos_quiet_period_us = 300000000ull;

static_assert(sizeof(RTPV_QUEUE_ENTRY) <= RTPV_ENTRY_ROOM);

// Writes a sequence number back in host order, where rtpSequence reads it.
void setRtpSequence(uint8_t* packet, uint16_t v) {
  std::memcpy(packet + 2, &v, sizeof(v));
}
int rtpHeaderLength(const uint8_t* packet) {
  return (packet[0] & 0x10) ? 16 : 12;
}

uint32_t packetSpace() {
  return static_cast<uint32_t>(StreamConfig.packetSize) + 16;
}

void unlink(RTPV_QUEUE_LIST* list, PRTPV_QUEUE_ENTRY entry) {
  if (entry->prev != nullptr) {
    entry->prev->next = entry->next;
  } else {
    list->head = entry->next;
  }
  if (entry->next != nullptr) {
    entry->next->prev = entry->prev;
  } else {
    list->tail = entry->prev;
  }
  entry->next = nullptr;
  entry->prev = nullptr;
  list->count--;
}

void append(RTPV_QUEUE_LIST* list, PRTPV_QUEUE_ENTRY entry) {
  entry->next = nullptr;
  entry->prev = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = entry;
  } else {
    list->head = entry;
  }
  list->tail = entry;
  list->count++;
}

void freeList(RTPV_QUEUE_LIST* list) {
  PRTPV_QUEUE_ENTRY entry = list->head;
  while (entry != nullptr) {
    PRTPV_QUEUE_ENTRY next = entry->next;
    std::free(entry->packet);
    entry = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}

// The block in progress, always with the queue's current frame number.
void sendFrameFecStatus(PRTPV_QUEUE q) {
  uint8_t status[21];
  storeBe32(status, q->currentFrameNumber);
  storeBe16(status + 4, q->receivedHighestSequenceNumber);
  storeBe16(status + 6, q->nextContiguousSequenceNumber);
  storeBe16(status + 8, static_cast<uint16_t>(q->missingPackets));
  storeBe16(status + 10, static_cast<uint16_t>(q->bufferDataPackets));
  storeBe16(status + 12, static_cast<uint16_t>(q->bufferParityPackets));
  storeBe16(status + 14, static_cast<uint16_t>(q->receivedDataPackets));
  storeBe16(status + 16, static_cast<uint16_t>(q->receivedParityPackets));
  status[18] = static_cast<uint8_t>(q->fecPercentage);
  status[19] = q->multiFecCurrentBlockNumber;
  status[20] = static_cast<uint8_t>(q->multiFecLastBlockNumber + 1);
  connectionSendFrameFecStatus(status);
}

// Step 11 of adding: false for a duplicate; otherwise whether the packet came out of order.
bool checkOrder(PRTPV_QUEUE q, uint16_t sequence, bool* outOfOrder) {
  *outOfOrder = false;
  if (q->useFastQueuePath && sequence == q->nextContiguousSequenceNumber) {
    q->nextContiguousSequenceNumber++;
    return true;
  }
  for (PRTPV_QUEUE_ENTRY e = q->pendingFecBlockList.head; e != nullptr; e = e->next) {
    uint16_t other = rtpSequence(e->packet);
    if (other == sequence) {
      return false;
    }
    if (isBefore16(sequence, other)) {
      *outOfOrder = true;
    }
  }
  q->useFastQueuePath = false;
  return true;
}

void fillEntry(PRTPV_QUEUE_ENTRY entry, uint8_t* packet, int length, bool isParity) {
  entry->next = nullptr;
  entry->prev = nullptr;
  entry->packet = packet;
  entry->length = length;
  entry->isParity = isParity;
  entry->rtpTimestamp = rtpTimestamp(packet);
  entry->presentationTimeUs = static_cast<uint64_t>(entry->rtpTimestamp) * 1000 / 90;
  entry->receiveTimeUs = 0;
}

// Whether a rebuilt data shard's flags fit its place in the block.
bool rebuiltFlagsValid(uint8_t flags, uint32_t index, uint32_t dataShards) {
  if (flags > 7) {
    return false;
  }
  if (index == 0) {
    return (flags & 0x04) != 0;
  }
  if (index == dataShards - 1) {
    return (flags & 0x02) != 0;
  }
  return (flags & 0x01) != 0;
}

// Rebuilds the block's missing data shards: 0 repaired, -1 a corrupt shard or failed
// decoding, -2 arrays, -3 decoder, -4 shard allocation.
int reconstructFrame(PRTPV_QUEUE q) {
  const uint32_t dataShards = q->bufferDataPackets;
  const uint32_t totalShards = q->bufferDataPackets + q->bufferParityPackets;
  const uint32_t shardSize = packetSpace();

  auto** shards = static_cast<uint8_t**>(std::calloc(totalShards, sizeof(uint8_t*)));
  auto* marks = static_cast<uint8_t*>(std::malloc(totalShards));
  if (shards == nullptr || marks == nullptr) {
    std::free(shards);
    std::free(marks);
    return -2;
  }
  reed_solomon* rs = reed_solomon_new(static_cast<int>(dataShards),
                                      static_cast<int>(q->bufferParityPackets));
  if (rs == nullptr) {
    std::free(shards);
    std::free(marks);
    return -3;
  }

  std::memset(marks, 1, totalShards);
  for (PRTPV_QUEUE_ENTRY e = q->pendingFecBlockList.head; e != nullptr; e = e->next) {
    uint32_t index =
        static_cast<uint16_t>(rtpSequence(e->packet) - q->bufferLowestSequenceNumber);
    shards[index] = e->packet;
    marks[index] = 0;
    // A short packet reads as zeros to the code, as the host encoded it.
    if (static_cast<uint32_t>(e->length) < shardSize) {
      std::memset(e->packet + e->length, 0, shardSize - static_cast<uint32_t>(e->length));
    }
  }

  int ret = 0;
  for (uint32_t i = 0; i < totalShards; ++i) {
    if (marks[i]) {
      shards[i] = static_cast<uint8_t*>(std::malloc(rtpvBufferSize(StreamConfig.packetSize)));
      if (shards[i] == nullptr) {
        ret = -4;
        break;
      }
    }
  }

  if (ret == 0 && reed_solomon_decode(rs, shards, marks, static_cast<int>(totalShards),
                                      static_cast<int>(shardSize)) != 0) {
    ret = -1;
  }
  if (ret != -4) {
    sendFrameFecStatus(q);
  }

  const uint8_t* head = q->pendingFecBlockList.head->packet;
  for (uint32_t i = 0; i < totalShards; ++i) {
    if (!marks[i] || shards[i] == nullptr) {
      continue;
    }
    uint8_t* packet = shards[i];
    if (ret != 0 || i >= dataShards) {
      std::free(packet);
      continue;
    }
    // The host's parity leaves these out: they are rebuilt from the block, never read.
    const uint16_t sequence = static_cast<uint16_t>(q->bufferLowestSequenceNumber + i);
    packet[0] = head[0];
    setRtpSequence(packet, sequence);
    std::memcpy(packet + 4, head + 4, 8);
    uint8_t* header = packet + rtpHeaderLength(packet);
    storeLe32(header + 4, q->currentFrameNumber);
    header[11] = static_cast<uint8_t>(q->multiFecCurrentBlockNumber << 4 |
                                      q->multiFecLastBlockNumber << 6);
    if (!rebuiltFlagsValid(header[8], i, dataShards)) {
      QbLog("FEC recovery returned corrupt packet %d (frame %d)", sequence,
            static_cast<int>(q->currentFrameNumber));
      std::free(packet);
      ret = -1;
      continue;
    }
    bool outOfOrder;
    if (!checkOrder(q, sequence, &outOfOrder)) {
      std::free(packet);
      continue;
    }
    auto* entry = reinterpret_cast<PRTPV_QUEUE_ENTRY>(packet + shardSize);
    fillEntry(entry, packet, static_cast<int>(StreamConfig.packetSize) + rtpHeaderLength(packet),
              false);
    append(&q->pendingFecBlockList, entry);
  }

  reed_solomon_release(rs);
  std::free(shards);
  std::free(marks);
  return ret;
}

// 0 when the block is complete (data shards all there, received or rebuilt).
int completeFecBlock(PRTPV_QUEUE q) {
  if (q->pendingFecBlockList.count < q->bufferDataPackets) {
    if (isReferenceFrameInvalidationEnabled() && !q->reportedLostFrame && !q->receivedOosData &&
        q->missingPackets > static_cast<int32_t>(q->bufferParityPackets)) {
      notifyFrameLost(q->currentFrameNumber, true);
      q->reportedLostFrame = true;
    }
    return -1;
  }
  if (q->reportedLostFrame && !q->receivedOosData) {
    q->receivedOosData = true;
    q->lastOosFramePresentationTimestamp = q->pendingFecBlockList.head->presentationTimeUs;
    QbLog("Leaving speculative RFI mode due to incorrect loss prediction of frame %u\n",
          q->currentFrameNumber);
  }
  if (q->receivedDataPackets == q->bufferDataPackets) {
    return 0;
  }
  if (hostGeneration() <= 4) {
    QbLog("FEC recovery not supported on Gen %d servers\n", hostGeneration());
    return -1;
  }
  return reconstructFrame(q);
}

// Moves the block's data packets to the completed list in sequence order; parity goes.
void stageCompleteFecBlock(PRTPV_QUEUE q) {
  uint16_t expected = q->bufferLowestSequenceNumber;
  while (q->pendingFecBlockList.head != nullptr) {
    bool found = false;
    PRTPV_QUEUE_ENTRY entry = q->pendingFecBlockList.head;
    while (entry != nullptr) {
      PRTPV_QUEUE_ENTRY next = entry->next;
      if (entry->isParity) {
        unlink(&q->pendingFecBlockList, entry);
        std::free(entry->packet);
      } else if (rtpSequence(entry->packet) == expected) {
        unlink(&q->pendingFecBlockList, entry);
        entry->receiveTimeUs = q->bufferFirstRecvTimeUs;
        append(&q->completedFecBlockList, entry);
        expected++;
        found = true;
        break;
      }
      entry = next;
    }
    if (!found && q->pendingFecBlockList.head != nullptr) {
      expected = rtpSequence(q->pendingFecBlockList.head->packet);
      for (PRTPV_QUEUE_ENTRY e = q->pendingFecBlockList.head; e != nullptr; e = e->next) {
        if (isBefore16(rtpSequence(e->packet), expected)) {
          expected = rtpSequence(e->packet);
        }
      }
    }
  }
}

void submitCompletedFrame(PRTPV_QUEUE q) {
  PRTPV_QUEUE_ENTRY entry = q->completedFecBlockList.head;
  q->completedFecBlockList.head = nullptr;
  q->completedFecBlockList.tail = nullptr;
  q->completedFecBlockList.count = 0;
  while (entry != nullptr) {
    PRTPV_QUEUE_ENTRY next = entry->next;
    entry->next = nullptr;
    entry->prev = nullptr;
    queueRtpPacket(entry);
    entry = next;
  }
}

void dropFrame(PRTPV_QUEUE q) {
  freeList(&q->pendingFecBlockList);
  freeList(&q->completedFecBlockList);
}

} // namespace

extern "C" {

size_t rtpvBufferSize(int packetSize) {
  return static_cast<size_t>(packetSize) + 16 + RTPV_ENTRY_ROOM;
}

void RtpvInitializeQueue(PRTPV_QUEUE queue) {
  reed_solomon_init();
  std::memset(queue, 0, sizeof(*queue));
  queue->currentFrameNumber = 1;
  queue->multiFecCapable = isNewHost();
}

void RtpvCleanupQueue(PRTPV_QUEUE queue) {
  dropFrame(queue);
}

uint32_t RtpvGetCurrentFrameNumber(PRTPV_QUEUE queue) {
  return queue->currentFrameNumber;
}

int RtpvAddPacket(PRTPV_QUEUE q, uint8_t* packet, int length, PRTPV_QUEUE_ENTRY entry) {
  const uint16_t sequence = rtpSequence(packet);
  if (isBefore16(sequence, q->nextContiguousSequenceNumber)) {
    return RTPF_RET_REJECTED;
  }
  const int headerLength = rtpHeaderLength(packet);
  if (length < headerLength + RTPV_VIDEO_HEADER_SIZE) {
    return RTPF_RET_REJECTED;
  }
  uint8_t* header = packet + headerLength;
  if (!q->multiFecCapable) {
    // Older hosts send every frame as one block and leave these bytes undefined.
    header[10] = 0x10;
    header[11] = 0x00;
  }
  const uint32_t frameNumber = loadLe32(header + 4);
  if (isBefore32(frameNumber, q->currentFrameNumber)) {
    return RTPF_RET_REJECTED;
  }
  const uint8_t blockNumber = (header[11] >> 4) & 0x3;
  const uint32_t fecInfo = loadLe32(header + 12);
  const bool currentFrame = frameNumber == q->currentFrameNumber;

  // Steps 6 to 9: the packet continues the block in progress or starts one.
  bool startsBlock;
  bool unrecoverable = false;
  if (currentFrame) {
    if (blockNumber < q->multiFecCurrentBlockNumber) {
      return RTPF_RET_REJECTED;
    }
    if (q->pendingFecBlockList.head == nullptr) {
      startsBlock = true;
    } else if (blockNumber == q->multiFecCurrentBlockNumber) {
      startsBlock = false;
    } else {
      unrecoverable = true;
      startsBlock = true;
    }
  } else {
    unrecoverable = q->pendingFecBlockList.head != nullptr;
    startsBlock = true;
  }

  if (unrecoverable) {
    sendFrameFecStatus(q);
    if (q->multiFecLastBlockNumber > 0) {
      QbLog("Unrecoverable frame %d (block %d of %d): %d+%d=%d received < %d needed\n",
            static_cast<int>(q->currentFrameNumber), q->multiFecCurrentBlockNumber + 1,
            q->multiFecLastBlockNumber + 1, static_cast<int>(q->receivedDataPackets),
            static_cast<int>(q->receivedParityPackets),
            static_cast<int>(q->pendingFecBlockList.count),
            static_cast<int>(q->bufferDataPackets));
      if (currentFrame) {
        // The rest of this frame cannot make up for the lost block.
        dropFrame(q);
        if (!q->reportedLostFrame) {
          notifyFrameLost(q->currentFrameNumber, false);
        }
        q->currentFrameNumber++;
        q->multiFecCurrentBlockNumber = 0;
        q->reportedLostFrame = false;
        return RTPF_RET_REJECTED;
      }
    } else {
      QbLog("Unrecoverable frame %d: %d+%d=%d received < %d needed\n",
            static_cast<int>(q->currentFrameNumber), static_cast<int>(q->receivedDataPackets),
            static_cast<int>(q->receivedParityPackets),
            static_cast<int>(q->pendingFecBlockList.count),
            static_cast<int>(q->bufferDataPackets));
    }
  }

  if (startsBlock) {
    const uint8_t expectedBlock = currentFrame ? q->multiFecCurrentBlockNumber : 0;
    if (blockNumber != expectedBlock) {
      sendFrameFecStatus(q);
      QbLog("Unrecoverable frame %d: lost FEC blocks %d to %d\n", static_cast<int>(frameNumber),
            expectedBlock + 1, blockNumber);
      dropFrame(q);
      if (!q->reportedLostFrame) {
        notifyFrameLost(frameNumber, false);
      }
      q->currentFrameNumber = frameNumber + 1;
      q->multiFecCurrentBlockNumber = 0;
      q->reportedLostFrame = false;
      return RTPF_RET_REJECTED;
    }

    freeList(&q->pendingFecBlockList);
    if (!currentFrame) {
      freeList(&q->completedFecBlockList);
      if (!(frameNumber == q->currentFrameNumber + 1 && q->reportedLostFrame)) {
        notifyFrameLost(frameNumber - 1, false);
      }
    }
    q->currentFrameNumber = frameNumber;
    connectionSawFrame(frameNumber);

    const uint32_t shardIndex = (fecInfo >> 12) & 0x3FF;
    q->bufferFirstRecvTimeUs = PltGetMicroseconds();
    q->bufferLowestSequenceNumber = static_cast<uint16_t>(sequence - shardIndex);
    q->receivedDataPackets = 0;
    q->receivedParityPackets = 0;
    q->receivedHighestSequenceNumber = 0;
    q->missingPackets = 0;
    q->nextContiguousSequenceNumber = q->bufferLowestSequenceNumber;
    q->useFastQueuePath = true;
    q->reportedLostFrame = false;
    q->fecPercentage = (fecInfo >> 4) & 0xFF;
    q->bufferDataPackets = fecInfo >> 22;
    q->bufferParityPackets = (q->fecPercentage * q->bufferDataPackets + 99) / 100;
    q->bufferHighestSequenceNumber = static_cast<uint16_t>(
        q->bufferLowestSequenceNumber + q->bufferDataPackets + q->bufferParityPackets - 1);
    q->bufferFirstParitySequenceNumber =
        static_cast<uint16_t>(q->bufferLowestSequenceNumber + q->bufferDataPackets);
    q->multiFecCurrentBlockNumber = blockNumber;
    q->multiFecLastBlockNumber = (header[11] >> 6) & 0x3;
    q->stats.totalDataShards += q->bufferDataPackets;
    q->stats.totalParityShards += q->bufferParityPackets;
  }

  if (isBefore16(q->bufferHighestSequenceNumber, sequence)) {
    return RTPF_RET_REJECTED;
  }
  bool outOfOrder;
  if (!checkOrder(q, sequence, &outOfOrder)) {
    return RTPF_RET_REJECTED;
  }

  fillEntry(entry, packet, length, !isBefore16(sequence, q->bufferFirstParitySequenceNumber));

  if (outOfOrder) {
    q->lastOosFramePresentationTimestamp = entry->presentationTimeUs;
    if (!q->receivedOosData) {
      QbLog("Leaving speculative RFI mode after OOS video data at frame %u\n",
            q->currentFrameNumber);
      q->receivedOosData = true;
    }
  } else if (q->receivedOosData &&
             entry->presentationTimeUs > q->lastOosFramePresentationTimestamp + oos_quiet_period_us) {
    QbLog("Entering speculative RFI mode after sequenced video data at frame %u\n",
          q->currentFrameNumber);
    q->receivedOosData = false;
  }

  const bool firstOfBlock = q->pendingFecBlockList.head == nullptr;
  append(&q->pendingFecBlockList, entry);
  if (firstOfBlock) {
    q->missingPackets += static_cast<uint16_t>(sequence - q->bufferLowestSequenceNumber);
    q->receivedHighestSequenceNumber = sequence;
  } else if (isBefore16(q->receivedHighestSequenceNumber, sequence)) {
    q->missingPackets +=
        static_cast<uint16_t>(sequence - q->receivedHighestSequenceNumber - 1);
    q->receivedHighestSequenceNumber = sequence;
  } else if (isBefore16(sequence, q->receivedHighestSequenceNumber)) {
    q->missingPackets--;
  }
  if (isBefore16(sequence, q->bufferFirstParitySequenceNumber)) {
    q->receivedDataPackets++;
  } else {
    q->receivedParityPackets++;
  }

  if (completeFecBlock(q) != 0) {
    return RTPF_RET_QUEUED;
  }
  stageCompleteFecBlock(q);
  if (q->multiFecCurrentBlockNumber < q->multiFecLastBlockNumber) {
    q->multiFecCurrentBlockNumber++;
    return RTPF_RET_QUEUED;
  }
  submitCompletedFrame(q);
  q->currentFrameNumber++;
  q->multiFecCurrentBlockNumber = 0;
  return RTPF_RET_QUEUED;
}

} // extern "C"
