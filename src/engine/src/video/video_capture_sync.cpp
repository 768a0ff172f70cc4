// The synchronous mode: for encoder families that cannot capture on a thread of their own,
// one thread captures and encodes every session in the same capture callback.
#include <algorithm>
#include <thread>

#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "display/display_device.h"
#include "platform/common.h"
#include "video/encode_device.h"
#include "video/encode_session.h"
#include "video/touch_port.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"

namespace video {

using namespace std::chrono_literals;

int start_capture_sync(capture_thread_sync_ctx_t&) {
  std::thread{captureThreadSync}.detach();
  return 0;
}

void end_capture_sync(capture_thread_sync_ctx_t&) {
  // The thread ends by itself once its sessions are gone.
}

safe::shared_t<capture_thread_sync_ctx_t> capture_thread_sync{start_capture_sync, end_capture_sync};

std::optional<sync_session_t> make_synced_session(platf::display_t* display,
                                                  const encoder_t& encoder, platf::img_t& image,
                                                  sync_session_ctx_t& ctx) {
  auto device = make_encode_device(*display, encoder, ctx.config);
  if (!device) {
    return std::nullopt;
  }
  const auto port = make_port(display, ctx.config);
  ctx.mail->event<input::touch_port_t>(mail::touch_port)->raise(port);
  ctx.mail->event<input::touch_port_t>(mail::coach_view)->raise(port);
  send_hdr_info(*display, *device, *ctx.mail);

  auto session = make_encode_session(display, encoder, ctx.config, image.width, image.height,
                                     std::move(device));
  if (!session) {
    return std::nullopt;
  }
  if (session->convert(image) != 0) {
    TF_LOG(error) << "Could not convert initial image";
    return std::nullopt;
  }
  return sync_session_t{&ctx, std::move(session)};
}

platf::capture_e encode_run_sync(std::vector<std::unique_ptr<sync_session_ctx_t>>& contexts,
                                 sync_session_queue_t& queue,
                                 std::vector<std::string>& display_names, int& display_index) {
  auto switch_display = mail::man->event<int>(mail::switch_display);
  const encoder_t* encoder = chosen_encoder;
  if (!encoder) {
    return platf::capture_e::error;
  }
  const auto mem_type = encoder->platform_formats->mem_type;

  if (contexts.empty()) {
    auto ctx = queue.pop();
    if (!ctx) {
      return platf::capture_e::ok;
    }
    contexts.push_back(std::move(ctx));
  }

  std::shared_ptr<platf::display_t> display;
  while (queue.running()) {
    refresh_displays(mem_type, display_names, display_index, false);
    if (switch_display->peek()) {
      if (auto index = switch_display->pop(0ms)) {
        display_index =
            std::clamp(*index, 0, std::max(0, static_cast<int>(display_names.size()) - 1));
      }
    }
    const std::string name =
        display_index >= 0 && display_index < static_cast<int>(display_names.size())
            ? display_names[display_index]
            : std::string{};
    reset_display(display, mem_type, name, contexts.front()->config);
    if (display) {
      break;
    }
    if (display_names.empty()) {
      break;
    }
  }
  if (!display) {
    return platf::capture_e::error;
  }

  auto image = display->alloc_img();
  if (!image || display->dummy_img(image.get()) != 0) {
    return platf::capture_e::error;
  }

  std::vector<sync_session_t> sessions;
  for (auto& ctx : contexts) {
    auto session = make_synced_session(display.get(), *encoder, *image, *ctx);
    if (!session) {
      return platf::capture_e::error;
    }
    sessions.push_back(std::move(*session));
  }

  std::optional<platf::capture_e> recorded;
  auto push = [&](std::shared_ptr<platf::img_t>&& img, bool frame_captured) -> bool {
    while (queue.peek()) {
      auto ctx = queue.pop(0ms);
      if (!ctx) {
        break;
      }
      contexts.push_back(std::move(ctx));
      auto session = make_synced_session(display.get(), *encoder, *image, *contexts.back());
      if (!session) {
        recorded = platf::capture_e::error;
        return false;
      }
      sessions.push_back(std::move(*session));
    }

    platf::img_t& frame = img ? *img : *image;
    for (auto it = sessions.begin(); it != sessions.end();) {
      auto& ctx = *it->ctx;
      if (ctx.shutdown_event->peek()) {
        ctx.join_event->raise(true);
        auto owned = std::find_if(contexts.begin(), contexts.end(),
                                  [&](const auto& c) { return c.get() == &ctx; });
        it = sessions.erase(it);
        if (owned != contexts.end()) {
          contexts.erase(owned);
        }
        if (sessions.empty()) {
          return false;
        }
        continue;
      }
      if (ctx.idr_event->peek()) {
        it->session->request_idr_frame();
        ctx.idr_event->pop(0ms);
      }
      if (frame_captured && it->session->convert(frame) != 0) {
        TF_LOG(error) << "Could not convert image";
        ctx.shutdown_event->raise(true);
        ++it;
        continue;
      }
      if (it->session->encode(ctx.frame_nr, ctx.packets, ctx.session, frame.frame_timestamp) != 0) {
        TF_LOG(error) << "Could not encode video packet";
        ctx.shutdown_event->raise(true);
      } else {
        it->session->request_normal_frame();
      }
      ++ctx.frame_nr;
      ++it;
    }

    if (switch_display->peek()) {
      recorded = platf::capture_e::reinit;
      return false;
    }
    return true;
  };
  auto pull = [&](std::shared_ptr<platf::img_t>& out) -> bool {
    out = image;
    out->frame_timestamp.reset();
    return true;
  };

  while (queue.running()) {
    const auto status = display->capture(push, pull, &display_cursor);
    if (static_cast<int>(status) > 4) {
      continue;
    }
    return recorded.value_or(status);
  }
  return platf::capture_e::ok;
}

void captureThreadSync() {
  auto ref = capture_thread_sync.ref();
  if (!ref) {
    return;
  }
  auto queue = ref->sync_session_queue;
  std::vector<std::unique_ptr<sync_session_ctx_t>> contexts;
  auto end_guard = util::fail_guard([&] {
    queue->stop();
    for (auto& ctx : contexts) {
      ctx->shutdown_event->raise(true);
      ctx->join_event->raise(true);
    }
    while (auto ctx = queue->pop(0ms)) {
      ctx->shutdown_event->raise(true);
      ctx->join_event->raise(true);
    }
  });

  platf::set_thread_name("video::capture_sync");
  platf::adjust_thread_priority(platf::thread_priority_e::responsive);

  std::vector<std::string> display_names;
  int display_index = -1;
  while (encode_run_sync(contexts, *queue, display_names, display_index) ==
         platf::capture_e::reinit) {
  }
}

void capture_sync(std::shared_ptr<safe::mail_raw_t> mail, const config_t& config,
                  stream::session_t* session, packet_queue_t packets) {
  auto ref = capture_thread_sync.ref();
  if (!ref) {
    return;
  }
  safe::event_t<bool> join_event;
  auto ctx = std::make_unique<sync_session_ctx_t>();
  ctx->join_event = &join_event;
  ctx->shutdown_event = mail->event<bool>(mail::shutdown);
  ctx->packets = std::move(packets);
  ctx->idr_event = mail->event<bool>(mail::idr);
  ctx->mail = mail;
  ctx->config = config;
  ctx->frame_nr = 1;
  ctx->session = session;
  if (ref->sync_session_queue->raise(std::move(ctx))) {
    join_event.view();
  } else {
    mail->event<bool>(mail::shutdown)->raise(true);
  }
}

} // namespace video
