#pragma once
// The bounded linked blocking queue through which the library's threads hand work to each
// other. It never allocates: producers embed the entry in their own item.

#include <cstdint>

#include "platform.h"

extern "C" {

#define LBQ_OK 0
#define LBQ_STOPPED 1
#define LBQ_FULL 2
#define LBQ_EMPTY 3
#define LBQ_WOKEN 4

typedef struct _LINKED_BLOCKING_QUEUE_ENTRY {
  struct _LINKED_BLOCKING_QUEUE_ENTRY* flink;
  struct _LINKED_BLOCKING_QUEUE_ENTRY* blink;
  void* data;
} LINKED_BLOCKING_QUEUE_ENTRY, *PLINKED_BLOCKING_QUEUE_ENTRY;

typedef struct _LINKED_BLOCKING_QUEUE {
  PLT_MUTEX mutex;
  PLT_COND cond;
  PLINKED_BLOCKING_QUEUE_ENTRY head;
  PLINKED_BLOCKING_QUEUE_ENTRY tail;
  int sizeBound;
  // Read without the lock by LbqGetItemCount (an estimate only).
  std::atomic<int> currentSize;
  bool shutdown;
  bool draining;
  bool userWake;
} LINKED_BLOCKING_QUEUE, *PLINKED_BLOCKING_QUEUE;

int LbqInitializeLinkedBlockingQueue(PLINKED_BLOCKING_QUEUE queueHead, int sizeBound);
int LbqOfferQueueItem(PLINKED_BLOCKING_QUEUE queueHead, void* data,
                      PLINKED_BLOCKING_QUEUE_ENTRY entry);
int LbqPeekQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data);
int LbqPollQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data);
int LbqWaitForQueueElement(PLINKED_BLOCKING_QUEUE queueHead, void** data);
PLINKED_BLOCKING_QUEUE_ENTRY LbqFlushQueueItems(PLINKED_BLOCKING_QUEUE queueHead);
int LbqGetItemCount(PLINKED_BLOCKING_QUEUE queueHead);
void LbqSignalQueueShutdown(PLINKED_BLOCKING_QUEUE queueHead);
void LbqSignalQueueDrain(PLINKED_BLOCKING_QUEUE queueHead);
void LbqSignalQueueUserWake(PLINKED_BLOCKING_QUEUE queueHead);
PLINKED_BLOCKING_QUEUE_ENTRY LbqDestroyLinkedBlockingQueue(PLINKED_BLOCKING_QUEUE queueHead);

} // extern "C"
