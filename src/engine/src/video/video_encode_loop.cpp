// One consumer's encode loop: takes the newest image the capture thread left, paces it to
// the consumer's frame rate, repeats the last picture when nothing new arrives, and
// applies the live stream controls.
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/rational.h>
}

#include "config/config.h"
#include "core/logging.h"
#include "core/utility.h"
#include "platform/common.h"
#include "video/encode_device.h"
#include "video/encode_session.h"
#include "video/video_capture.h"
#include "video/video_encoder.h"

namespace video {

using namespace std::chrono_literals;
using clock_t_ = std::chrono::steady_clock;

int stream_controls_t::fps_cap() const {
  const int own = fps_limit.load();
  const int budget = budget_fps_limit.load();
  if (own <= 0) {
    return budget > 0 ? budget : 0;
  }
  return budget > 0 && budget < own ? budget : own;
}

int stream_controls_t::bitrate_cap() const {
  const int own = bitrate_limit.load();
  const int budget = budget_bitrate_limit.load();
  if (own <= 0) {
    return budget > 0 ? budget : 0;
  }
  return budget > 0 && budget < own ? budget : own;
}

bool frame_pacer_t::should_encode(time_point now) {
  if (interval_ <= 0ns) {
    return true;
  }
  if (!due_) {
    due_ = now + interval_;
    return true;
  }
  if (now + tolerance_ < *due_) {
    return false;
  }
  // On time the cadence continues; more than one interval late it restarts from now.
  due_ = interval_ + (now - *due_ <= interval_ ? *due_ : now);
  return true;
}

AVRational framerate_of(const config_t& config) {
  const int x100 = config.framerate_x100;
  if (x100 <= 0) {
    return AVRational{config.framerate, 1};
  }
  if (x100 % 2997 == 0) {
    return AVRational{x100 / 2997 * 30000, 1001};
  }
  if (x100 == 2397 || x100 == 2398) {
    return AVRational{24000, 1001};
  }
  return av_d2q(x100 / 100.0, 1 << 26);
}

bool needs_frame_pacing(const config_t& config, AVRational capture_rate) {
  return capture_rate.num > 0 && capture_rate.den > 0 &&
         av_cmp_q(capture_rate, framerate_of(config)) > 0;
}

std::chrono::nanoseconds repeat_interval(double min_fps, int framerate,
                                         std::optional<std::chrono::nanoseconds> since_last_frame) {
  double rate = min_fps;
  // While the picture is changing, keep repeating at the full rate for a while.
  if (since_last_frame && *since_last_frame <= 1'499'999'999ns && min_fps < framerate) {
    rate = framerate;
  }
  rate = std::max(rate, 1.0);
  return std::chrono::nanoseconds{static_cast<std::int64_t>(1.0 / rate * 1e9)};
}

void rate_watch_t::note(time_point now, std::uint64_t skipped) {
  if (now < window_start_) {
    return;
  }
  ++frames_;
  skipped_ += skipped;
}

std::optional<double> rate_watch_t::shortfall(time_point now) {
  if (now < window_start_ + window) {
    return std::nullopt;
  }
  const double seconds = std::chrono::duration<double>(now - window_start_).count();
  const double held = static_cast<double>(frames_) / seconds;
  last_skipped_ = skipped_;
  window_start_ = now;
  frames_ = 0;
  skipped_ = 0;
  // Within 5 % of the asked rate is holding it: a 60 fps stream holds at 57.
  if (last_skipped_ > 0 && held < asked_ * 0.95) {
    return held;
  }
  return std::nullopt;
}

int capped_framerate(int framerate, int cap) {
  return cap > 0 && cap < framerate ? cap : framerate;
}

int effective_bitrate(int configured, int requested, int cap) {
  const int base = requested > 0 ? requested : configured;
  return cap > 0 && cap < base ? cap : base;
}

namespace {

void teardown(std::unique_ptr<encode_session_t> session, const encoder_t& encoder) {
  if (!session) {
    return;
  }
  if (encoder.flags & TEARDOWN_ON_THREAD) {
    // Keeps the consumer's thread free to build the next encoder at once.
    std::thread{[session = std::move(session)]() mutable {
      TF_LOG(info) << "Starting async encoder teardown";
      session.reset();
      TF_LOG(info) << "Async encoder teardown complete";
    }}.detach();
    return;
  }
  session.reset();
}

} // namespace

bool encode_run(int& frame_nr, std::shared_ptr<safe::mail_raw_t> mail,
                std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>> images,
                config_t config, std::shared_ptr<platf::display_t> display,
                std::unique_ptr<platf::encode_device_t> encode_device,
                safe::event_t<bool>& reinit_event, const encoder_t& encoder,
                stream::session_t* session, packet_queue_t packets, AVRational capture_rate,
                const std::function<bool()>& rebuild_check,
                const std::shared_ptr<std::atomic<int>>& bitrate_request,
                const std::shared_ptr<stream_controls_t>& controls) {
  // Start-up adjustments from the live controls.
  const int requested_framerate = config.framerate;
  const int bitrate_base = config.bitrate;
  auto requested_bitrate = [&] {
    const int value = bitrate_request ? bitrate_request->load() : 0;
    return value > 0 ? value : 0;
  };
  if (controls) {
    config.bitrate = effective_bitrate(bitrate_base, requested_bitrate(), controls->bitrate_cap());
    const int capped = capped_framerate(config.framerate, controls->fps_cap());
    if (capped != config.framerate) {
      config.framerate = capped;
      config.framerate_x100 = 0;
    }
  } else if (requested_bitrate() > 0) {
    config.bitrate = requested_bitrate();
  }

  auto encode_session = make_encode_session(display.get(), encoder, config, display->width,
                                            display->height, std::move(encode_device));
  if (!encode_session) {
    return false;
  }
  auto teardown_guard = util::fail_guard([&] { teardown(std::move(encode_session), encoder); });

  double minimum_rate = config::video.minimum_fps_target > 0 ? config::video.minimum_fps_target
                                                             : config.framerate / 2;
  if (controls && controls->min_fps.load() > 0) {
    minimum_rate = controls->min_fps.load();
  }
  if (controls) {
    controls->encoded_size.store(
        static_cast<int>((static_cast<std::uint32_t>(config.width) << 16) |
                         (static_cast<std::uint32_t>(config.height) & 0xFFFF)));
  }
  TF_LOG(info) << "Minimum FPS target set to ~" << minimum_rate << "fps (" << 1000.0 / minimum_rate
               << "ms)";

  const AVRational config_rate = framerate_of(config);
  const bool pacing = needs_frame_pacing(config, capture_rate);
  frame_pacer_t pacer{
      pacing ? std::chrono::nanoseconds{1'000'000'000LL * config_rate.den / config_rate.num} : 0ns};
  if (pacing) {
    TF_LOG(info) << "Pacing " << av_q2d(capture_rate) << " fps capture to " << av_q2d(config_rate)
                 << " fps";
  }
  const bool adaptive_repeat = !config.recording && controls && controls->min_fps.load() > 0;

  auto shutdown_event = mail->event<bool>(mail::shutdown);
  auto idr_event = mail->event<bool>(mail::idr);
  auto invalidate_event =
      mail->event<std::pair<std::int64_t, std::int64_t>>(mail::invalidate_ref_frames);

  {
    // The dummy picture is what gets repeated until the first capture arrives.
    auto dummy = display->alloc_img();
    if (!dummy || display->dummy_img(dummy.get()) != 0 || encode_session->convert(*dummy) != 0) {
      return false;
    }
  }

  const auto run_start = clock_t_::now();
  // Pictures the capture thread replaced before this loop took them: the encoder was busy.
  std::uint64_t superseded_seen = images->superseded();
  rate_watch_t rate_watch{run_start, av_q2d(config_rate)};
  bool rate_short_said = false;
  std::optional<clock_t_::time_point> last_arrival;
  std::shared_ptr<platf::img_t> held;
  bool idr_on_resume = false;
  int bitrate_in_use = config.bitrate;

  while (true) {
    while (invalidate_event->peek()) {
      if (auto range = invalidate_event->pop(0ms)) {
        encode_session->invalidate_ref_frames(range->first, range->second);
      }
    }

    bool idr_pending = false;
    bool skip_wait = false;
    if (idr_event->peek()) {
      idr_event->pop(0ms);
      encode_session->request_idr_frame();
      if (!config.recording) {
        if (images->peek() || held) {
          idr_pending = true;
        } else {
          skip_wait = true;
        }
      }
    }

    std::shared_ptr<platf::img_t> frame;
    if (!skip_wait) {
      std::optional<std::chrono::nanoseconds> since;
      if (adaptive_repeat && last_arrival) {
        since = clock_t_::now() - *last_arrival;
      }
      const auto wait = repeat_interval(minimum_rate, config.framerate, since);
      if (!pacing) {
        frame = images->pop(wait);
      } else {
        while (true) {
          if (idr_pending && held && (!images->peek() || !images->running())) {
            frame = std::move(held);
            break;
          }
          auto step = wait;
          if (held && pacer.next_due()) {
            const auto until = *pacer.next_due() + pacer.interval() - clock_t_::now();
            step = std::max(
                std::min(step, std::chrono::duration_cast<std::chrono::nanoseconds>(until)), 0ns);
          }
          auto image = images->pop(step);
          if (image) {
            if (idr_pending) {
              frame = std::move(image);
              held.reset();
              break;
            }
            const auto t = image->frame_timestamp.value_or(clock_t_::now());
            if (!pacer.should_encode(t)) {
              held = std::move(image);
              continue;
            }
            frame = std::move(image);
            held.reset();
            break;
          }
          if (held && images->running()) {
            pacer.should_encode(clock_t_::now());
            frame = std::move(held);
          }
          held.reset();
          break;
        }
      }
    }

    std::optional<steady_time_t> capture_time;
    const bool fresh = frame != nullptr;
    std::uint64_t skipped = 0;
    if (frame) {
      const std::uint64_t superseded = images->superseded();
      skipped = superseded - superseded_seen;
      superseded_seen = superseded;
      if (controls && skipped > 0) {
        controls->skipped_busy.fetch_add(static_cast<std::uint32_t>(skipped));
      }
      last_arrival = clock_t_::now();
      capture_time = frame->frame_timestamp;
      const int converted = encode_session->convert(*frame);
      // Released at once so the capture thread's pool gets it back.
      frame.reset();
      if (converted != 0) {
        TF_LOG(error) << "Could not convert image";
        break;
      }
    } else if (!images->running()) {
      break;
    }

    if (shutdown_event->peek() || !images->running() || (reinit_event.peek() && frame_nr > 1) ||
        (rebuild_check && rebuild_check())) {
      break;
    }

    if (controls && (controls->paused.load() & 1)) {
      idr_on_resume = true;
      continue;
    }
    if (idr_on_resume) {
      encode_session->request_idr_frame();
      idr_on_resume = false;
    }

    const auto run_age = clock_t_::now() - run_start;
    if (controls) {
      const int wanted = capped_framerate(requested_framerate, controls->fps_cap());
      if (wanted != config.framerate && run_age > 999'999'999ns) {
        TF_LOG(info) << "Rebuilding the encoder for " << wanted << " fps";
        break;
      }
    }

    int target = 0;
    if (controls) {
      target = effective_bitrate(bitrate_base, requested_bitrate(), controls->bitrate_cap());
    } else if (bitrate_request) {
      target = requested_bitrate() > 0 ? requested_bitrate() : bitrate_base;
    }
    if (target > 0 && target != bitrate_in_use) {
      if (encode_session->set_bitrate(target)) {
        TF_LOG(debug) << "Encoder bitrate now " << target << " kbps";
        bitrate_in_use = target;
      } else if (static_cast<std::int64_t>(std::abs(target - bitrate_in_use)) * 100 >=
                     static_cast<std::int64_t>(bitrate_in_use) * 15 &&
                 run_age > 4'999'999'999ns) {
        TF_LOG(debug) << "Rebuilding the encoder for " << target << " kbps";
        break;
      }
    }

    const std::uint64_t dropped_before = encode_session->dropped;
    if (encode_session->encode(frame_nr, packets, session, capture_time) != 0) {
      TF_LOG(error) << "Could not encode video packet";
      break;
    }
    ++frame_nr;
    encode_session->request_normal_frame();
    if (controls && encode_session->dropped != dropped_before) {
      controls->dropped_by_encoder.fetch_add(
          static_cast<std::uint32_t>(encode_session->dropped - dropped_before));
    }

    const auto encoded_at = clock_t_::now();
    if (fresh) {
      rate_watch.note(encoded_at, skipped);
    }
    if (config.video_format == 1) {
      if (const auto held = rate_watch.shortfall(encoded_at)) {
        const bool first = controls ? !controls->rate_short_said.exchange(true)
                                    : !std::exchange(rate_short_said, true);
        if (first) {
          TF_LOG(warning) << "HEVC cannot hold the asked rate on this host: it holds "
                          << std::lround(*held * 10) / 10.0 << " fps of the " << rate_watch.asked()
                          << " fps asked (" << rate_watch.skipped_in_window()
                          << " captured frames skipped in " << rate_watch_t::window.count()
                          << " s while the encoder was busy with the previous one)";
        }
      }
    }
  }
  return true;
}

} // namespace video
