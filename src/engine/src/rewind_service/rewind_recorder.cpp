// The recorder: decides which renditions should record at which plan and starts and stops
// their threads. Runners are made and destroyed with only the recorder mutex held, since
// destroying one joins threads that take the service mutex.
#include "rewind_service/rewind_recorder.h"

#include <array>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "core/logging.h"
#include "app_lease/app_lease.h"
#include "rewind/rewind_plans.h"
#include "rewind_service/rewind_runners.h"
#include "rewind_service/rewind_service_state.h"
#include "video/video_probe.h"
#include "video/video_status.h"

namespace rewind_track {
namespace {

std::size_t video_reserve(const rendition_plan_t& plan) {
  if (plan.fps < 1) {
    return 0;
  }
  const auto bytes = static_cast<long long>(plan.kbps) * plan.keyframe_interval * 125 /
                     plan.fps * 3 / 2;
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

const rendition_plan_t& rendition_of(const plan_t& plan, int r) {
  return r == 0 ? plan.main : plan.low;
}

} // namespace

std::array<bool, 2> place_sessions(const session_inputs_t& in, bool (&yielded)[2],
                                   bool (&yield_asked)[2]) {
  // A rendition given to a live viewer comes back once a session is free for it.
  std::array<bool, 2> reclaimed{false, false};
  std::size_t ours = (in.runs[0] ? 1 : 0) + (in.runs[1] ? 1 : 0);
  if (in.counted) {
    for (int r : {0, 1}) {
      if (yielded[r] && !yield_asked[r] && in.limit >= in.used + ours + 1) {
        yielded[r] = false;
        reclaimed[r] = true;
        ours += 1;
      }
    }
  } else {
    yielded[0] = yielded[1] = false;
  }
  std::array<bool, 2> wanted{false, false};
  if (in.can_run && in.counted) {
    auto taken = in.used + ours;
    // A rendition reclaimed above is counted in ours already.
    if (!in.runs[0] && !yielded[0] && !reclaimed[0]) {
      if (taken < in.limit) {
        taken += 1;
      } else {
        yielded[0] = true;
      }
    }
    if (!in.runs[1] && !yielded[1] && !reclaimed[1] && taken >= in.limit) {
      yielded[1] = true;
    }
  }
  for (int r : {0, 1}) {
    if (yield_asked[r]) {
      yield_asked[r] = false;
      yielded[r] = true;
    }
    wanted[r] = in.can_run && in.heights[r] > 0 && !yielded[r];
  }
  return wanted;
}

bool restart_begins_generation(int r, const std::array<bool, 2>& restart,
                               bool rendition0_recorded) {
  return restart[r] && rendition0_recorded && !(restart[0] && restart[1]);
}

choice_t choose(const service_t& s) {
  choose_input_t input;
  input.settings = s.settings;
  input.hardware = s.hardware;
  input.own_recording = s.own_recording;
  input.lock_limited = s.lock_limited;
  input.lock_limit_bytes = s.lock_limit_bytes;
  input.system_limit_bytes = system_limit_bytes();
  source_t captured;
  if (const auto display = video::captured_display()) {
    captured.width = static_cast<std::int32_t>(display->width);
    captured.height = static_cast<std::int32_t>(display->height);
    captured.fps = static_cast<std::int32_t>(display->fps);
  }
  input.source = captured_source(captured);
  return rewind_track::choose(input);
}

void reconcile_recorder() {
  auto& s = service();
  std::lock_guard rl{s.recorder_mutex};

  // The viewer server's counter is read without the service mutex: it may take its own
  // lock, under which the viewer server calls into this service.
  session_counter_f counter;
  {
    std::lock_guard lg{s.mutex};
    counter = s.session_counter;
  }
  const int limit = config::webrtc.webrtc_max_encoder_sessions;
  const bool counted = counter && limit > 0;
  const std::size_t used = counted ? counter() : 0;

  std::unique_lock lk{s.mutex};
  load_settings(s);
  const auto options = s.capture_options;
  const bool lease = app_lease::present();
  if (s.own_recording && !lease) {
    s.own_recording = false;
    s.ring.clear();
    s.record_from_us = now_us(s);
  }
  const bool wanted_at_all =
      options && lease &&
      (s.own_recording || (s.settings.seconds >= 1 && !s.viewers.empty()));

  const auto choice = choose(s);
  const bool can_run = wanted_at_all && choice.budget_mb >= estimate_mb(choice.plan, 1) &&
                       video::capture_readiness() == video::capture_readiness_e::ready;

  const std::array<bool, 2> runs{s.renditions[0] != nullptr, s.renditions[1] != nullptr};
  const std::array<bool, 2> restart{runs[0] && choice.plan.main != s.plan.main,
                                    runs[1] && choice.plan.low != s.plan.low};
  if (restart[0] || restart[1]) {
    TF_LOG(info) << "Rewind: recording quality changes to " << choice.effective.id;
  }
  s.recorded_quality = std::string{choice.effective.id};

  const std::array<bool, 2> wanted = place_sessions(
      {.counted = counted,
       .limit = static_cast<std::size_t>(counted ? limit : 0),
       .used = used,
       .can_run = can_run,
       .runs = runs,
       .heights = {choice.plan.main.height, choice.plan.low.height}},
      s.yielded, s.yield_asked);
  lk.unlock();

  for (int r : {0, 1}) {
    if (!runs[r] || (wanted[r] && !restart[r])) {
      continue;
    }
    {
      std::lock_guard lg{s.mutex};
      s.ring.gap(now_us(s));
      s.runner_control[r].reset();
      s.key_request[r].reset();
      // The gap closed the other rendition's chunk too; it records again from a key frame,
      // which it asks for now rather than waiting for the encoder's interval.
      s.need_key[0] = s.need_key[1] = true;
      if (const auto& other = s.key_request[1 - r]) {
        other->raise(true);
      }
    }
    s.renditions[r].reset();
    TF_LOG(info) << "Rewind: stopped recording rendition " << r;
  }

  if (s.audio && (!wanted[0] || !can_run)) {
    s.audio.reset();
  }

  for (int r : {0, 1}) {
    if (!wanted[r] || s.renditions[r]) {
      continue;
    }
    const auto& plan = rendition_of(choice.plan, r);
    s.renditions[r] = start_rendition(r, plan, options);
    std::lock_guard lg{s.mutex};
    s.runner_control[r] = s.renditions[r]->controls;
    s.key_request[r] = s.renditions[r]->key_event;
    s.need_key[r] = true;
    if (restart_begins_generation(r, restart, !s.ring.chunks[0].empty())) {
      s.last_size[0] = s.last_size[1] = 0;
      s.size_generation += 1;
    }
    s.plan = choice.plan;
    s.ring.set_reserve({video_reserve(choice.plan.main), video_reserve(choice.plan.low)}, 25'000);
    TF_LOG(info) << "Rewind: recording rendition " << r << " (" << plan.height << "p" << plan.fps
                 << ", " << plan.kbps << " kbps)";
  }

  if (!s.audio && can_run && wanted[0]) {
    s.audio = start_audio();
  }

  std::lock_guard lg{s.mutex};
  s.recording = s.renditions[0] != nullptr;
}

} // namespace rewind_track
