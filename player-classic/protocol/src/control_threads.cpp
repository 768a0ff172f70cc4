// The control stream's worker threads (loss statistics or pings, IDR requests, reference
// frame invalidation) and the video path's reports that feed them.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_buffer.h"
#include "connection_state.h"
#include "control_internal.h"
#include "control_stream.h"
#include "log.h"

namespace {

constexpr int periodic_ping_interval_ms = 100;
constexpr int loss_stats_interval_ms = 50;
constexpr uint64_t quality_grace_ms = 3000;
constexpr uint64_t quality_interval_ms = 3000;

void terminate_with_errno() {
  controlTerminate(LastSocketFail());
}

// Discards queued invalidation requests and asks for an IDR frame instead.
void request_idr_frame() {
  freeQueueItems(LbqFlushQueueItems(&ctl.invalidationQueue));
  PltSetEvent(&ctl.idrFrameRequired);
}

bool queue_invalidation(int32_t first, int32_t last, uint8_t kind) {
  auto* item = static_cast<invalidation_item_t*>(std::malloc(sizeof(invalidation_item_t)));
  if (item == nullptr) {
    return false;
  }
  item->firstFrame = first;
  item->lastFrame = last;
  item->kind = kind;
  if (LbqOfferQueueItem(&ctl.invalidationQueue, item, &item->entry) != LBQ_OK) {
    std::free(item);
    return false;
  }
  return true;
}

bool send_invalidation(uint64_t first, uint64_t last) {
  uint8_t payload[24];
  BYTE_BUFFER bb;
  BbInitializeWrappedBuffer(&bb, reinterpret_cast<char*>(payload), 0, sizeof(payload),
                            BYTE_ORDER_LITTLE);
  BbPut64(&bb, first);
  BbPut64(&bb, last);
  BbPut64(&bb, 0);
  return sendControlRequest(ctl.table->types[IDX_INVALIDATE_REF_FRAMES],
                            ctl.table->payloadLengths[IDX_INVALIDATE_REF_FRAMES], payload, 1);
}

} // namespace

void lossStatsThreadProc(void*) {
  if (ctl.periodicPing) {
    while (!PltIsThreadInterrupted(&ctl.lossStatsThread)) {
      if (isExtensionHost()) {
        void* data;
        while (LbqPollQueueElement(&ctl.fecStatusQueue, &data) == LBQ_OK) {
          auto* item = static_cast<fec_status_item_t*>(data);
          bool more = LbqGetItemCount(&ctl.fecStatusQueue) > 0;
          bool ok = sendControlOneWay(CONTROL_TYPE_FRAME_FEC_STATUS, FRAME_FEC_STATUS_SIZE,
                                      item->status, 0, ENET_PACKET_FLAG_UNSEQUENCED, more);
          std::free(item);
          if (!ok) {
            QbLog("Loss Stats: Sending frame FEC status message failed: %d\n", LastSocketFail());
            terminate_with_errno();
            return;
          }
        }
      }
      uint8_t ping[8];
      BYTE_BUFFER bb;
      BbInitializeWrappedBuffer(&bb, reinterpret_cast<char*>(ping), 0, sizeof(ping),
                                BYTE_ORDER_LITTLE);
      BbPut32(&bb, 4);
      BbPut32(&bb, 0);
      if (!sendControlOneWay(CONTROL_TYPE_PERIODIC_PING, sizeof(ping), ping, 0,
                             ENET_PACKET_FLAG_RELIABLE, false)) {
        QbLog("Loss Stats: Transaction failed: %d\n", LastSocketFail());
        terminate_with_errno();
        return;
      }
      PltSleepMsInterruptible(&ctl.lossStatsThread, periodic_ping_interval_ms);
    }
    return;
  }

  uint8_t stats[32];
  while (!PltIsThreadInterrupted(&ctl.lossStatsThread)) {
    BYTE_BUFFER bb;
    BbInitializeWrappedBuffer(&bb, reinterpret_cast<char*>(stats), 0, sizeof(stats),
                              BYTE_ORDER_LITTLE);
    BbPut32(&bb, 0);
    BbPut32(&bb, loss_stats_interval_ms);
    BbPut32(&bb, 1000);
    BbPut64(&bb, ctl.lastGoodFrame);
    BbPut32(&bb, 0);
    BbPut32(&bb, 0);
    BbPut32(&bb, 0x14);
    if (!sendControlOneWay(ctl.table->types[IDX_LOSS_STATS], ctl.table->payloadLengths[IDX_LOSS_STATS],
                           stats, 0, 0, false)) {
      QbLog("Loss Stats: Transaction failed: %d\n", LastSocketFail());
      terminate_with_errno();
      return;
    }
    PltSleepMsInterruptible(&ctl.lossStatsThread, loss_stats_interval_ms);
  }
}

