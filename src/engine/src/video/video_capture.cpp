// The per-consumer capture entry: registers the consumer with the shared capture thread of
// its source and rebuilds its encode device and session for as long as it streams, with
// window cropping, fitting, a view that follows the host pointer, touch ports and HDR state.
#include <algorithm>
#include <cmath>
#include <thread>

#include "coach/cursor_channel.h"
#include "core/globals.h"
#include "core/logging.h"
#include "platform/common.h"
#include "video/encode_device.h"
#include "video/macos/window_confinement.h"
#include "platform/view_region.h"
#include "guest/player_link.h"
#include "video/touch_port.h"
#include "video/video_capture.h"
#include "video/video_encoder.h"
#include "video/video_encoder_avcodec.h"
#include "video/video_probe.h"
#include "viewer/webrtc_viewer_share_crop.h"

namespace video {

using namespace std::chrono_literals;

namespace {

int start_async(capture_thread_async_ctx_t& ctx, bool guest) {
  if (!chosen_encoder) {
    TF_LOG(error) << "No encoder chosen, capture cannot start";
    return -1;
  }
  ctx.encoder_p = chosen_encoder;
  ctx.reinit_event.reset();
  ctx.capture_ctx_queue = std::make_shared<capture_ctx_queue_t>(30);
  ctx.capture_thread = std::jthread{[&ctx, queue = ctx.capture_ctx_queue, guest] {
    captureThread(queue, ctx.display_wp, ctx.frame_rate, ctx.reinit_event, *ctx.encoder_p, guest);
  }};
  return 0;
}

} // namespace

int start_capture_async(capture_thread_async_ctx_t& ctx) {
  return start_async(ctx, false);
}

int start_capture_guest_async(capture_thread_async_ctx_t& ctx) {
  return start_async(ctx, true);
}

void end_capture_async(capture_thread_async_ctx_t& ctx) {
  if (ctx.capture_ctx_queue) {
    ctx.capture_ctx_queue->stop();
  }
  if (ctx.capture_thread.joinable()) {
    ctx.capture_thread.join();
  }
}

safe::shared_t<capture_thread_async_ctx_t> capture_thread_async{start_capture_async,
                                                                end_capture_async};
safe::shared_t<capture_thread_async_ctx_t> capture_thread_guest_async{start_capture_guest_async,
                                                                      end_capture_async};

fitted_size_t fit_display_size(int source_width, int source_height, int box_width, int box_height) {
  auto even = [](long long value) { return static_cast<int>(std::max(2LL, value & ~1LL)); };
  if (source_width <= 0 || source_height <= 0) {
    return {even(box_width), even(box_height)};
  }
  const double scale = std::min({static_cast<double>(box_width) / source_width, 1.0,
                                 static_cast<double>(box_height) / source_height});
  return {even(static_cast<long long>(source_width * scale + 0.5)),
          even(static_cast<long long>(source_height * scale + 0.5))};
}

std::unique_ptr<platf::encode_device_t>
make_encode_device(platf::display_t& display, const encoder_t& encoder, const config_t& config) {
  const auto colorspace = colorspace_from_client_config(config, display.is_hdr());
  const auto& formats = *encoder.platform_formats;
  platf::pix_fmt_e format;
  if (config.chroma_sampling_type == 1) {
    if (!(encoder.flags & YUV444_CAPABLE)) {
      return nullptr;
    }
    format = colorspace.bit_depth == 10 ? formats.format_444_10bit : formats.format_444_8bit;
  } else {
    format = colorspace.bit_depth == 10 ? formats.format_10bit : formats.format_8bit;
  }

  TF_LOG(info) << "Creating encoder " << logging::bracket(encoder.codec_from_config(config).name);
  TF_LOG(info) << "Color coding: " << colorspace_to_string(colorspace.colorspace);
  TF_LOG(info) << "Color depth: " << colorspace.bit_depth << "-bit";
  TF_LOG(info) << "Color range: " << (colorspace.full_range ? "JPEG" : "MPEG");

  std::unique_ptr<platf::encode_device_t> device;
  if (dynamic_cast<const encoder_platform_formats_avcodec*>(&formats)) {
    device = display.make_avcodec_encode_device(format);
  }
  if (device) {
    device->colorspace = colorspace;
  }
  return device;
}

// --- Cropping and views ------------------------------------------------------------------

crop_plan_t plan_crop(const platf::norm_rect_t& view, const share_facts_t& share,
                      const platf::crop_rect_t& display_rect) {
  crop_plan_t plan;
  plan.view = view;
  platf::crop_rect_t base = display_rect;
  if (share.isolate) {
    if (!share.capturable) {
      plan.kind = crop_kind_e::hold;
      return plan;
    }
    const int x0 = std::max(share.window.x, display_rect.x);
    const int y0 = std::max(share.window.y, display_rect.y);
    const int x1 =
        std::min(share.window.x + share.window.width, display_rect.x + display_rect.width);
    const int y1 =
        std::min(share.window.y + share.window.height, display_rect.y + display_rect.height);
    if (x1 - x0 < 2 || y1 - y0 < 2) {
      plan.kind = crop_kind_e::hold;
      return plan;
    }
    base = {x0, y0, x1 - x0, y1 - y0};
  } else if (view.x < 0.0001 && view.y < 0.0001 && view.width > 0.9999 && view.height > 0.9999) {
    plan.kind = crop_kind_e::full;
    plan.source_width = display_rect.width;
    plan.source_height = display_rect.height;
    return plan;
  }
  plan.source_width = base.width;
  plan.source_height = base.height;

  auto side = [](double offset, double extent, int base_origin, int base_extent, int& out_origin,
                 int& out_extent) {
    int length = static_cast<int>(std::trunc(extent * base_extent + 0.5)) & ~1;
    length = std::clamp(length, 2, base_extent < 3 ? 2 : base_extent);
    const int start = static_cast<int>(std::trunc(offset * base_extent + 0.5));
    out_origin = base_origin + std::clamp(start, 0, std::max(0, base_extent - length));
    out_extent = length;
  };
  plan.kind = crop_kind_e::crop;
  side(view.y, view.height, base.y, base.height, plan.rect.y, plan.rect.height);
  side(view.x, view.width, base.x, base.width, plan.rect.x, plan.rect.width);
  return plan;
}

namespace {

share_facts_t read_share(const std::shared_ptr<webrtc_viewer::share_crop_t>& share) {
  share_facts_t facts;
  if (share) {
    std::lock_guard lg{share->mutex};
    facts.isolate = share->isolate;
    facts.capturable = share->capturable;
    facts.window = {share->x, share->y, share->width, share->height};
  }
  return facts;
}

bool isolation_requested(const std::shared_ptr<webrtc_viewer::share_crop_t>& share) {
  if (!share) {
    return false;
  }
  std::lock_guard lg{share->mutex};
  return share->isolate;
}

void set_shown(const std::shared_ptr<webrtc_viewer::share_crop_t>& share, bool shown) {
  if (share) {
    std::lock_guard lg{share->mutex};
    share->shown = shown;
  }
}

// What one device build of a consumer keeps between crop updates.
struct crop_state_t {
  platf::display_t* display = nullptr;
  config_t config{};
  bool can_crop = false;
  std::shared_ptr<platf::source_crop_t> source_crop;
  bool port_raised = false;
  std::optional<platf::crop_rect_t> last_port_crop;
  std::optional<std::chrono::steady_clock::time_point> fit_pending;
};

void raise_port(const input::touch_port_t& port, const capture_options_t& options,
                safe::mail_raw_t& mail) {
  if (options.cursor_link) {
    options.cursor_link->set_port(port);
  }
  mail.event<input::touch_port_t>(mail::touch_port)->raise(port);
  mail.event<input::touch_port_t>(mail::coach_view)->raise(port);
}

crop_plan_t apply_crop(crop_state_t& state, const capture_options_t& options,
                       safe::mail_raw_t& mail) {
  auto& display = *state.display;
  platf::norm_rect_t view;
  if (options.view && state.can_crop) {
    std::lock_guard lg{options.view->mutex};
    view = options.view->requested;
  }
  const auto plan = plan_crop(view, read_share(options.share_crop),
                              {display.offset_x, display.offset_y, display.width, display.height});
  {
    std::lock_guard lg{state.source_crop->mutex};
    auto& crop = *state.source_crop;
    crop.active = plan.kind != crop_kind_e::full;
    crop.visible = plan.kind != crop_kind_e::hold;
    crop.rect = plan.kind == crop_kind_e::crop ? plan.rect : platf::crop_rect_t{};
    if (plan.kind == crop_kind_e::hold && options.share_crop) {
      std::lock_guard share_lg{options.share_crop->mutex};
      crop.window_unavailable = options.share_crop->window_unavailable;
    }
  }
  set_shown(options.share_crop, plan.kind != crop_kind_e::hold);
  if (plan.kind == crop_kind_e::hold) {
    return plan;
  }

  std::optional<platf::crop_rect_t> port_crop;
  if (plan.kind == crop_kind_e::crop) {
    port_crop = platf::crop_rect_t{plan.rect.x - display.offset_x, plan.rect.y - display.offset_y,
                                   plan.rect.width, plan.rect.height};
  }
  if (!state.port_raised || port_crop != state.last_port_crop) {
    raise_port(make_port(&display, state.config, port_crop), options, mail);
    state.port_raised = true;
    state.last_port_crop = port_crop;
  }

  if (options.view) {
    std::lock_guard lg{options.view->mutex};
    auto& v = *options.view;
    if (v.applied != plan.view || v.applied_version != v.request_version ||
        v.source_width != plan.source_width || v.source_height != plan.source_height) {
      v.applied = plan.view;
      v.applied_version = v.request_version;
      v.source_width = plan.source_width;
      v.source_height = plan.source_height;
      ++v.applied_changes;
    }
  }
  return plan;
}

// Moves the consumer's requested view so that the host pointer stays inside it.
void follow_pointer(const capture_options_t& options, const platf::display_t& display) {
  if (!options.follow_cursor || !options.view || display.width <= 0 || display.height <= 0) {
    return;
  }
  const auto pointer = guest_input_policy::cursor_position();
  if (!pointer) {
    return;
  }
  const double x = static_cast<double>(pointer->x - display.offset_x) / display.width;
  const double y = static_cast<double>(pointer->y - display.offset_y) / display.height;
  std::lock_guard lg{options.view->mutex};
  auto& view = *options.view;
  if (const auto moved = player_link::follow_cursor(view.requested, x, y, 0.05)) {
    view.requested = *moved;
    // A change counter: it may wrap, it must not overflow.
    view.request_version =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(view.request_version) + 1u);
  }
}

fitted_size_t fitted_for(const crop_plan_t& plan, const platf::display_t& display,
                         const capture_options_t& options, const config_t& config) {
  const int source_width = plan.kind == crop_kind_e::crop ? plan.rect.width : display.width;
  const int source_height = plan.kind == crop_kind_e::crop ? plan.rect.height : display.height;
  int box_width = config.width;
  int box_height = config.height;
  if (options.box) {
    const std::uint32_t box = options.box->load();
    if (box != 0) {
      box_width = static_cast<int>(box >> 16);
      box_height = static_cast<int>(box & 0xFFFF);
    }
  }
  return fit_display_size(source_width, source_height, box_width, box_height);
}

void send_hdr(platf::display_t& display, const platf::encode_device_t& device,
              safe::mail_raw_t& mail) {
  auto info = std::make_unique<hdr_info_raw_t>();
  if (colorspace_is_hdr(device.colorspace)) {
    BL_HDR_METADATA metadata{};
    if (display.get_hdr_metadata(metadata)) {
      info = std::make_unique<hdr_info_raw_t>(true, metadata);
    } else {
      TF_LOG(error) << "Couldn't get display hdr metadata when colorspace selection indicates it "
                       "should have one";
    }
  }
  mail.event<std::unique_ptr<hdr_info_raw_t>>(mail::hdr)->raise(std::move(info));
}

} // namespace

