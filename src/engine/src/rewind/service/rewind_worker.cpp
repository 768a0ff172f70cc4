// The service's worker: one tick every 25 ms under the service mutex, the recorder
// reconciled every eighth tick without it.
#include "rewind/service/rewind_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/logging.h"
#include "core/thread_name.h"
#include "localapi/lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind/service/rewind_recorder.h"
#include "video/video_probe.h"

namespace rewind_track {

void tick_locked(service_t& s, std::uint64_t now, callbacks_t& callbacks) {
  load_settings(s);

  if (s.own_recording && (!app_lease::present() || video::capture_readiness() !=
                                                        video::capture_readiness_e::ready)) {
    s.own_recording = false;
    s.record_from_us = now;
    new_epoch(s, true, callbacks);
  }

  if (s.ring.failures != s.failures_seen) {
    s.failures_seen = s.ring.failures;
    s.lock_limit_bytes = locked_bytes() / 10 * 9;
    s.lock_limited = true;
    s.memory_short = true;
    TF_LOG(warning) << "Rewind: the system would not lock more memory; limiting rewind to "
                    << s.lock_limit_bytes / 1'000'000 << " MB";
  }

  const auto choice = choose(s);
  const std::uint64_t keep_us =
      static_cast<std::uint64_t>(std::max({s.settings.seconds, s.own_recording ? 30 : 0, 0})) *
      1'000'000;
  // Clips keep no locked bytes of their own yet.
  const double clip_bytes = 0;
  const double budget = std::max(0.0, choice.budget_mb * 1'000'000.0 - clip_bytes);
  if (s.ring.evict(now, keep_us, static_cast<std::size_t>(budget))) {
    s.memory_short = true;
  } else if (const auto& chunks = s.ring.chunks[0]; !chunks.empty()) {
    const auto oldest = chunks.front()->start_us;
    if (now + 2'000'000 >= oldest + keep_us) {
      s.memory_short = false;
    }
  }
}

void run_worker(std::stop_token stop) {
  platf::set_thread_name("rewind::service");
  std::uint64_t ticks = 0;
  while (!stop.stop_requested()) {
    callbacks_t callbacks;
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      tick_locked(s, now_us(s), callbacks);
    }
    for (auto& callback : callbacks) {
      callback();
    }
    if (++ticks % 8 == 0) {
      // A recording thread that cannot start must not end the worker.
      try {
        reconcile_recorder();
      } catch (const std::exception& e) {
        TF_LOG(error) << "Rewind: the recorder could not start: " << e.what();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
  }
}

} // namespace rewind_track
