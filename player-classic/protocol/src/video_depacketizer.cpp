// Frames to decode units, the loss-recovery state, and the decoder's side: pulling units and
// giving them back.

#include "video_depacketizer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "connection_state.h"
#include "control_stream.h"
#include "lbq.h"
#include "log.h"
#include "tf_internal.h"
#include "video_stream.h"

namespace {

constexpr int consecutive_drop_limit = 120;

static_assert(sizeof(LENTRY) <= RTPV_ENTRY_ROOM);

// An allocated decode unit with its queue link; the unit comes first, so the unit's address
// is the item's.
struct decode_unit_item_t {
  DECODE_UNIT unit;
  LINKED_BLOCKING_QUEUE_ENTRY entry;
};

LINKED_BLOCKING_QUEUE decodeUnitQueue;

uint32_t nextFrameNumber;
uint32_t startFrameNumber;
// Written by the decoder's thread too (QbCompleteVideoFrame, requestDecoderRefresh).
std::atomic<bool> waitingForIdrFrame;
std::atomic<bool> waitingForRefInvalFrame;
std::atomic<bool> dropUntilKeyFrame;
std::atomic<bool> keyFrameDecoded;
bool idrRequestPending;
uint32_t lastPacketInStream;
uint64_t firstPacketReceiveTimeUs;
uint64_t frameReceiveTimeUs;
uint64_t framePresentationTimeUs;
uint32_t frameRtpTimestamp;
uint16_t frameHostProcessingLatency;
uint64_t frameHostTimeUs;
uint32_t frameHostTimingValue;
uint16_t lastPacketPayloadLength;
bool strictIdrFrameWait;
PLENTRY chainHead;
PLENTRY chainTail;
int chainDataLength;
bool frameIsKey;
int consecutiveFrameDrops;
uint8_t lastExtraFlags;

// The packet being depacketized and whether a buffer reuses it already.
struct packet_ctx_t {
  uint8_t* packet;
  uint8_t* entrySpace;
  bool reused;
};

bool isH264() {
  return (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_H264) != 0;
}
bool isHevc() {
  return (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_H265) != 0;
}
bool isAv1() {
  return !isH264() && !isHevc();
}

// The start code at data: 3 or 4 (a 4-byte code needs a fifth byte behind it), or 0.
int startCodeLength(const uint8_t* data, int length) {
  if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
    return 3;
  }
  if (length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    return 4;
  }
  return 0;
}

// Offset of the next start code at or after `from` (a leading zero of a 4-byte code
// included), or length.
int nextStartCode(const uint8_t* data, int length, int from) {
  for (int i = from; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return (i > from && data[i - 1] == 0) ? i - 1 : i;
    }
  }
  return length;
}

// The NAL unit type of the unit whose start code is at data, or -1.
int nalUnitType(const uint8_t* data, int length) {
  const int sc = startCodeLength(data, length);
  if (sc == 0 || length < sc + 1) {
    return -1;
  }
  const uint8_t header = data[sc];
  return isHevc() ? (header >> 1) & 0x3F : header & 0x1F;
}

int bufferTypeOf(const uint8_t* data, int length) {
  if (isAv1() || length < 4) {
    return BUFFER_TYPE_PICDATA;
  }
  const int type = nalUnitType(data, length);
  if (isH264()) {
    return type == 7 ? BUFFER_TYPE_SPS : type == 8 ? BUFFER_TYPE_PPS : BUFFER_TYPE_PICDATA;
  }
  switch (type) {
  case 32:
    return BUFFER_TYPE_VPS;
  case 33:
    return BUFFER_TYPE_SPS;
  case 34:
    return BUFFER_TYPE_PPS;
  default:
    return BUFFER_TYPE_PICDATA;
  }
}

bool isDelimiter(int type) {
  return isHevc() ? type == 35 : type == 9;
}
bool isSei(int type) {
  return isHevc() ? type == 39 : type == 6;
}
bool isKeyFrameSlice(int type) {
  return isHevc() ? (type >= 16 && type <= 21) : type == 5;
}

void freeChain(PLENTRY entry) {
  while (entry != nullptr) {
    PLENTRY next = entry->next;
    std::free(entry->allocPtr);
    entry = next;
  }
}