void requestIdrFrameThreadProc(void*) {
  while (!PltIsThreadInterrupted(&ctl.requestIdrThread)) {
    PltWaitForEvent(&ctl.idrFrameRequired);
    PltClearEvent(&ctl.idrFrameRequired);
    if (ctl.stopping) {
      return;
    }
    freeQueueItems(LbqFlushQueueItems(&ctl.invalidationQueue));

    bool ok;
    if (ctl.idrWithIndex0) {
      ok = sendControlRequest(ctl.table->types[IDX_REQUEST_IDR_FRAME],
                              ctl.table->payloadLengths[IDX_REQUEST_IDR_FRAME],
                              ctl.table->startA, 1);
    } else {
      // Older hosts send a key frame when asked to invalidate the last 32 frames.
      uint64_t last = ctl.lastSeenFrame;
      ok = send_invalidation(last >= 32 ? last - 32 : 0, last);
    }
    if (!ok) {
      QbLog("Request IDR Frame: Transaction failed: %d\n", LastSocketFail());
      terminate_with_errno();
      return;
    }
    QbLog("IDR frame request sent\n");
  }
}

void invalidateRefFramesThreadProc(void*) {
  void* data;
  while (LbqWaitForQueueElement(&ctl.invalidationQueue, &data) == LBQ_OK) {
    bool haveRange = false;
    int32_t first = 0;
    int32_t last = 0;
    do {
      auto* item = static_cast<invalidation_item_t*>(data);
      if (item->kind == 0) {
        uint8_t ack[8];
        BYTE_BUFFER bb;
        BbInitializeWrappedBuffer(&bb, reinterpret_cast<char*>(ack), 0, sizeof(ack),
                                  BYTE_ORDER_LITTLE);
        BbPut32(&bb, static_cast<uint32_t>(item->firstFrame));
        BbPut32(&bb, 0);
        std::free(item);
        if (!sendControlOneWay(CONTROL_TYPE_LTR_ACK, sizeof(ack), ack, 1,
                               ENET_PACKET_FLAG_RELIABLE, false)) {
          QbLog("LTR frame ACK: Transaction failed: %d\n", LastSocketFail());
          terminate_with_errno();
          return;
        }
        continue;
      }
      if (!haveRange) {
        first = item->firstFrame;
        haveRange = true;
      }
      last = item->lastFrame;
      std::free(item);
    } while (LbqPollQueueElement(&ctl.invalidationQueue, &data) == LBQ_OK);

    if (haveRange) {
      if (!send_invalidation(static_cast<uint64_t>(static_cast<int64_t>(first)),
                             static_cast<uint64_t>(static_cast<int64_t>(last)))) {
        QbLog("Request Invalidate Reference Frames: Transaction failed: %d\n", LastSocketFail());
        terminate_with_errno();
        return;
      }
      QbLog("Invalidate reference frame request sent (%d to %d)\n", first, last);
    }
  }
}

