// The service's worker: one tick every 25 ms under the service mutex, the recorder
// reconciled every eighth tick without it.
#include "rewind_service/rewind_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/logging.h"
#include "core/thread_name.h"
#include "guest_links/link_supervisor.h"
#include "app_lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "rewind_service/rewind_fetch.h"
#include "rewind_service/rewind_keep.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/rewind_viewers.h"
#include "video/video_probe.h"

namespace rewind_track {

namespace {

using namespace std::chrono_literals;

constexpr auto worker_request_timeout = 120s;
constexpr auto worker_cloud_request_timeout = 300s;

void worker_trim_ring(service_t& s, std::uint64_t now) {
  const auto choice = choose(s);
  const std::uint64_t keep_us =
      static_cast<std::uint64_t>(std::max({s.settings.seconds, s.own_recording ? 30 : 0, 0})) *
      1'000'000;
  const double budget = ring_room_bytes(s, choice);
  if (s.ring.evict(now, keep_us, static_cast<std::size_t>(budget))) {
    s.memory_short = true;
  } else if (const auto& chunks = s.ring.chunks[0]; !chunks.empty()) {
    const auto oldest = chunks.front()->start_us;
    if (now + 2'000'000 >= oldest + keep_us) {
      s.memory_short = false;
    }
  }
}

void worker_expire_requests(service_t& s, steady_time_t now, callbacks_t& callbacks) {
  for (auto it = s.requests.begin(); it != s.requests.end();) {
    // end_request takes the record out of the table.
    const auto current = it++;
    const auto timeout =
        current->second.cloud_clip.empty() ? worker_request_timeout : worker_cloud_request_timeout;
    if (now - current->second.created >= timeout) {
      end_request(s, current->first, clip_status_e::expired, callbacks);
    }
  }
}

bool worker_cloud_possible(const service_t& s) {
  if (s.settings.seconds < 1 || s.settings.clips == "off") {
    return false;
  }
  const auto link = link_client::status();
  return link.state == link_client::state_e::online && !link.host.empty() &&
         !link.cloud_key.empty();
}

} // namespace

void tick_locked(service_t& s, std::uint64_t now, callbacks_t& callbacks) {
  load_settings(s);

  const auto hold_now = steady_now(s);
  for (const auto& clip : s.clips) {
    end_hold(*clip, hold_now);
  }

  if (s.own_recording &&
      (!app_lease::present() || video::capture_readiness() != video::capture_readiness_e::ready)) {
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

  worker_trim_ring(s, now);

  const auto later = steady_now(s);
  worker_expire_requests(s, later, callbacks);
  s.cloud_possible = worker_cloud_possible(s);
  cloud_tick(s, callbacks);
  hand_on_clip_messages(s, callbacks);

  for (auto& [id, viewer] : s.viewers) {
    if (viewer.subscribed) {
      queue_state(s, viewer, false, callbacks);
    }
    serve_fetches(s, viewer, callbacks);
    pace_outgoing(s, viewer, later, callbacks);
  }
}

void lock_spares(service_t& s) {
  for (int r = 0; r < 2; ++r) {
    std::size_t want = 0;
    secure_buffer_t returned;
    {
      std::lock_guard lg{s.mutex};
      want = s.ring.spare_wanted(r);
      returned = s.ring.take_returned(r);
    }
    auto block = ring_t::make_spare(want, std::move(returned));
    if (block.data == nullptr) {
      continue;
    }
    std::lock_guard lg{s.mutex};
    s.ring.give_spare(r, std::move(block));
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
    lock_spares(service());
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