// One buffer at the chain's tail: the packet's own memory for its first buffer, a copy for
// any later one. False when a copy cannot be allocated.
bool appendBuffer(packet_ctx_t* ctx, const uint8_t* data, int length) {
  PLENTRY entry;
  if (!ctx->reused) {
    entry = reinterpret_cast<PLENTRY>(ctx->entrySpace);
    entry->data = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    entry->allocPtr = ctx->packet;
    ctx->reused = true;
  } else {
    entry = static_cast<PLENTRY>(std::malloc(sizeof(LENTRY) + static_cast<size_t>(length)));
    if (entry == nullptr) {
      return false;
    }
    entry->data = reinterpret_cast<char*>(entry + 1);
    if (length > 0) {
      std::memcpy(entry->data, data, static_cast<size_t>(length));
    }
    entry->allocPtr = entry;
  }
  entry->next = nullptr;
  entry->length = length;
  entry->bufferType = bufferTypeOf(data, length);
  if (chainTail != nullptr) {
    chainTail->next = entry;
  } else {
    chainHead = entry;
  }
  chainTail = entry;
  chainDataLength += length;
  return true;
}

// A parameter set or other unit that must not share the packet's memory with the picture.
bool appendCopy(packet_ctx_t* ctx, const uint8_t* data, int length) {
  const bool reused = ctx->reused;
  ctx->reused = true;
  const bool ok = appendBuffer(ctx, data, length);
  ctx->reused = reused;
  return ok;
}

void freeQueuedDecodeUnits() {
  PLINKED_BLOCKING_QUEUE_ENTRY entry = LbqFlushQueueItems(&decodeUnitQueue);
  while (entry != nullptr) {
    PLINKED_BLOCKING_QUEUE_ENTRY next = entry->flink;
    auto* item = static_cast<decode_unit_item_t*>(entry->data);
    freeChain(item->unit.bufferList);
    std::free(item);
    entry = next;
  }
}

// Discards the frame in progress and enters the wait its loss calls for.
void dropFrameState() {
  dropUntilKeyFrame = false;
  if (strictIdrFrameWait || !keyFrameDecoded || waitingForIdrFrame ||
      (chainHead != nullptr && frameIsKey)) {
    waitingForIdrFrame = true;
  } else {
    waitingForRefInvalFrame = true;
  }
  if (++consecutiveFrameDrops == consecutive_drop_limit) {
    QbLog("Reached consecutive drop limit\n");
    consecutiveFrameDrops = 0;
    waitingForIdrFrame = true;
    QbRequestIdrFrame();
  }
  freeChain(chainHead);
  chainHead = nullptr;
  chainTail = nullptr;
  chainDataLength = 0;
}

void corruptFrame(uint32_t frameNumber) {
  nextFrameNumber = frameNumber + 1;
  dropFrameState();
  if (waitingForIdrFrame) {
    QbRequestIdrFrame();
  } else {
    connectionDetectedFrameLoss(startFrameNumber, frameNumber);
  }
}

// The bytes of per-frame header in front of the picture data for this host.
int frameHeaderLength(const uint8_t* payload, int length) {
  const bool plain = payload[0] == 1;
  if (hostNewerThan(7, 1, 449)) {
    return plain ? 8 : 44;
  }
  if (hostAtLeast(7, 1, 446)) {
    return plain ? 8 : 41;
  }
  if (hostAtLeast(7, 1, 415)) {
    if (tfFrameTimingEnabled()) {
      TF_FRAME_TIMING_HEADER timing;
      if (TfParseTimingFrameHeader(payload, static_cast<size_t>(length), &timing)) {
        frameHostTimeUs = timing.hostFrameUs;
        frameHostTimingValue = timing.value;
      }
    }
    return plain ? 8 : 24;
  }
  if (hostAtLeast(7, 1, 350)) {
    return 8;
  }
  if (hostAtLeast(7, 1, 320)) {
    return 12;
  }
  const int* v = AppVersionQuad;
  if (v[0] > 5 || (v[0] == 5 && (v[1] >= 1 || (v[1] == 0 && v[2] >= 0)))) {
    return 8;
  }
  return 0;
}