extern "C" {

bool isReferenceFrameInvalidationSupportedByDecoder(void) {
  int caps = VideoCallbacks.capabilities;
  return ((NegotiatedVideoFormat & VIDEO_FORMAT_MASK_H264) &&
          (caps & CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC)) ||
         ((NegotiatedVideoFormat & VIDEO_FORMAT_MASK_H265) &&
          (caps & CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC)) ||
         ((NegotiatedVideoFormat & VIDEO_FORMAT_MASK_AV1) &&
          (caps & CAPABILITY_REFERENCE_FRAME_INVALIDATION_AV1));
}

bool isReferenceFrameInvalidationEnabled(void) {
  return ReferenceFrameInvalidationSupported && isReferenceFrameInvalidationSupportedByDecoder();
}

void QbRequestIdrFrame(void) {
  request_idr_frame();
}

void connectionDetectedFrameLoss(uint32_t startFrame, uint32_t endFrame) {
  if (isReferenceFrameInvalidationEnabled()) {
    if (queue_invalidation(static_cast<int32_t>(startFrame), static_cast<int32_t>(endFrame), 1)) {
      return;
    }
    if (LbqGetItemCount(&ctl.invalidationQueue) >= ctl.invalidationQueue.sizeBound) {
      QbLog("RFI range list reached maximum size limit\n");
    }
  }
  request_idr_frame();
}

void connectionReceivedCompleteFrame(uint32_t frameIndex, bool isLtrFrame) {
  ctl.lastGoodFrame = frameIndex;
  ctl.intervalGoodFrames++;
  if (isLtrFrame && isExtensionHost() && isReferenceFrameInvalidationEnabled() &&
      !queue_invalidation(static_cast<int32_t>(frameIndex), static_cast<int32_t>(frameIndex), 0)) {
    QbLog("Couldn't queue LTR ACK because the list has reached maximum size limit\n");
    request_idr_frame();
  }
}

void connectionSendFrameFecStatus(const uint8_t status[21]) {
  if (!isExtensionHost()) {
    return;
  }
  auto* item = static_cast<fec_status_item_t*>(std::malloc(sizeof(fec_status_item_t)));
  if (item == nullptr) {
    return;
  }
  std::memcpy(item->status, status, FRAME_FEC_STATUS_SIZE);
  if (LbqOfferQueueItem(&ctl.fecStatusQueue, item, &item->entry) != LBQ_OK) {
    std::free(item);
  }
}

void connectionSawFrame(uint32_t frameIndex) {
  uint64_t now = PltGetMillis();
  if (!ctl.sawFrame) {
    ctl.sawFrame = true;
    ctl.lastSeenFrame = frameIndex;
    ctl.firstFrameTimeMs = now;
    return;
  }
  if (now < ctl.firstFrameTimeMs + quality_grace_ms) {
    ctl.lastSeenFrame = frameIndex;
    return;
  }
  if (now - ctl.intervalStartTimeMs >= quality_interval_ms) {
    uint32_t total = ctl.intervalTotalFrames;
    if (total > 0) {
      int received = static_cast<int>(ctl.intervalGoodFrames * 100 / total);
      if (ctl.connectionPoor) {
        if (received > 94) {
          ListenerCallbacks.connectionStatusUpdate(CONN_STATUS_OKAY);
          ctl.connectionPoor = false;
        }
      } else if (received < 71 || (received < 86 && ctl.lastIntervalLossPercentage > 14)) {
        ListenerCallbacks.connectionStatusUpdate(CONN_STATUS_POOR);
        ctl.connectionPoor = true;
      }
      ctl.lastIntervalLossPercentage = 100 - received;
    }
    ctl.intervalStartTimeMs = now;
    ctl.intervalGoodFrames = 0;
    ctl.intervalTotalFrames = 0;
  }
  ctl.intervalTotalFrames += frameIndex - ctl.lastSeenFrame;
  ctl.lastSeenFrame = frameIndex;
}

} // extern "C"
