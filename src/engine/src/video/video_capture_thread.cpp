// The shared capture thread: one per source, feeding the newest image to every consumer
// that registered on its queue, with a small reusable image pool.
#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

#include "coach/cursor_channel.h"
#include "core/globals.h"
#include "core/logging.h"
#include "platform/common.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"

namespace video {

using namespace std::chrono_literals;

config_t effective_capture_config(std::vector<capture_ctx_t>& contexts,
                                  config_t capture_ctx_t::*member) {
  config_t out = contexts.front().*member;
  const config_t* fastest = &(contexts.front().*member);
  for (auto& ctx : contexts) {
    const config_t& config = ctx.*member;
    if (av_cmp_q(framerate_of(config), framerate_of(*fastest)) > 0) {
      fastest = &config;
    }
  }
  out.framerate = fastest->framerate;
  out.framerate_x100 = fastest->framerate_x100;
  return out;
}

namespace {

constexpr std::size_t pool_size = 12;
constexpr auto pool_trim_timeout = 3s;

bool compose_cursor(const std::vector<capture_ctx_t>& contexts) {
  std::vector<cursor_consumer_t> consumers;
  consumers.reserve(contexts.size());
  for (const auto& ctx : contexts) {
    consumers.push_back({ctx.config.recording, ctx.cursor_link.get()});
  }
  return update_cursor_compositing(consumers);
}

// Moves every registration already waiting on the queue into the list.
bool take_queued(capture_ctx_queue_t& queue, std::vector<capture_ctx_t>& contexts) {
  bool changed = false;
  while (queue.peek()) {
    auto ctx = queue.pop(0ms);
    if (!ctx) {
      break;
    }
    contexts.push_back(std::move(*ctx));
    changed = true;
  }
  return changed;
}

class capture_thread_t {
public:
  capture_thread_t(std::shared_ptr<capture_ctx_queue_t> queue, display_ref_t& display_wp,
                   AVRational& frame_rate, safe::event_t<bool>& reinit_event,
                   const encoder_t& encoder, bool guest)
      : queue_{std::move(queue)}, display_wp_{display_wp}, frame_rate_{frame_rate},
        reinit_event_{reinit_event}, mem_type_{encoder.platform_formats->mem_type}, guest_{guest} {}

  void run() {
    auto end_guard = util::fail_guard([this] { end(); });
    switch_display_ = mail::man->event<int>(mail::switch_display);

    auto first = queue_->pop();
    if (!first) {
      return;
    }
    contexts_.push_back(std::move(*first));
    take_queued(*queue_, contexts_);

    config_t config = effective_capture_config(contexts_);
    if (!open_first(config)) {
      return;
    }
    adopt(config);

    image_pool_.assign(pool_size, nullptr);
    platf::set_thread_name("video::capture");
    platf::adjust_thread_priority(platf::thread_priority_e::interactive);

    while (queue_->running()) {
      forced_reinit_ = false;
      cursor_ = compose_cursor(contexts_);
      const auto status = display_->capture(
          [this](std::shared_ptr<platf::img_t>&& img, bool captured) {
            return push(std::move(img), captured);
          },
          [this](std::shared_ptr<platf::img_t>& img) { return pull(img); }, &cursor_);

      const bool failed = status == platf::capture_e::error;
      if (forced_reinit_ && !failed) {
        forced_reinit_ = false;
      } else if (failed && guest_ && window_override()) {
        // The isolated window may have gone; reopening retries it.
      } else if (status == platf::capture_e::reinit) {
      } else if (status == platf::capture_e::ok || status == platf::capture_e::timeout ||
                 status == platf::capture_e::interrupted || failed) {
        return;
      } else {
        TF_LOG(error) << "Unrecognized capture status [" << static_cast<int>(status) << "]";
        return;
      }
      if (!reinit()) {
        return;
      }
    }
  }

private:
  // A guest's consumers each fit the source into a box of their own, which the encoder scales
  // to: a capture larger than the source would only be scaled up here and down again by every
  // encoder. The source's own size is known once it is open, so it opens again at that size.
  template <class Open> void fit_to_source(const config_t& config, Open open) {
    if (!guest_ || !display_) {
      return;
    }
    const auto fitted = fit_display_size(display_->width, display_->height, config.width,
                                         config.height);
    if (fitted.width == config.width && fitted.height == config.height) {
      return;
    }
    config_t sized = config;
    sized.width = fitted.width;
    sized.height = fitted.height;
    // The open capture holds what the next one needs.
    display_.reset();
    display_ = open(sized);
    if (display_) {
      TF_LOG(debug) << "Capturing the guest source at " << sized.width << "x" << sized.height
                    << ", its own size, not the " << config.width << "x" << config.height
                    << " asked";
    } else {
      display_ = open(config);
    }
  }