// The frame type byte of the frame's first payload.
void readFrameType(uint32_t frameNumber, const uint8_t* payload, int length) {
  if (length < 4 || !hostNewerThan(7, 1, 349)) {
    if (waitingForRefInvalFrame) {
      connectionDetectedFrameLoss(startFrameNumber, frameNumber - 1);
      waitingForRefInvalFrame = false;
      idrRequestPending = false;
    }
    return;
  }
  const uint8_t type = payload[3];
  switch (type) {
  case 1:
  case 104:
    break;
  case 2:
    if (isAv1()) {
      waitingForIdrFrame = false;
      idrRequestPending = false;
      frameIsKey = true;
    }
    [[fallthrough]];
  case 4:
  case 5:
    if (waitingForRefInvalFrame) {
      QbLog("Next post-invalidation frame is: %d (%s-frame)\n", static_cast<int>(frameNumber),
            type == 5 ? "P" : "I");
      waitingForRefInvalFrame = false;
      idrRequestPending = false;
    }
    break;
  default:
    QbLog("Unrecognized frame type: %d", type);
    break;
  }
}

// The picture data of an H.264 or HEVC frame's first packet: leading bytes, delimiters and SEI
// dropped; after an SPS or VPS every parameter set in a buffer of its own and the key frame
// slice from there on; a lone PPS dropped.
bool splitParameterSets(packet_ctx_t* ctx, const uint8_t* data, int length) {
  int pos = nextStartCode(data, length, 0);
  if (pos >= length) {
    return appendBuffer(ctx, data + length, 0);
  }
  if (isDelimiter(nalUnitType(data + pos, length - pos))) {
    pos = nextStartCode(data, length, pos + startCodeLength(data + pos, length - pos));
  }
  while (pos < length && isSei(nalUnitType(data + pos, length - pos))) {
    pos = nextStartCode(data, length, pos + startCodeLength(data + pos, length - pos));
  }
  const int first = pos < length ? nalUnitType(data + pos, length - pos) : -1;
  const bool walk = isHevc() ? first == 32 : first == 7;
  const bool lonePps = isHevc() ? first == 34 : first == 8;
  if (walk) {
    while (pos < length) {
      const int type = nalUnitType(data + pos, length - pos);
      const int next =
          nextStartCode(data, length, pos + startCodeLength(data + pos, length - pos));
      if (isDelimiter(type) || isSei(type)) {
        pos = next;
        continue;
      }
      if (isKeyFrameSlice(type)) {
        waitingForIdrFrame = false;
        waitingForRefInvalFrame = false;
        idrRequestPending = false;
        frameIsKey = true;
        return appendBuffer(ctx, data + pos, length - pos);
      }
      if (!appendCopy(ctx, data + pos, next - pos)) {
        return false;
      }
      pos = next;
    }
    return true;
  }
  if (lonePps) {
    pos = nextStartCode(data, length, pos + startCodeLength(data + pos, length - pos));
  }
  return appendBuffer(ctx, data + pos, length - pos);
}

// AV1: the last packet is cut to the length the frame header gave; false for a frame whose
// lengths do not add up (logged).
bool av1Append(packet_ctx_t* ctx, uint32_t frameNumber, const uint8_t* data, int length,
               int headerLength, bool lastPacket, bool* corrupt) {
  *corrupt = false;
  if (!lastPacket) {
    return appendBuffer(ctx, data, length);
  }
  if (lastPacketPayloadLength <= headerLength) {
    QbLog("Invalid last payload length for header on frame %u: %u <= %u", frameNumber,
          static_cast<unsigned>(lastPacketPayloadLength), static_cast<unsigned>(headerLength));
    *corrupt = true;
    return false;
  }
  const int wanted = lastPacketPayloadLength - headerLength;
  if (wanted > length) {
    QbLog("Invalid last payload length for packet size on frame %u: %u > %u", frameNumber,
          static_cast<unsigned>(wanted), static_cast<unsigned>(length));
    *corrupt = true;
    return false;
  }
  return appendBuffer(ctx, data, wanted);
}

// A frame could not be delivered: nothing of it may stay for the next one.
void dropUndeliverable() {
  waitingForIdrFrame = true;
  dropFrameState();
  QbRequestIdrFrame();
}

