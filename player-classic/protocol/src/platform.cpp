// Threads, locks, events and the clock on POSIX.

#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"

namespace {

struct thread_start_t {
  ThreadEntry entry;
  void* context;
  const char* name;
};

// Linux keeps at most 15 characters of a thread name.
void set_name(pthread_t thread, const char* name) {
  char shortName[16];
  std::strncpy(shortName, name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(thread, shortName);
}

void* thread_main(void* arg) {
  auto* start = static_cast<thread_start_t*>(arg);
  set_name(pthread_self(), start->name);
  start->entry(start->context);
  std::free(start);
  return nullptr;
}

std::atomic<uint64_t> clock_origin_ns{0};

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t elapsed_ns() {
  PltTicksInit();
  return monotonic_ns() - clock_origin_ns.load(std::memory_order_relaxed);
}

} // namespace

extern "C" {

int PltCreateThread(const char* name, ThreadEntry entry, void* context, PLT_THREAD* thread) {
  auto* start = static_cast<thread_start_t*>(std::malloc(sizeof(thread_start_t)));
  if (start == nullptr) {
    return -1;
  }
  start->entry = entry;
  start->context = context;
  start->name = name;
  thread->interrupted = false;
  int err = pthread_create(&thread->handle, nullptr, thread_main, start);
  if (err != 0) {
    std::free(start);
    return err;
  }
  // Named by both sides: the thread sees its name from its first step, and others see it
  // once this returns, whichever runs first.
  set_name(thread->handle, name);
  return 0;
}

void PltInterruptThread(PLT_THREAD* thread) {
  thread->interrupted = true;
}

bool PltIsThreadInterrupted(PLT_THREAD* thread) {
  return thread->interrupted;
}

void PltJoinThread(PLT_THREAD* thread) {
  pthread_join(thread->handle, nullptr);
}

void PltDetachThread(PLT_THREAD* thread) {
  pthread_detach(thread->handle);
}

void PltSleepMs(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void PltSleepMsInterruptible(PLT_THREAD* thread, int ms) {
  while (ms > 0 && !PltIsThreadInterrupted(thread)) {
    int step = ms < 50 ? ms : 50;
    PltSleepMs(step);
    ms -= step;
  }
}

int PltCreateMutex(PLT_MUTEX* mutex) {
  return pthread_mutex_init(mutex, nullptr);
}

void PltDeleteMutex(PLT_MUTEX* mutex) {
  pthread_mutex_destroy(mutex);
}

void PltLockMutex(PLT_MUTEX* mutex) {
  pthread_mutex_lock(mutex);
}

void PltUnlockMutex(PLT_MUTEX* mutex) {
  pthread_mutex_unlock(mutex);
}

int PltCreateEvent(PLT_EVENT* event) {
  pthread_mutex_init(&event->mutex, nullptr);
  pthread_cond_init(&event->cond, nullptr);
  event->signalled = false;
  return 0;
}

void PltCloseEvent(PLT_EVENT* event) {
  pthread_mutex_destroy(&event->mutex);
  pthread_cond_destroy(&event->cond);
}

void PltSetEvent(PLT_EVENT* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  pthread_mutex_unlock(&event->mutex);
  pthread_cond_signal(&event->cond);
}

void PltClearEvent(PLT_EVENT* event) {
  event->signalled = false;
}

void PltWaitForEvent(PLT_EVENT* event) {
  pthread_mutex_lock(&event->mutex);
  while (!event->signalled) {
    pthread_cond_wait(&event->cond, &event->mutex);
  }
  pthread_mutex_unlock(&event->mutex);
}

int PltCreateConditionVariable(PLT_COND* cond, PLT_MUTEX*) {
  return pthread_cond_init(cond, nullptr);
}

void PltDeleteConditionVariable(PLT_COND* cond) {
  pthread_cond_destroy(cond);
}

void PltSignalConditionVariable(PLT_COND* cond) {
  pthread_cond_signal(cond);
}

void PltWaitForConditionVariable(PLT_COND* cond, PLT_MUTEX* mutex) {
  pthread_cond_wait(cond, mutex);
}

void PltTicksInit(void) {
  uint64_t expected = 0;
  // The origin is taken once; a racing first use keeps whichever reading won.
  clock_origin_ns.compare_exchange_strong(expected, monotonic_ns());
}

uint64_t PltGetMicroseconds(void) {
  return elapsed_ns() / 1000;
}

uint64_t PltGetMillis(void) {
  return elapsed_ns() / 1000000;
}

bool PltSafeStrcpy(char* dest, size_t destSize, const char* src) {
  size_t length = std::strlen(src);
  if (destSize == 0) {
    return false;
  }
  if (length >= destSize) {
    dest[0] = '\0';
    return false;
  }
  std::memcpy(dest, src, length + 1);
  return true;
}

void enterLowLatencyMode(void) {}

void exitLowLatencyMode(void) {}

} // extern "C"
