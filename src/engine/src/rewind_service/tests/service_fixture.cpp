#include "rewind_service/tests/service_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "rewind/rewind_mp4_h264.h"
#include "testing/encode_support.h"

namespace rewind_test {

void reset_service() {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.settings = {};
  s.settings_loaded = true;
  s.own_recording = false;
  s.ring.clear();
  s.ring.failures = 0;
  s.epoch = 1;
  s.epoch_base_us = 0;
  s.size_generation = 0;
  s.last_size[0] = s.last_size[1] = 0;
  s.source_key.clear();
  s.gate = rewind_track::reason_e::none;
  s.record_from_us = 0;
  s.need_key[0] = s.need_key[1] = true;
  s.last_key_us[0] = s.last_key_us[1] = 0;
  s.memory_short = false;
  s.hardware = true;
  s.audio_config.clear();
  s.viewers.clear();
  s.requests.clear();
  s.held_clip_messages.clear();
  s.clips.clear();
  s.always_accounts.clear();
  s.last_clip_error.clear();
  s.cloud_possible = false;
  s.cloud_parts.clear();
  s.cloud_ended.clear();
  s.cloud_changed = false;
  s.cloud_listener = nullptr;
  s.listener_at = {};
  s.steady_now = [] { return std::chrono::steady_clock::now(); };
  s.capture_options = nullptr;
  s.session_counter = nullptr;
  for (int r : {0, 1}) {
    s.yielded[r] = s.yield_asked[r] = false;
    s.runner_control[r].reset();
    s.key_request[r].reset();
  }
  s.failures_seen = 0;
  s.lock_limit_bytes = 0;
  s.lock_limited = false;
  s.recording = false;
  s.plan = {};
  s.recorded_quality = "standard";
  // The locked scratch an earlier case's fetch kept counts against the budget of the next.
  s.fragment_scratch = {};
  s.clips_in_making = 0;
}

h264_frames_t h264_frames(int frames, int gop, int width, int height) {
  h264_frames_t out;
  out.frames = test::encode({.encoder = "libx264",
                             .width = width,
                             .height = height,
                             .frames = frames,
                             .gop_size = gop,
                             .options = {{"preset", "ultrafast"}}});
  for (const auto& frame : out.frames) {
    bool key = false;
    for (auto nal : rewind_mp4::split_annexb(frame)) {
      key = key || (!nal.empty() && (nal[0] & 0x1f) == 5);
    }
    out.keys.push_back(key);
  }
  return out;
}

void record(rewind_track::service_t& s, int r, const h264_frames_t& h264, std::uint64_t t0_us,
            std::uint64_t spacing_us) {
  std::lock_guard lg{s.mutex};
  for (std::size_t i = 0; i < h264.frames.size(); ++i) {
    ASSERT_TRUE(s.ring.add_video(r, t0_us + i * spacing_us, h264.frames[i], h264.keys[i],
                                 s.epoch, s.size_generation))
        << "frame " << i;
  }
}

std::vector<std::uint64_t> frame_times(const rewind_track::service_t& s, int r) {
  std::vector<std::uint64_t> out;
  auto add = [&](const std::shared_ptr<rewind_track::chunk_t>& chunk) {
    if (chunk) {
      for (const auto& frame : chunk->frames) {
        out.push_back(frame.pts_us);
      }
    }
  };
  for (const auto& chunk : s.ring.chunks[r]) {
    add(chunk);
  }
  add(s.ring.open[r]);
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace rewind_test