void reassembleFrame(uint32_t frameNumber) {
  nextFrameNumber = frameNumber + 1;
  if (waitingForIdrFrame) {
    QbLog("Waiting for IDR frame\n");
    if (idrRequestPending) {
      QbRequestIdrFrame();
    }
    idrRequestPending = false;
    dropFrameState();
    return;
  }
  if (waitingForRefInvalFrame) {
    QbLog("Waiting for RFI frame\n");
    connectionDetectedFrameLoss(startFrameNumber, frameNumber);
    idrRequestPending = false;
    dropFrameState();
    return;
  }
  if (dropUntilKeyFrame) {
    if (chainHead != nullptr && frameIsKey) {
      dropUntilKeyFrame = false;
    } else {
      dropFrameState();
      return;
    }
  }
  if (chainHead == nullptr) {
    return;
  }

  const bool direct = (VideoCallbacks.capabilities & CAPABILITY_DIRECT_SUBMIT) != 0;
  decode_unit_item_t stackItem;
  decode_unit_item_t* item =
      direct ? &stackItem : static_cast<decode_unit_item_t*>(std::malloc(sizeof(decode_unit_item_t)));
  if (item == nullptr) {
    dropUndeliverable();
    return;
  }
  std::memset(item, 0, sizeof(*item));
  DECODE_UNIT* unit = &item->unit;
  unit->frameNumber = frameNumber;
  unit->frameType = (frameIsKey || chainHead->bufferType != BUFFER_TYPE_PICDATA) ? FRAME_TYPE_IDR
                                                                                : FRAME_TYPE_PFRAME;
  unit->frameHostProcessingLatency = frameHostProcessingLatency;
  unit->receiveTimeUs = frameReceiveTimeUs;
  unit->enqueueTimeUs = PltGetMicroseconds();
  unit->presentationTimeUs = framePresentationTimeUs;
  unit->rtpTimestamp = frameRtpTimestamp;
  unit->fullLength = chainDataLength;
  unit->bufferList = chainHead;
  unit->hdrActive = QbGetCurrentHostDisplayHdrMode();
  unit->colorspace = static_cast<uint8_t>(unit->hdrActive ? 2 : StreamConfig.colorSpace);
  unit->hostFrameTimeUs = frameHostTimeUs != 0 ? tfHostToLocalUs(frameHostTimeUs) : 0;
  unit->hostTimingValue = frameHostTimingValue;
  chainHead = nullptr;
  chainTail = nullptr;
  chainDataLength = 0;

  if (unit->frameType == FRAME_TYPE_IDR) {
    notifyKeyFrameReceived();
  }

  if (direct) {
    QbCompleteVideoFrame(unit, VideoCallbacks.submitDecodeUnit(unit));
  } else {
    int err = LbqOfferQueueItem(&decodeUnitQueue, item, &item->entry);
    if (err == LBQ_FULL) {
      QbLog("Video decode unit queue overflow\n");
      chainHead = unit->bufferList;
      chainDataLength = unit->fullLength;
      std::free(item);
      dropUndeliverable();
      freeQueuedDecodeUnits();
      return;
    }
    if (err != LBQ_OK) {
      freeChain(unit->bufferList);
      std::free(item);
    }
  }

  connectionReceivedCompleteFrame(frameNumber, (lastExtraFlags & 0x1) != 0);
  consecutiveFrameDrops = 0;
  startFrameNumber = nextFrameNumber;
}

} // namespace

