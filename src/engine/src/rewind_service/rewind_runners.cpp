#include "rewind_service/rewind_runners.h"

#include <chrono>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "audio/audio.h"
#include "budget/frame_timing.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "platform/common.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_aac.h"
#include "rewind_service/rewind_record.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

namespace {

// A still source is repeated this often so that the ring's chunks keep moving.
constexpr int rendition_min_fps = 10;

template <class F> std::jthread start_thread(F&& body) {
  try {
    return std::jthread{std::forward<F>(body)};
  } catch (const std::system_error& e) {
    throw std::system_error{e.code(), "thread constructor failed"};
  }
}

void run_audio(service_t& s, std::shared_ptr<safe::mail_raw_t> mail) {
  platf::set_thread_name("rewind::audio");
  std::string error;
  auto encoder = open_aac(error);
  if (!encoder) {
    TF_LOG(warning) << "Rewind: no AAC encoder in this build; replay has no sound";
    return;
  }
  {
    std::lock_guard lock{s.mutex};
    s.audio_config = aac_config(*encoder);
  }
  audio::config_t config{};
  config.packet_duration = 10;
  config.channels = 2;
  config.channel_mask = 3;
  config.flags.set(audio::config_t::HOST_AUDIO);
  config.flags.set(audio::config_t::OWN_AUDIO_CONTROL);
  const aac_sink_f sink = [&s](std::uint64_t t, std::span<const std::uint8_t> bytes,
                               std::uint32_t samples) { record_sound(s, t, bytes, samples); };
  audio::capture_pcm(std::move(mail), config, [&encoder, &sink](std::vector<float>&& block) {
    feed_samples(*encoder, block, frame_timing::host_us(std::chrono::steady_clock::now()), sink);
    secure_zero(block.data(), block.size() * sizeof(float));
  });
}

} // namespace

rendition_runner_t::~rendition_runner_t() {
  if (shutdown_event) {
    shutdown_event->raise(true);
  }
  if (packets) {
    packets->stop();
  }
  if (encode_thread.joinable()) {
    encode_thread.join();
  }
  if (record_thread.joinable()) {
    record_thread.join();
  }
}

audio_runner_t::~audio_runner_t() {
  if (shutdown_event) {
    shutdown_event->raise(true);
  }
  if (audio_thread.joinable()) {
    audio_thread.join();
  }
}

video::capture_options_t
rendition_options(const rendition_plan_t& plan,
                  const std::function<void(video::capture_options_t&)>& fill,
                  std::shared_ptr<video::stream_controls_t> controls) {
  video::capture_options_t options;
  fill(options);
  options.fit = true;
  options.guest = true;
  options.view.reset();
  options.box = std::make_shared<std::atomic<std::uint32_t>>(
      static_cast<std::uint32_t>(plan.width) * 65536u + static_cast<std::uint32_t>(plan.height));
  options.controls = std::move(controls);
  return options;
}

video::config_t rendition_config(const rendition_plan_t& plan) {
  video::config_t config{};
  config.width = plan.width;
  config.height = plan.height;
  config.framerate = plan.fps;
  config.framerate_x100 = 0;
  config.bitrate = plan.kbps;
  config.slices_per_frame = 1;
  config.num_ref_frames = 0;
  config.encoder_csc_mode = 2;
  config.video_format = 0; // the ring takes H.264 only
  config.dynamic_range = 0;
  config.chroma_sampling_type = 0;
  config.intra_refresh = 0;
  config.reserved_flag = 1;
  config.keyframe_interval = plan.keyframe_interval;
  config.recording = true; // the plan's interval bounds each chunk
  return config;
}

std::unique_ptr<rendition_runner_t>
start_rendition(service_t& s, int r, const rendition_plan_t& plan,
                const std::function<void(video::capture_options_t&)>& fill) {
  if (!fill) {
    throw std::invalid_argument{"Rewind: a rendition needs the capture options"};
  }
  if (r < 0 || r > 1) {
    throw std::invalid_argument{"Rewind: there are two renditions, 0 and 1"};
  }
  // The target size word holds 16 bits of each side.
  if (plan.width < 2 || plan.width > 65535 || plan.height < 2 || plan.height > 65535 ||
      plan.fps < 1 || plan.kbps < 1) {
    throw std::invalid_argument{
        "Rewind: a rendition's plan needs a size, a frame rate and a bitrate"};
  }
  auto runner = std::make_unique<rendition_runner_t>();
  runner->mail = std::make_shared<safe::mail_raw_t>();
  runner->packets = runner->mail->queue<video::packet_t>(::mail::video_packets);
  runner->key_event = runner->mail->event<bool>(::mail::idr);
  runner->shutdown_event = runner->mail->event<bool>(::mail::shutdown);
  runner->controls = std::make_shared<video::stream_controls_t>();
  runner->controls->min_fps.store(rendition_min_fps, std::memory_order_release);
  {
    std::lock_guard lock{s.mutex};
    runner->controls->paused.store(s.gate != reason_e::none ? 1 : 0, std::memory_order_release);
  }
  auto options = rendition_options(plan, fill, runner->controls);
  const auto config = rendition_config(plan);

  // A failed start leaves the runner to its destructor, which stops what did start.
  runner->encode_thread = start_thread(
      [mail = runner->mail, config, packets = runner->packets, options = std::move(options)] {
        platf::set_thread_name("rewind::encode");
        platf::adjust_thread_priority(platf::thread_priority_e::utility);
        video::capture(mail, config, nullptr, packets, options);
      });
  runner->record_thread =
      start_thread([&s, r, packets = runner->packets] { record_loop(s, r, packets); });
  return runner;
}

std::unique_ptr<rendition_runner_t>
start_rendition(int r, const rendition_plan_t& plan,
                const std::function<void(video::capture_options_t&)>& fill) {
  return start_rendition(service(), r, plan, fill);
}

std::unique_ptr<audio_runner_t> start_audio(service_t& s) {
  auto runner = std::make_unique<audio_runner_t>();
  runner->mail = std::make_shared<safe::mail_raw_t>();
  runner->shutdown_event = runner->mail->event<bool>(::mail::shutdown);
  runner->audio_thread = start_thread([&s, mail = runner->mail] { run_audio(s, mail); });
  return runner;
}

std::unique_ptr<audio_runner_t> start_audio() {
  return start_audio(service());
}

} // namespace rewind_track
