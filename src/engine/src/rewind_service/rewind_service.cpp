// The rewind service object and its public functions: settings, the clock, epochs, the
// gate, the host's own recording, the encoder-session hand-over and shutdown. Every
// function locks the service, collects what must reach other subsystems, unlocks and only
// then runs what it collected.
#include "rewind_service/rewind_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "budget/frame_timing.h"
#include "config/config.h"
#include "core/logging.h"
#include "app_lease/app_lease.h"
#include "rewind/rewind_choose.h"
#include "rewind_service/rewind_keep.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_runners.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/rewind_worker.h"
#include "video/video_probe.h"

namespace rewind_track {
namespace {

void run(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

void pause_runners(service_t& s, bool paused) {
  for (auto& control : s.runner_control) {
    if (control) {
      control->paused.store(paused ? 1 : 0, std::memory_order_release);
    }
  }
}

// A pending request keeps no sound from the moments the pause took out of the recording.
void drop_sound_after(request_t& request, std::uint64_t cut_us) {
  const auto first = std::find_if(request.audio.begin(), request.audio.end(),
                                  [cut_us](const audio_ref_t& a) { return a.pts_us >= cut_us; });
  if (first == request.audio.end()) {
    return;
  }
  request.audio_bytes.truncate(first->offset);
  request.audio.erase(first, request.audio.end());
}

void raise_key_requests(service_t& s) {
  for (auto& request : s.key_request) {
    if (request) {
      request->raise(true);
    }
  }
}

} // namespace

service_t::service_t() = default;

service_t::~service_t() {
  // The worker and the recording threads take the mutex, so they end before anything else.
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
  std::lock_guard rl{recorder_mutex};
  renditions[0].reset();
  renditions[1].reset();
  audio.reset();
}

service_t& service() {
  static service_t instance;
  return instance;
}

std::string_view to_string(reason_e reason) {
  switch (reason) {
  case reason_e::off:
    return "off";
  case reason_e::is_private:
    return "private";
  case reason_e::unavailable:
    return "unavailable";
  case reason_e::encoder_busy:
    return "encoder_busy";
  case reason_e::memory:
    return "memory";
  case reason_e::other_source:
    return "other_source";
  case reason_e::none:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "none";
}

void install_service() {
  service();
  set_service_hooks({.attach_viewer = attach_viewer_now,
                     .update_viewer = update_viewer_now,
                     .detach_viewer = detach_viewer_now,
                     .page_message = page_message_now});
}

void load_settings(service_t& s) {
  if (s.settings_loaded) {
    return;
  }
  s.settings_loaded = true;
  s.hardware = video::hardware_encoder();
  s.settings = settings_from_config(config::rewind_snapshot(), s.hardware);
}

steady_time_t steady_now(const service_t& s) {
  return s.steady_now();
}

std::uint64_t now_us(const service_t& s) {
  return frame_timing::host_us(steady_now(s));
}

int effective_seconds(const service_t& s) {
  return recording_seconds(s.settings, s.own_recording);
}

void new_epoch(service_t& s, bool cleared, callbacks_t& callbacks) {
  s.ring.clear();
  s.epoch += 1;
  s.epoch_base_us = now_us(s);
  s.size_generation = 0;
  s.last_size[0] = s.last_size[1] = 0;
  s.memory_short = false;
  s.need_key[0] = s.need_key[1] = true;
  raise_key_requests(s);
  while (!s.requests.empty()) {
    const std::string id = s.requests.begin()->first;
    end_request(s, id, clip_status_e::cleared, callbacks);
  }
  for (auto& [id, viewer] : s.viewers) {
    viewer.fetches.clear();
    std::erase_if(viewer.outgoing, [](const outgoing_t& item) { return !item.keep_on_new_epoch; });
    viewer.sent_format.reset();
    viewer.last_fetch_us = 0;
    viewer.cleared = cleared;
    set_mode(viewer, mode_e::live, callbacks);
    queue_state(s, viewer, true, callbacks);
  }
}

void clear() {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    new_epoch(s, true, callbacks);
    TF_LOG(info) << "Rewind: cleared by the host";
  }
  run(callbacks);
}

void source_changed(std::string_view source_key) {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    if (source_key != s.source_key) {
      const bool had_source = !s.source_key.empty();
      s.source_key = source_key;
      s.record_from_us = now_us(s);
      if (had_source) {
        TF_LOG(info) << "Rewind: the shared source changed; rewind starts over";
        new_epoch(s, false, callbacks);
      }
    }
  }
  run(callbacks);
}

void set_gate(reason_e reason, std::uint64_t now) {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    if (reason == s.gate) {
      return;
    }
    const auto previous = s.gate;
    s.gate = reason;
    pause_runners(s, reason != reason_e::none);
    if (previous == reason_e::none) {
      constexpr std::uint64_t removed_us = 300'000;
      const auto cut = now > removed_us ? now - removed_us : 0;
      s.ring.purge_after(cut);
      for (auto& [id, request] : s.requests) {
        drop_sound_after(request, cut);
      }
      TF_LOG(info) << "Rewind: recording paused (" << to_string(reason)
                   << "); the last 300 ms were removed";
    } else if (reason == reason_e::none) {
      s.record_from_us = now;
      s.need_key[0] = s.need_key[1] = true;
      raise_key_requests(s);
      TF_LOG(info) << "Rewind: recording resumed";
    }
    for (auto& [id, viewer] : s.viewers) {
      if (viewer.subscribed) {
        queue_state(s, viewer, false, callbacks);
      }
    }
  }
  run(callbacks);
}

