#pragma once
// The recording threads of one rendition ("rewind::encode" runs the capture-and-encode
// pipeline, "rewind::record" moves its packets into the ring) and of the sound
// ("rewind::audio"). Only the recorder makes and destroys runners, with its recorder mutex
// held and the service mutex released: destroying one joins threads that take that mutex.

#include <functional>
#include <memory>
#include <thread>

#include "core/thread_safe.h"
#include "rewind/rewind_plans.h"
#include "video/video.h"
#include "video/video_capture.h"
#include "video/video_encoder.h"

namespace rewind_track {

struct service_t;

struct rendition_runner_t {
  rendition_runner_t() = default;
  rendition_runner_t(const rendition_runner_t&) = delete;
  rendition_runner_t& operator=(const rendition_runner_t&) = delete;
  // Raises "shutdown", stops the packet queue, joins the encode thread, then the record
  // thread; packets still queued are dropped with the queue.
  ~rendition_runner_t();

  std::shared_ptr<safe::mail_raw_t> mail;
  video::packet_queue_t packets;
  safe::mail_raw_t::event_t<bool> key_event;
  safe::mail_raw_t::event_t<bool> shutdown_event;
  std::shared_ptr<video::stream_controls_t> controls;
  std::jthread encode_thread;
  std::jthread record_thread;
};

struct audio_runner_t {
  audio_runner_t() = default;
  audio_runner_t(const audio_runner_t&) = delete;
  audio_runner_t& operator=(const audio_runner_t&) = delete;
  // Raises "shutdown" so the sound capture returns, then joins the sound thread.
  ~audio_runner_t();

  std::shared_ptr<safe::mail_raw_t> mail;
  // Held from the start, so a stop that comes before the capture looks still reaches it.
  safe::mail_raw_t::event_t<bool> shutdown_event;
  std::jthread audio_thread;
};

// The capture and encoder settings of rendition r for a plan: the options start empty, fill
// lets the viewer server name the source, then the rendition's own fields are set.
video::capture_options_t
rendition_options(const rendition_plan_t& plan,
                  const std::function<void(video::capture_options_t&)>& fill,
                  std::shared_ptr<video::stream_controls_t> controls);
// The encoder settings of a rendition; the encoder keeps the plan's key-frame interval for its
// group of pictures and rate buffer (the request's recording flag).
video::config_t rendition_config(const rendition_plan_t& plan);

// Starts rendition r of the service's ring. An empty fill, a rendition other than 0 or 1 and a
// plan without a size (2 to 65535 a side), frame rate or bitrate throw std::invalid_argument; a
// thread that cannot be made throws std::system_error "thread constructor failed" after
// stopping what was started. The paused flag follows the service's gate.
std::unique_ptr<rendition_runner_t>
start_rendition(service_t& s, int r, const rendition_plan_t& plan,
                const std::function<void(video::capture_options_t&)>& fill);
// The same on the process-wide service.
std::unique_ptr<rendition_runner_t>
start_rendition(int r, const rendition_plan_t& plan,
                const std::function<void(video::capture_options_t&)>& fill);

// Starts the sound thread of the service; it records while the service's conditions hold.
std::unique_ptr<audio_runner_t> start_audio(service_t& s);
std::unique_ptr<audio_runner_t> start_audio();

} // namespace rewind_track
