// The video send thread: the frames the viewer's encode fans out to it go on its video track,
// with the applied view and input markers told to the page beside them.
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/logging.h"
#include "core/thread_name.h"
#include "input/guest_input/guest_input_control.h"
#include "input/guest_input/guest_input_view.h"
#include "input/input.h"
#include "viewer/encodes/webrtc_encodes_packet.h"
#include "viewer/server/viewer_guest_helpers.h"
#include "viewer/server/viewer_host_messages.h"
#include "viewer/server/viewer_media.h"
#include "viewer/server/viewer_video_pass.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

namespace {

// Tells the page which part of the picture the frames now show, once per change the capture
// made.
void report_view(viewer_t& viewer) {
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> message;
  {
    std::lock_guard lg{viewer.view->mutex};
    const auto& view = *viewer.view;
    generation = view.applied_changes;
    if (generation == viewer.applied_view_generation || view.source_width <= 0) {
      return;
    }
    message = guest_input::encode_view_applied(
        static_cast<std::uint32_t>(view.applied_version), view.applied.x, view.applied.y,
        view.applied.width, view.applied.height, view.source_width, view.source_height);
  }
  if (send_host_message(viewer, message)) {
    viewer.applied_view_generation = generation;
  }
}

// The input context appears with the media start, after this thread began; kept once found.
std::shared_ptr<input::input_t> input_of(viewer_t& viewer, std::shared_ptr<input::input_t>& taken) {
  if (!taken) {
    std::lock_guard lg{viewer.lock};
    taken = viewer.input;
  }
  return taken;
}

void send_frame(viewer_t& viewer, viewer_rtc::peer_connection_t& pc, video::packet_raw_t& packet,
                const std::shared_ptr<input::input_t>& input) {
  report_view(viewer);
  // The key frame's parameter sets as the encoder corrected them; the fan-out's copies for
  // other members come rewritten already and carry no list.
  video::packet_t rewritten;
  if (packet.is_idr() && packet.rewrites && !packet.rewrites->empty()) {
    rewritten = webrtc_encodes::copy_packet(packet);
  }
  auto& source = rewritten ? *rewritten : packet;
  const std::span<const std::uint8_t> payload{source.data(), source.data_size()};

  const auto time_us =
      media_time_us(packet.capture_time, viewer.media_epoch, std::chrono::steady_clock::now());
  std::optional<std::uint32_t> marker;
  if (packet.capture_time && input) {
    marker = input::injected_seq(input, *packet.capture_time);
  }
  // The session transport's branch (framed media messages) goes here once viewers have one.
  try {
    if (pc.send_video(payload, time_us)) {
      viewer.video_bytes.fetch_add(payload.size());
    } else {
      TF_LOG(debug) << log_prefix(viewer) << ": video send failed: the track took no frame";
    }
  } catch (const std::exception& e) {
    TF_LOG(debug) << log_prefix(viewer) << ": video send failed: " << e.what();
  }
  if (marker) {
    if (const auto rtp = pc.video_rtp_timestamp(time_us)) {
      send_host_message(viewer, guest_input::encode_frame_tag(*rtp, *marker));
    }
  }
}

} // namespace

void video_send_loop(const std::shared_ptr<viewer_t>& viewer) {
  platf::set_thread_name("webrtc::video");
  const auto packets = viewer->mail->queue<video::packet_t>(mail::video_packets);
  const auto pc = viewer->pc;
  video_pass_t pass;
  std::shared_ptr<input::input_t> input;
  while (auto packet = packets->pop()) {
    const bool paused = !share_available() || !app_gate_open().load();
    const bool open = pc && pc->video_open();
    const auto verdict = pass_frame(pass, *packet, paused, open);
    if (verdict.ask_keyframe) {
      viewer->idr_event->raise(true);
    }
    if (verdict.send) {
      send_frame(*viewer, *pc, *packet, input_of(*viewer, input));
    }
  }
}

} // namespace webrtc_viewer