void send_hdr_info(platf::display_t& display, const platf::encode_device_t& device,
                   safe::mail_raw_t& mail) {
  send_hdr(display, device, mail);
}

void capture_async_on(capture_thread_async_ctx_t* ctx,
                      const std::shared_ptr<safe::mail_raw_t>& mail,
                      const std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>>& images,
                      config_t& config, stream::session_t* session, packet_queue_t packets,
                      const capture_options_t& options) {
  auto shutdown = mail->event<bool>(mail::shutdown);
  if (!ctx->capture_ctx_queue->raise(capture_ctx_t{images, config, options.cursor_link})) {
    return;
  }
  // A recording runs below the live streams: its encoder, and the pool the encoder starts on
  // this thread, take the cores a live picture leaves.
  platf::adjust_thread_priority(config.recording ? platf::thread_priority_e::utility
                                                 : platf::thread_priority_e::responsive);
  int frame_nr = 1;

  while (!shutdown->peek() && images->running()) {
    if (ctx->reinit_event.peek()) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    std::shared_ptr<platf::display_t> display;
    AVRational frame_rate;
    {
      auto lg = ctx->display_wp.lock();
      display = ctx->display_wp.raw.lock();
      frame_rate = ctx->frame_rate;
    }
    if (!display) {
      // Not adopted yet; the image event is the only thing worth waiting on.
      images->view(5ms);
      continue;
    }

    crop_state_t state;
    state.display = display.get();
    state.config = config;
    if (options.fit) {
      const auto plan = [&] {
        platf::norm_rect_t view;
        if (options.view) {
          std::lock_guard lg{options.view->mutex};
          view = options.view->requested;
        }
        return plan_crop(view, read_share(options.share_crop),
                         {display->offset_x, display->offset_y, display->width, display->height});
      }();
      const auto fitted = fitted_for(plan, *display, options, config);
      state.config.width = fitted.width;
      state.config.height = fitted.height;
    }

    auto device = make_encode_device(*display, *ctx->encoder_p, state.config);
    if (!device) {
      return;
    }
    state.can_crop = device->can_crop();
    if (options.share_crop || options.view) {
      state.source_crop = std::make_shared<platf::source_crop_t>();
    } else {
      state.source_crop.reset();
    }
    device->source_crop = state.source_crop;
    device->crop_source = {display->offset_x, display->offset_y, display->width, display->height};

    if (options.share_crop && !state.can_crop && isolation_requested(options.share_crop)) {
      TF_LOG(warning) << "Browser viewer: this encoder cannot show a single window; holding the "
                         "stream until a display is shared";
      set_shown(options.share_crop, false);
      while (isolation_requested(options.share_crop) && !shutdown->peek() && images->running()) {
        std::this_thread::sleep_for(250ms);
      }
      continue;
    }

    if (state.source_crop) {
      apply_crop(state, options, *mail);
    } else {
      raise_port(make_port(display.get(), state.config), options, *mail);
    }

    std::function<bool()> rebuild_check;
    if (state.source_crop) {
      rebuild_check = [&state, &options, &mail, display_ptr = display.get()]() -> bool {
        if (options.share_crop && !state.can_crop && isolation_requested(options.share_crop)) {
          return true;
        }
        if (!options.fit) {
          follow_pointer(options, *display_ptr);
          apply_crop(state, options, *mail);
          return false;
        }
        const auto plan = apply_crop(state, options, *mail);
        if (plan.kind == crop_kind_e::hold) {
          state.fit_pending.reset();
          return false;
        }
        const auto fitted = fitted_for(plan, *display_ptr, options, state.config);
        if (fitted.width == state.config.width && fitted.height == state.config.height) {
          state.fit_pending.reset();
          return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!state.fit_pending) {
          state.fit_pending = now;
          return false;
        }
        // The new size must last before the encoder is rebuilt for it.
        return now - *state.fit_pending > 299'999'999ns;
      };
    }

    send_hdr(*display, *device, *mail);

    if (!encode_run(frame_nr, mail, images, state.config, display, std::move(device),
                    ctx->reinit_event, *ctx->encoder_p, session, packets, frame_rate,
                    rebuild_check, options.bitrate_request, options.controls)) {
      TF_LOG(error) << "Couldn't start a video encode session, ending the video capture";
      return;
    }
  }
}

