#include "viewer_encodes/tests/thread_start_fault.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// -1: nothing armed; otherwise the starts still to pass before one fails.
std::atomic<int> passing_left{-1};

using create_fn_t = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

create_fn_t next_create() {
  static const auto next = reinterpret_cast<create_fn_t>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

} // namespace

namespace webrtc_encodes::test {

void fail_thread_start_after(int passing) {
  passing_left = passing;
}

void disarm_thread_start_failure() {
  passing_left = -1;
}

} // namespace webrtc_encodes::test

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  int left = passing_left.load();
  while (left >= 0) {
    if (passing_left.compare_exchange_weak(left, left - 1)) {
      if (left == 0) {
        return EAGAIN;
      }
      break;
    }
  }
  return next_create()(thread, attr, start, arg);
}