bool set_own_recording(bool on, std::string& error) {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    load_settings(s);
    if (on) {
      if (!app_lease::present()) {
        error = app_lease::NOT_OPEN_MESSAGE;
        return false;
      }
      if (const auto readiness = video::capture_readiness();
          readiness != video::capture_readiness_e::ready) {
        error = video::to_string(readiness);
        return false;
      }
      if (!s.capture_options) {
        error = "The capture source is not ready";
        return false;
      }
    }
    if (on != s.own_recording) {
      s.own_recording = on;
      s.record_from_us = now_us(s);
      new_epoch(s, true, callbacks);
    }
  }
  run(callbacks);
  if (on) {
    ensure_worker();
  }
  reconcile_recorder();
  return true;
}

bool revoke_own_recording() {
  std::string ignored;
  return set_own_recording(false, ignored);
}

nlohmann::ordered_json own_recording_json() {
  auto& s = service();
  std::lock_guard lg{s.mutex};
  load_settings(s);
  const auto& chunks = s.ring.chunks[0];
  const auto state = effective_seconds(s) <= 0 ? reason_e::off : held_back(s, choose(s));
  std::string reason = "off";
  if (s.own_recording) {
    reason = state == reason_e::none && chunks.empty() ? "warming" : std::string{to_string(state)};
  }
  std::uint64_t available_ms = 0;
  if (s.own_recording && !chunks.empty() && chunks.back()->end_us > chunks.front()->start_us) {
    available_ms = (chunks.back()->end_us - chunks.front()->start_us) / 1000;
  }
  auto out = nlohmann::ordered_json::object();
  out["supported"] = true;
  out["enabled"] = s.own_recording;
  // Short of memory the recorder still runs and keeps what fits, as the rewind status says.
  out["recording"] =
      s.own_recording && s.recording && (state == reason_e::none || state == reason_e::memory);
  out["reason"] = reason;
  out["available_ms"] = available_ms;
  return out;
}

std::optional<std::uint32_t> current_epoch() {
  auto& s = service();
  std::lock_guard lg{s.mutex};
  load_settings(s);
  if (s.ring.chunks[0].empty() || s.settings.seconds < 1) {
    return std::nullopt;
  }
  return s.epoch;
}

void set_capture_options(std::function<void(video::capture_options_t&)> fill) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.capture_options = std::move(fill);
  }
  ensure_worker();
}

void set_session_counter(std::function<std::size_t()> count) {
  auto& s = service();
  std::lock_guard lg{s.mutex};
  s.session_counter = std::move(count);
}

void ensure_worker() {
  auto& s = service();
  if (s.worker_started.exchange(true)) {
    return;
  }
  std::jthread started{run_worker};
  std::jthread previous;
  {
    std::lock_guard lg{s.mutex};
    previous = std::exchange(s.worker, std::move(started));
  }
}

unsigned sessions() {
  auto& s = service();
  std::lock_guard rl{s.recorder_mutex};
  return (s.renditions[0] ? 1u : 0u) + (s.renditions[1] ? 1u : 0u);
}

bool yield_session() {
  auto& s = service();
  std::lock_guard rl{s.recorder_mutex};
  std::lock_guard lg{s.mutex};
  for (int r : {1, 0}) {
    if (s.renditions[r] && !s.yield_asked[r] && !s.yielded[r]) {
      s.yield_asked[r] = true;
      TF_LOG(info) << "Rewind: giving encoder session " << r << " to a live viewer";
      return true;
    }
  }
  return false;
}

void shutdown() {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    s.capture_options = nullptr;
    s.own_recording = false;
    s.viewers.clear();
    s.requests.clear();
    s.clips.clear();
    s.ring.clear();
  }
  reconcile_recorder();
  std::jthread worker;
  {
    std::lock_guard lg{s.mutex};
    worker = std::move(s.worker);
  }
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
  s.worker_started = false;
}

bool platform_supported() {
  return true;
}

} // namespace rewind_track
