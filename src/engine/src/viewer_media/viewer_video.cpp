// The video send thread: the frames the viewer's encode fans out to it go on its video track,
// or as media messages on its WebSocket session, with the applied view and input markers told
// to the page beside them.
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/webtransport.h"
#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_view.h"
#include "input/input.h"
#include "net/webrtc_transport_media.h"
#include "viewer_encodes/webrtc_encodes_packet.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_media/viewer_media.h"
#include "viewer_media/viewer_video_pass.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

namespace {

// Tells the page which part of the picture the frames now show, once per change the capture
// made.
void report_view(viewer_t& viewer) {
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> message;
  {
    std::lock_guard lg{viewer.input.view->mutex};
    const auto& view = *viewer.input.view;
    generation = view.applied_changes;
    if (generation == viewer.media.applied_view_generation || view.source_width <= 0) {
      return;
    }
    message = guest_input::encode_view_applied(
        static_cast<std::uint32_t>(view.applied_version), view.applied.x, view.applied.y,
        view.applied.width, view.applied.height, view.source_width, view.source_height);
  }
  if (send_host_message(viewer, message)) {
    viewer.media.applied_view_generation = generation;
  }
}

// The input context appears with the media start, after this thread began; kept once found.
std::shared_ptr<input::input_t> input_of(input_part_t& input_part,
                                         std::shared_ptr<input::input_t>& taken) {
  if (!taken) {
    std::lock_guard lg{input_part.lock};
    taken = input_part.input;
  }
  return taken;
}

// The session's frames: a HEVC or AV1 key frame carries its codec string ahead of it; an H.264
// frame goes length-prefixed, a key frame after the configuration its SPS and PPS make.
void send_session_frame(viewer_t& viewer, ws_session_t& session, std::string_view payload,
                        bool idr, std::uint64_t time_us, std::optional<std::uint32_t> marker,
                        std::string& codec_text) {
  namespace wt = webrtc_transport;
  if (viewer.media.codec == codec_e::h264) {
    auto unit = wt::annexb_to_avc(payload);
    if (unit.idr && !unit.sps.empty() && !unit.pps.empty()) {
      session.send_video(
          wt::media_message(wt::message_e::video_config, time_us, true,
                            wt::video_config_payload(wt::avc_codec_string(unit.sps),
                                                     wt::avcc_description(unit.sps, unit.pps))),
          true);
    }
    const auto size = unit.data.size();
    session.send_video(
        wt::media_message(wt::message_e::video_frame, time_us, unit.idr, unit.data, marker),
        unit.idr);
    viewer.media.video_bytes.fetch_add(size);
    return;
  }
  if (idr) {
    const bool av1 = viewer.media.codec == codec_e::av1;
    const auto found = av1 ? wt::av1_codec_string(payload) : wt::hevc_codec_string(payload);
    if (found.empty()) {
      TF_LOG(warning) << "Viewer " << viewer.guest.address << ": no codec string in a "
                      << (av1 ? "AV1" : "HEVC") << " keyframe; reusing the last one";
    }
    const auto codec = webtransport::keyframe_codec(
        av1 ? webtransport::format_av1 : webtransport::format_hevc, found, codec_text);
    session.send_video(wt::media_message(wt::message_e::video_config, time_us, true,
                                         wt::video_config_payload(codec, {})),
                       true);
  }
  session.send_video(wt::media_message(wt::message_e::video_frame, time_us, idr, payload, marker),
                     idr);
  viewer.media.video_bytes.fetch_add(payload.size());
}

void send_track_frame(viewer_t& viewer, viewer_rtc::peer_connection_t& pc,
                      const video::packet_raw_t& packet, std::span<const std::uint8_t> payload,
                      std::uint64_t time_us, std::optional<std::uint32_t> marker) {
  const auto handed = std::chrono::steady_clock::now();
  try {
    if (pc.send_video(payload, time_us)) {
      viewer.media.video_bytes.fetch_add(payload.size());
    } else {
      TF_LOG(debug) << log_prefix(viewer.guest) << ": video send failed: the track took no frame";
    }
  } catch (const std::exception& e) {
    TF_LOG(debug) << log_prefix(viewer.guest) << ": video send failed: " << e.what();
  }
  const auto rtp = pc.video_rtp_timestamp(time_us);
  if (rtp) {
    if (const auto line = viewer.media.video_timing->handed(*rtp, packet, handed)) {
      TF_LOG(debug) << log_prefix(viewer.guest) << ": " << *line;
    }
  }
  // Frame tags name the track's RTP time; a session's frames carry their marker themselves.
  if (marker && rtp) {
    send_host_message(viewer, guest_input::encode_frame_tag(*rtp, *marker));
  }
}

// The viewer's transport, taken once by the thread: teardown releases the viewer's own
// references only after the thread has ended.
struct transport_t {
  std::shared_ptr<viewer_rtc::peer_connection_t> pc;
  std::shared_ptr<ws_session_t> ws;

  bool open() const {
    if (ws) {
      return ws->is_open() && !ws->is_closed();
    }
    return pc && pc->video_open();
  }
};

void send_frame(viewer_t& viewer, const transport_t& transport, video::packet_raw_t& packet,
                const std::shared_ptr<input::input_t>& input, std::string& codec_text) {
  report_view(viewer);
  // The key frame's parameter sets as the encoder corrected them; the fan-out's copies for
  // other members come rewritten already and carry no list.
  video::packet_t rewritten;
  if (packet.is_idr() && packet.rewrites && !packet.rewrites->empty()) {
    rewritten = webrtc_encodes::copy_packet(packet);
  }
  auto& source = rewritten ? *rewritten : packet;
  const std::span<const std::uint8_t> payload{source.data(), source.data_size()};

  const auto time_us = media_time_us(packet.capture_time, viewer.media.media_epoch,
                                     std::chrono::steady_clock::now());
  std::optional<std::uint32_t> marker;
  if (packet.capture_time && input) {
    marker = input::injected_seq(input, *packet.capture_time);
  }
  if (transport.ws) {
    const std::string_view bytes{reinterpret_cast<const char*>(payload.data()), payload.size()};
    try {
      send_session_frame(viewer, *transport.ws, bytes, packet.is_idr(), time_us, marker,
                         codec_text);
    } catch (const std::exception& e) {
      TF_LOG(debug) << log_prefix(viewer.guest) << ": video send failed: " << e.what();
    }
  } else if (transport.pc) {
    send_track_frame(viewer, *transport.pc, packet, payload, time_us, marker);
  }
}

} // namespace

void video_send_loop(const std::shared_ptr<viewer_t>& viewer) {
  platf::set_thread_name("webrtc::video");
  const auto packets = viewer->media.mail->queue<video::packet_t>(mail::video_packets);
  const transport_t transport{viewer->media.pc, viewer->supervision.ws};
  video_pass_t pass;
  std::shared_ptr<input::input_t> input;
  std::string codec_text; // the last codec string a session viewer got with a key frame
  while (auto packet = packets->pop()) {
    const bool paused = !share_available() || !app_gate_open().load();
    const auto verdict = pass_frame(pass, *packet, paused, transport.open());
    if (verdict.ask_keyframe) {
      viewer->media.idr_event->raise(true);
    }
    if (verdict.send) {
      send_frame(*viewer, transport, *packet, input_of(viewer->input, input), codec_text);
    }
  }
}

} // namespace webrtc_viewer