extern "C" {

void initializeVideoDepacketizer(int) {
  LbqInitializeLinkedBlockingQueue(&decodeUnitQueue, decode_unit_queue_depth);
  nextFrameNumber = 1;
  startFrameNumber = 0;
  waitingForIdrFrame = true;
  waitingForRefInvalFrame = false;
  dropUntilKeyFrame = false;
  keyFrameDecoded = false;
  idrRequestPending = false;
  lastPacketInStream = 0xFFFFFFFFu;
  firstPacketReceiveTimeUs = 0;
  frameReceiveTimeUs = 0;
  framePresentationTimeUs = 0;
  frameRtpTimestamp = 0;
  frameHostProcessingLatency = 0;
  frameHostTimeUs = 0;
  frameHostTimingValue = 0;
  lastPacketPayloadLength = 0;
  strictIdrFrameWait = !isReferenceFrameInvalidationEnabled();
  chainHead = nullptr;
  chainTail = nullptr;
  chainDataLength = 0;
  frameIsKey = false;
  consecutiveFrameDrops = 0;
  lastExtraFlags = 0;
}

void stopVideoDepacketizer(void) {
  LbqSignalQueueShutdown(&decodeUnitQueue);
}

void destroyVideoDepacketizer(void) {
  PLINKED_BLOCKING_QUEUE_ENTRY entry = LbqDestroyLinkedBlockingQueue(&decodeUnitQueue);
  while (entry != nullptr) {
    PLINKED_BLOCKING_QUEUE_ENTRY next = entry->flink;
    auto* item = static_cast<decode_unit_item_t*>(entry->data);
    freeChain(item->unit.bufferList);
    std::free(item);
    entry = next;
  }
  freeChain(chainHead);
  chainHead = nullptr;
  chainTail = nullptr;
  chainDataLength = 0;
}

void queueRtpPacket(PRTPV_QUEUE_ENTRY entryPtr) {
  // The entry's space becomes the first buffer's header: read it first.
  const RTPV_QUEUE_ENTRY entry = *entryPtr;
  packet_ctx_t ctx{entry.packet, reinterpret_cast<uint8_t*>(entryPtr), false};
  uint8_t* packet = entry.packet;
  const int rtpHeaderLength = (packet[0] & 0x10) ? 16 : 12;
  uint8_t* header = packet + rtpHeaderLength;

  const uint32_t streamPacketIndex = loadLe32(header) >> 8;
  storeLe32(header, streamPacketIndex);
  const uint32_t frameNumber = loadLe32(header + 4);
  const uint8_t flags = header[8];
  const uint8_t extraFlags = header[9];
  const uint8_t blockNumber = (header[11] >> 4) & 0x3;
  const uint8_t lastBlockNumber = (header[11] >> 6) & 0x3;
  const uint8_t* payload = header + RTPV_VIDEO_HEADER_SIZE;
  int payloadLength = entry.length - rtpHeaderLength - RTPV_VIDEO_HEADER_SIZE;
  if (payloadLength < 0) {
    payloadLength = 0;
  }
  const bool firstPacket = (flags & ~0x03) == 0x04 && blockNumber == 0;
  const bool lastPacket = (flags & 0x02) != 0 && blockNumber == lastBlockNumber;

  if (isBefore32(frameNumber, nextFrameNumber)) {
    std::free(packet);
    return;
  }

  // A gap in the host's packet numbering inside a block means the frame is broken.
  const uint32_t expectedIndex = (lastPacketInStream + 1) & 0xFFFFFF;
  if (isBefore24(streamPacketIndex, expectedIndex) ||
      (!(flags & 0x04) && streamPacketIndex != expectedIndex)) {
    QbLog("Depacketizer detected corrupt frame: %d", static_cast<int>(frameNumber));
    corruptFrame(frameNumber);
    std::free(packet);
    return;
  }

  lastExtraFlags = extraFlags;
  bool ok = true;
  bool corrupt = false;
  if (!firstPacket || payloadLength == 0) {
    lastPacketInStream = streamPacketIndex;
    ok = isAv1() ? av1Append(&ctx, frameNumber, payload, payloadLength, 0, lastPacket, &corrupt)
                 : appendBuffer(&ctx, payload, payloadLength);
  } else {
    if (isBefore32(nextFrameNumber, frameNumber)) {
      const uint32_t lost = frameNumber - nextFrameNumber;
      if (lost == 1) {
        QbLog("Network dropped 1 frame (frame %d)\n", static_cast<int>(frameNumber - 1));
      } else {
        QbLog("Network dropped %d frames (frames %d to %d)\n", static_cast<int>(lost),
              static_cast<int>(nextFrameNumber), static_cast<int>(frameNumber - 1));
      }
      nextFrameNumber = frameNumber;
      idrRequestPending = true;
      dropFrameState();
    }

    frameIsKey = false;
    frameReceiveTimeUs = entry.receiveTimeUs;
    if (firstPacketReceiveTimeUs == 0) {
      firstPacketReceiveTimeUs = frameReceiveTimeUs;
    }
    framePresentationTimeUs = entry.presentationTimeUs;
    if (frameNumber != 0 && framePresentationTimeUs == 0) {
      framePresentationTimeUs = frameReceiveTimeUs - firstPacketReceiveTimeUs;
    }
    frameRtpTimestamp = entry.rtpTimestamp;
    lastPacketInStream = streamPacketIndex;

    readFrameType(frameNumber, payload, payloadLength);
    if (isExtensionHost() && payloadLength >= 3) {
      frameHostProcessingLatency = loadLe16(payload + 1);
    }
    if (isAv1() && payloadLength >= 6) {
      lastPacketPayloadLength = loadLe16(payload + 4);
    }
    frameHostTimeUs = 0;
    frameHostTimingValue = 0;
    const int headerLength = frameHeaderLength(payload, payloadLength);
    int cut = 0;
    if (payloadLength >= headerLength) {
      cut = headerLength;
    }
    if (isAv1()) {
      ok = av1Append(&ctx, frameNumber, payload + cut, payloadLength - cut, headerLength,
                     lastPacket, &corrupt);
    } else {
      ok = splitParameterSets(&ctx, payload + cut, payloadLength - cut);
    }
  }

  if (!ctx.reused) {
    std::free(packet);
  }
  if (corrupt) {
    corruptFrame(frameNumber);
    return;
  }
  if (!ok) {
    // A buffer could not be allocated: the frame is incomplete.
    corruptFrame(frameNumber);
    return;
  }
  if (lastPacket) {
    reassembleFrame(frameNumber);
  }
}

void notifyFrameLost(unsigned int frameNumber, bool speculative) {
  dropFrameState();
  if (waitingForIdrFrame) {
    return;
  }
  QbLog(speculative ? "Sending speculative RFI request for predicted loss of frame %d\n"
                    : "Sending RFI request for unrecoverable frame %d\n",
        static_cast<int>(frameNumber));
  nextFrameNumber = frameNumber + 1;
  connectionDetectedFrameLoss(startFrameNumber, frameNumber);
}

bool QbWaitForNextVideoFrame(VIDEO_FRAME_HANDLE* frameHandle, PDECODE_UNIT* decodeUnit) {
  void* data;
  if (LbqWaitForQueueElement(&decodeUnitQueue, &data) != LBQ_OK) {
    return false;
  }
  *frameHandle = data;
  *decodeUnit = static_cast<PDECODE_UNIT>(data);
  return true;
}

bool QbPollNextVideoFrame(VIDEO_FRAME_HANDLE* frameHandle, PDECODE_UNIT* decodeUnit) {
  void* data;
  if (LbqPollQueueElement(&decodeUnitQueue, &data) != LBQ_OK) {
    return false;
  }
  *frameHandle = data;
  *decodeUnit = static_cast<PDECODE_UNIT>(data);
  return true;
}

bool QbPeekNextVideoFrame(PDECODE_UNIT* decodeUnit) {
  void* data;
  if (LbqPeekQueueElement(&decodeUnitQueue, &data) != LBQ_OK) {
    return false;
  }
  *decodeUnit = static_cast<PDECODE_UNIT>(data);
  return true;
}

void QbWakeWaitForVideoFrame(void) {
  LbqSignalQueueUserWake(&decodeUnitQueue);
}

void QbCompleteVideoFrame(VIDEO_FRAME_HANDLE frameHandle, int drStatus) {
  auto* unit = static_cast<PDECODE_UNIT>(frameHandle);
  if (drStatus == DR_OK) {
    if (unit->frameType == FRAME_TYPE_IDR) {
      keyFrameDecoded = true;
    }
  } else if (drStatus == DR_NEED_IDR) {
    QbLog("Requesting IDR frame on behalf of DR\n");
    waitingForIdrFrame = true;
    freeQueuedDecodeUnits();
    dropUntilKeyFrame = true;
    QbRequestIdrFrame();
  }
  freeChain(unit->bufferList);
  unit->bufferList = nullptr;
  if (!(VideoCallbacks.capabilities & CAPABILITY_DIRECT_SUBMIT)) {
    std::free(unit);
  }
}

int QbGetPendingVideoFrames(void) {
  return LbqGetItemCount(&decodeUnitQueue);
}

void requestDecoderRefresh(void) {
  waitingForIdrFrame = true;
  freeQueuedDecodeUnits();
  dropUntilKeyFrame = true;
  QbRequestIdrFrame();
}

void validateDecodeUnitForPlayback(PDECODE_UNIT) {}

} // extern "C"
