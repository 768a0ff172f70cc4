#pragma once
// The rewind service's one process-wide state, for the service's own modules and their
// tests. Everything here is guarded by `mutex` except the runners (`recorder_mutex`) and
// `worker_started` (atomic).

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_safe.h"
#include "rewind/rewind_plans.h"
#include "rewind/rewind_ring.h"
#include "rewind/rewind_track.h"
#include "rewind_service/rewind_cloud_records.h"
#include "rewind_service/rewind_records.h"
#include "rewind_service/rewind_service.h"
#include "video/video_capture.h"

namespace rewind_track {

struct rendition_runner_t;
struct audio_runner_t;

using capture_options_f = std::function<void(video::capture_options_t&)>;
using session_counter_f = std::function<std::size_t()>;
// Work collected under the service mutex and run after it is released.
using callbacks_t = std::vector<std::function<void()>>;

struct service_t {
  service_t();
  ~service_t();
  service_t(const service_t&) = delete;
  service_t& operator=(const service_t&) = delete;

  std::mutex mutex;
  settings_t settings;
  bool settings_loaded = false;
  bool own_recording = false;
  ring_t ring;
  std::uint32_t epoch = 1;
  std::uint64_t epoch_base_us = 0;
  std::uint32_t size_generation = 0;
  std::int32_t last_size[2] = {0, 0};
  std::string source_key;
  reason_e gate = reason_e::none;
  std::uint64_t record_from_us = 0;
  bool need_key[2] = {true, true};
  std::uint64_t last_key_us[2] = {0, 0};
  bool memory_short = false;
  bool hardware = true;
  std::vector<std::uint8_t> audio_config;
  std::map<std::string, viewer_state_t, std::less<>> viewers;
  std::map<std::string, request_t, std::less<>> requests;
  std::vector<held_clip_message_t> held_clip_messages; // in arrival order
  std::deque<std::shared_ptr<clip_t>> clips; // oldest first
  std::set<std::string, std::less<>> always_accounts;
  std::string last_clip_error;
  // Locked memory promised to clips being written outside the mutex; counted as held.
  std::uint64_t clips_in_making = 0;
  // Where the worker writes a viewer's fragment before it is cut into pieces; wiped after
  // each, kept for the next.
  secure_buffer_t fragment_scratch;
  bool cloud_possible = false;
  std::map<std::string, std::shared_ptr<cloud_part_t>, std::less<>> cloud_parts;
  std::map<std::string, cloud_ended_t, std::less<>> cloud_ended;
  // Parts whose files are being made outside the mutex, by key.
  std::map<std::string, cloud_building_t, std::less<>> cloud_building;
  bool cloud_changed = false;
  std::function<void()> cloud_listener;
  steady_time_t listener_at{};
  // The steady clock every rule of the service reads; tests put a clock of their own here.
  std::function<steady_time_t()> steady_now = [] { return std::chrono::steady_clock::now(); };
  capture_options_f capture_options;
  session_counter_f session_counter;
  bool yielded[2] = {false, false};
  bool yield_asked[2] = {false, false};
  std::shared_ptr<video::stream_controls_t> runner_control[2];
  std::shared_ptr<safe::event_t<bool>> key_request[2];
  std::uint64_t failures_seen = 0;
  std::uint64_t lock_limit_bytes = 0;
  bool lock_limited = false;
  bool recording = false;
  plan_t plan;
  std::string recorded_quality = "standard";

  std::mutex recorder_mutex;
  std::unique_ptr<rendition_runner_t> renditions[2];
  std::unique_ptr<audio_runner_t> audio;

  std::jthread worker;
  std::atomic<bool> worker_started{false};
};

// The one service, made on first use and destroyed at process exit.
service_t& service();

// Under the service mutex: loads the settings once.
void load_settings(service_t& s);
// The host clock in microseconds, of the service's steady clock.
std::uint64_t now_us(const service_t& s);
steady_time_t steady_now(const service_t& s);
// Under the service mutex: empties the ring and starts the next epoch.
void new_epoch(service_t& s, bool cleared, callbacks_t& callbacks);
// The longest recording the settings and own recording keep, in seconds.
int effective_seconds(const service_t& s);
void ensure_worker();

} // namespace rewind_track
