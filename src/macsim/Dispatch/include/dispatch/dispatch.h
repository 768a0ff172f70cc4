#pragma once
// Dispatch queues: the main queue, the global queues and blocks queued for a later time.
//
// The main queue's blocks run one at a time on the process's first thread, and only while
// that thread serves the queue, as the Mac's main run loop does: a program's event loop serves
// it when it wakes (macsim::dispatch::set_main_queue_waker, run_main_queue), a loop of its own
// with run_main_queue_for. The global queues share a small pool of threads; a block of a higher
// priority class starts before waiting blocks of lower ones.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

using dispatch_block_t = std::function<void()>;
struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_time_t = std::uint64_t;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;
// Quality-of-service classes taken as global queue identifiers too.
inline constexpr long QOS_CLASS_USER_INTERACTIVE_ID = 0x21;
inline constexpr long QOS_CLASS_USER_INITIATED_ID = 0x19;
inline constexpr long QOS_CLASS_DEFAULT_ID = 0x15;
inline constexpr long QOS_CLASS_UTILITY_ID = 0x11;
inline constexpr long QOS_CLASS_BACKGROUND_ID = 0x09;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr std::int64_t NSEC_PER_MSEC = 1000000;
inline constexpr std::int64_t NSEC_PER_SEC = 1000000000;

dispatch_queue_t dispatch_get_main_queue();
// A priority (DISPATCH_QUEUE_PRIORITY_*) or a quality-of-service class; flags must be 0.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Waits until the block has run. On the main queue from the main thread the block runs at
// once (the Mac would deadlock there).
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
// A moment `delta_ns` after `when` (DISPATCH_TIME_NOW: the current monotonic time).
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

// Nonzero on the process's first thread.
int pthread_main_np();

namespace macsim::dispatch {

// What wakes the main thread's event loop, as the main queue's port wakes a Mac's main run loop:
// called on the queueing thread whenever a block arrives in an empty main queue (and at once if
// blocks already wait). The loop then calls run_main_queue on the first thread. One per process;
// an empty function takes it away.
void set_main_queue_waker(std::function<void()> wake);
// Runs the blocks waiting on the main queue now, on the calling thread, which must be the first
// one; blocks they queue wait for the next wake. Like the Mac's, the queue is serial: called from
// inside one of its blocks (a nested event loop) it runs nothing. Returns how many ran.
std::size_t run_main_queue();

// Runs the main queue's blocks on the calling thread, which must be the first one, until
// `duration` has passed (at least one look at the queue). Returns how many blocks ran.
std::size_t run_main_queue_for(std::chrono::nanoseconds duration);
// Blocks waiting on the main queue now.
std::size_t main_queue_depth();

} // namespace macsim::dispatch