void capture_async(std::shared_ptr<safe::mail_raw_t> mail, config_t& config,
                   stream::session_t* session, packet_queue_t packets,
                   const capture_options_t& options) {
  auto shutdown = mail->event<bool>(mail::shutdown);
  auto images = std::make_shared<safe::event_t<std::shared_ptr<platf::img_t>>>();
  // A consumer whose capture ends is shut down.
  auto guard = util::fail_guard([&] {
    images->stop();
    shutdown->raise(true);
  });

  auto ref = options.guest ? capture_thread_guest_async.ref() : capture_thread_async.ref();
  if (!ref) {
    return;
  }
  capture_async_on(ref.get(), mail, images, config, session, packets, options);
}

void capture(std::shared_ptr<safe::mail_raw_t> mail, config_t config, stream::session_t* session) {
  capture(mail, config, session, mail::man->queue<packet_t>(mail::video_packets), {});
}

void capture(std::shared_ptr<safe::mail_raw_t> mail, config_t config, stream::session_t* session,
             packet_queue_t packets, capture_options_t options) {
  const encoder_t* encoder = chosen_encoder;
  if (!encoder) {
    // Nothing could encode this consumer's video: end it rather than wait forever.
    TF_LOG(error) << "No working encoder, ending the video capture";
    mail->event<bool>(mail::shutdown)->raise(true);
    return;
  }
  config = resolve_dynamic_range(*encoder, config);
  mail->event<bool>(mail::idr)->raise(true);
  if (encoder->flags & CAPTURE_ON_OWN_THREAD) {
    capture_async(std::move(mail), config, session, std::move(packets), options);
  } else {
    capture_sync(std::move(mail), config, session, std::move(packets));
  }
}

} // namespace video