  bool open_first(const config_t& config) {
    while (queue_->running()) {
      seen_generation_ = guest_source_generation();
      const auto window = guest_ ? window_override() : std::nullopt;
      if (window) {
        display_ = platf::window_display(mem_type_, *window, config);
        fit_to_source(config, [&](const config_t& c) {
          return platf::window_display(mem_type_, *window, c);
        });
      } else {
        refresh_displays(mem_type_, display_names_, display_index_, guest_);
        if (!display_names_.empty()) {
          display_ = platf::display(mem_type_, display_names_[display_index_], config);
          fit_to_source(config, [&](const config_t& c) {
            return platf::display(mem_type_, display_names_[display_index_], c);
          });
        }
      }
      if (display_) {
        return true;
      }
      if (!(guest_ && window)) {
        return false;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  void adopt(const config_t& config) {
    {
      auto lg = display_wp_.lock();
      display_wp_.raw = display_;
      frame_rate_ = framerate_of(config);
      record_captured_display(*display_);
    }
    if (guest_) {
      record_guest_display(*display_, seen_generation_);
    }
  }

  bool push(std::shared_ptr<platf::img_t>&& frame, bool captured) {
    bool changed = false;
    for (auto it = contexts_.begin(); it != contexts_.end();) {
      if (!it->images->running()) {
        it = contexts_.erase(it);
        changed = true;
        continue;
      }
      if (captured) {
        it->images->raise(frame);
      }
      ++it;
    }
    frame.reset();

    if (!queue_->running()) {
      return false;
    }
    changed = take_queued(*queue_, contexts_) || changed;

    if (source_switched()) {
      forced_reinit_ = true;
      return false;
    }
    if (changed && !contexts_.empty()) {
      const AVRational rate = framerate_of(effective_capture_config(contexts_));
      AVRational current;
      {
        auto lg = display_wp_.lock();
        current = frame_rate_;
      }
      if (av_cmp_q(rate, current) != 0) {
        TF_LOG(info) << "Capture frame rate changing from " << av_q2d(current) << " to "
                     << av_q2d(rate) << " fps";
        forced_reinit_ = true;
        return false;
      }
    }
    cursor_ = compose_cursor(contexts_);
    return true;
  }

  bool source_switched() {
    if (guest_) {
      return guest_source_generation() != seen_generation_;
    }
    return switch_display_->peek();
  }

  bool pull(std::shared_ptr<platf::img_t>& out) {
    out.reset();
    if (!queue_->running()) {
      return false;
    }
    auto slot = image_pool_.end();
    while (true) {
      slot = std::find_if(image_pool_.begin(), image_pool_.end(),
                          [](const auto& img) { return img && img.use_count() == 1; });
      if (slot == image_pool_.end()) {
        slot = std::find(image_pool_.begin(), image_pool_.end(), nullptr);
        if (slot != image_pool_.end()) {
          *slot = display_->alloc_img();
          if (!*slot) {
            slot = image_pool_.end();
          }
        }
      }
      if (slot != image_pool_.end()) {
        break;
      }
      std::this_thread::sleep_for(1ms);
      if (!queue_->running()) {
        return false;
      }
    }
    // Most recently handed out at the front.
    image_pool_.splice(image_pool_.begin(), image_pool_, slot);
    out = image_pool_.front();
    trim_pool();
    out->frame_timestamp.reset();
    return true;
  }

  void trim_pool() {
    std::size_t allocated = 0;
    std::size_t used = 0;
    for (const auto& img : image_pool_) {
      if (img) {
        ++allocated;
        // The pool's reference, plus the one just handed out for the front image.
        used += img.use_count() > 1;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (pool_use_times_.size() <= used) {
      pool_use_times_.resize(used + 1);
    }
    pool_use_times_[used] = now;
    std::size_t target = used;
    for (std::size_t i = pool_use_times_.size(); i-- > used;) {
      if (pool_use_times_[i] && now - *pool_use_times_[i] < pool_trim_timeout) {
        target = i;
        break;
      }
    }
    if (allocated <= target) {
      return;
    }
    std::size_t excess = allocated - target;
    for (auto it = image_pool_.rbegin(); it != image_pool_.rend() && excess > 0; ++it) {
      if (*it && it->use_count() == 1) {
        it->reset();
        --excess;
      }
    }
    pool_use_times_.resize(target + 1);
  }

  bool reinit() {
    reinit_event_.raise(true);
    for (auto& img : image_pool_) {
      img.reset();
    }
    // Images still waiting in the consumers' events keep the display alive.
    while (true) {
      {
        auto lg = display_wp_.lock();
        if (display_wp_.raw.use_count() <= 1) {
          break;
        }
      }
      for (auto it = contexts_.begin(); it != contexts_.end();) {
        if (!it->images->running()) {
          it = contexts_.erase(it);
          continue;
        }
        it->images->pop(0ms);
        ++it;
      }
      std::this_thread::sleep_for(20ms);
    }

    take_queued(*queue_, contexts_);
    if (contexts_.empty()) {
      auto next = queue_->pop();
      if (!next) {
        return false;
      }
      contexts_.push_back(std::move(*next));
      take_queued(*queue_, contexts_);
    }

    const config_t config = effective_capture_config(contexts_);
    while (queue_->running()) {
      display_.reset();
      std::optional<platf::window_capture_target_t> window;
      if (guest_) {
        const auto generation = guest_source_generation();
        if (generation != seen_generation_) {
          seen_generation_ = generation;
          display_index_ = -1;
        }
        window = window_override();
        if (window) {
          display_ = platf::window_display(mem_type_, *window, config);
          fit_to_source(config, [&](const config_t& c) {
            return platf::window_display(mem_type_, *window, c);
          });
          if (display_) {
            break;
          }
          std::this_thread::sleep_for(200ms);
          continue;
        }
      }
      refresh_displays(mem_type_, display_names_, display_index_, guest_);
      if (!guest_ && switch_display_->peek()) {
        if (auto index = switch_display_->pop(0ms)) {
          display_index_ =
              std::clamp(*index, 0, std::max(0, static_cast<int>(display_names_.size()) - 1));
        }
      }
      const std::string name =
          display_index_ >= 0 && display_index_ < static_cast<int>(display_names_.size())
              ? display_names_[display_index_]
              : std::string{};
      reset_display(display_, mem_type_, name, config);
      fit_to_source(config, [&](const config_t& c) {
        std::shared_ptr<platf::display_t> made;
        reset_display(made, mem_type_, name, c);
        return made;
      });
      if (display_) {
        break;
      }
    }
    if (!display_) {
      return false;
    }
    adopt(config);
    reinit_event_.reset();
    return true;
  }

  void end() {
    queue_->stop();
    for (auto& ctx : contexts_) {
      ctx.images->stop();
    }
    // Registrations that never reached the list.
    while (auto ctx = queue_->pop(0ms)) {
      ctx->images->stop();
    }
    display_.reset();
  }

  std::shared_ptr<capture_ctx_queue_t> queue_;
  display_ref_t& display_wp_;
  AVRational& frame_rate_;
  safe::event_t<bool>& reinit_event_;
  platf::mem_type_e mem_type_;
  bool guest_;

  safe::mail_raw_t::event_t<int> switch_display_;
  std::vector<capture_ctx_t> contexts_;
  std::vector<std::string> display_names_;
  int display_index_ = -1;
  std::uint64_t seen_generation_ = 0;
  bool forced_reinit_ = false;
  // Read by the capture stream's frame handler while this thread recomposes it.
  std::atomic<bool> cursor_{true};
  std::shared_ptr<platf::display_t> display_;
  std::list<std::shared_ptr<platf::img_t>> image_pool_;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> pool_use_times_;
};

} // namespace

void captureThread(std::shared_ptr<capture_ctx_queue_t> capture_ctx_queue,
                   display_ref_t& display_wp, AVRational& frame_rate,
                   safe::event_t<bool>& reinit_event, const encoder_t& encoder, bool guest) {
  capture_thread_t thread{
      std::move(capture_ctx_queue), display_wp, frame_rate, reinit_event, encoder, guest};
  thread.run();
}

} // namespace video
