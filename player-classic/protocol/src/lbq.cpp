// The bounded linked blocking queue.

#include "lbq.h"

namespace {

PLINKED_BLOCKING_QUEUE_ENTRY take_head(PLINKED_BLOCKING_QUEUE q) {
  PLINKED_BLOCKING_QUEUE_ENTRY entry = q->head;
  q->head = entry->flink;
  if (q->head != nullptr) {
    q->head->blink = nullptr;
  } else {
    q->tail = nullptr;
  }
  q->currentSize.fetch_sub(1, std::memory_order_relaxed);
  return entry;
}

// Peek and poll share everything but whether the head leaves the queue.
int look(PLINKED_BLOCKING_QUEUE q, void** data, bool remove) {
  PltLockMutex(&q->mutex);
  int result;
  if (q->shutdown) {
    result = LBQ_STOPPED;
  } else if (q->head == nullptr) {
    result = q->draining ? LBQ_STOPPED : LBQ_EMPTY;
  } else {
    *data = remove ? take_head(q)->data : q->head->data;
    result = LBQ_OK;
  }
  PltUnlockMutex(&q->mutex);
  return result;
}

void set_flag(PLINKED_BLOCKING_QUEUE q, bool value, bool& flag) {
  PltLockMutex(&q->mutex);
  flag = value;
  PltUnlockMutex(&q->mutex);
  PltSignalConditionVariable(&q->cond);
}

} // namespace

extern "C" {

int LbqInitializeLinkedBlockingQueue(PLINKED_BLOCKING_QUEUE queueHead, int sizeBound) {
  queueHead->head = nullptr;
  queueHead->tail = nullptr;
  queueHead->currentSize = 0;
  queueHead->shutdown = false;
  queueHead->draining = false;
  queueHead->userWake = false;
  int err = PltCreateMutex(&queueHead->mutex);
  if (err != 0) {
    return err;
  }
  err = PltCreateConditionVariable(&queueHead->cond, &queueHead->mutex);
  if (err != 0) {
    PltDeleteMutex(&queueHead->mutex);
    return err;
  }
  queueHead->sizeBound = sizeBound;
  return 0;
}

int LbqOfferQueueItem(PLINKED_BLOCKING_QUEUE queueHead, void* data,
                      PLINKED_BLOCKING_QUEUE_ENTRY entry) {
  entry->flink = nullptr;
  entry->data = data;

  PltLockMutex(&queueHead->mutex);
  if (queueHead->shutdown || queueHead->draining) {
    PltUnlockMutex(&queueHead->mutex);
    return LBQ_STOPPED;
  }
  if (queueHead->currentSize == queueHead->sizeBound) {
    PltUnlockMutex(&queueHead->mutex);
    return LBQ_FULL;
  }
  bool wasEmpty = queueHead->head == nullptr;
  if (wasEmpty) {
    entry->blink = nullptr;
    queueHead->head = entry;
  } else {
    entry->blink = queueHead->tail;
    queueHead->tail->flink = entry;
  }
  queueHead->tail = entry;
  queueHead->currentSize.fetch_add(1, std::memory_order_relaxed);
  PltUnlockMutex(&queueHead->mutex);

  // One taker per queue: waking it on the empty-to-non-empty transition is enough.
  if (wasEmpty) {
    PltSignalConditionVariable(&queueHead->cond);
  }
  return LBQ_OK;
}

int LbqPeekQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data) {
  return look(queueHead, data, false);
}

int LbqPollQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data) {
  return look(queueHead, data, true);
}

int LbqWaitForQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data) {
  PltLockMutex(&queueHead->mutex);
  while (queueHead->head == nullptr && !queueHead->shutdown && !queueHead->draining &&
         !queueHead->userWake) {
    PltWaitForConditionVariable(&queueHead->cond, &queueHead->mutex);
  }
  int result;
  if (queueHead->shutdown) {
    result = LBQ_STOPPED;
  } else if (queueHead->userWake) {
    queueHead->userWake = false;
    result = LBQ_WOKEN;
  } else if (queueHead->head == nullptr) {
    result = LBQ_STOPPED;
  } else {
    *data = take_head(queueHead)->data;
    result = LBQ_OK;
  }
  PltUnlockMutex(&queueHead->mutex);
  return result;
}

PLINKED_BLOCKING_QUEUE_ENTRY LbqFlushQueueItems(PLINKED_BLOCKING_QUEUE queueHead) {
  PltLockMutex(&queueHead->mutex);
  PLINKED_BLOCKING_QUEUE_ENTRY head = queueHead->head;
  queueHead->head = nullptr;
  queueHead->tail = nullptr;
  queueHead->currentSize = 0;
  PltUnlockMutex(&queueHead->mutex);
  return head;
}

int LbqGetItemCount(PLINKED_BLOCKING_QUEUE queueHead) {
  return queueHead->currentSize.load(std::memory_order_relaxed);
}

void LbqSignalQueueShutdown(PLINKED_BLOCKING_QUEUE queueHead) {
  set_flag(queueHead, true, queueHead->shutdown);
}

void LbqSignalQueueDrain(PLINKED_BLOCKING_QUEUE queueHead) {
  set_flag(queueHead, true, queueHead->draining);
}

void LbqSignalQueueUserWake(PLINKED_BLOCKING_QUEUE queueHead) {
  set_flag(queueHead, true, queueHead->userWake);
}

PLINKED_BLOCKING_QUEUE_ENTRY LbqDestroyLinkedBlockingQueue(PLINKED_BLOCKING_QUEUE queueHead) {
  PltDeleteMutex(&queueHead->mutex);
  PltDeleteConditionVariable(&queueHead->cond);
  return queueHead->head;
}

} // extern "C"
