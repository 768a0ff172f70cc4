// A viewer's sound: its own capture of the host's audio into Opus packets, and the thread that
// stamps and sends them while the viewer may hear them.
#include <chrono>
#include <exception>
#include <span>
#include <string_view>

#include "audio/audio.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "core/thread_safe.h"
#include "net/webrtc_transport_media.h"
#include "viewer_media/viewer_audio_clock.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

namespace {

// Stereo 10 ms packets of the host's sound, the host still hearing it, through an audio
// control of the viewer's own so that it neither takes nor moves the players' shared sink.
audio::config_t viewer_audio_config() {
  audio::config_t config;
  config.packet_duration = 10;
  config.channels = 2;
  config.channel_mask = 0x3; // front left, front right
  config.flags[audio::config_t::HOST_AUDIO] = true;
  config.flags[audio::config_t::OWN_AUDIO_CONTROL] = true;
  return config;
}

bool audio_transport_open(const viewer_t& viewer) {
  if (viewer.supervision.ws) {
    return viewer.supervision.ws->is_open() && !viewer.supervision.ws->is_closed();
  }
  return viewer.media.pc && viewer.media.pc->state() == viewer_rtc::state_e::connected;
}

bool audio_may_flow(const viewer_t& viewer) {
  // A held picture (the shared window closed or minimised) is silent too, as the video is.
  return app_gate_open().load() && share_available() && !viewer.input.rewinding.load() &&
         audio_transport_open(viewer);
}

double audio_media_seconds(const media_part_t& media) {
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - media.media_epoch;
  return elapsed.count();
}

} // namespace

void audio_capture_loop(const std::shared_ptr<viewer_t>& viewer) {
  platf::set_thread_name("webrtc::audio_capture");
  static_assert(audio::config_t::HOST_AUDIO == 1 && audio::config_t::OWN_AUDIO_CONTROL == 4);
  // Returns once the viewer's shutdown event is raised.
  audio::capture(viewer->media.mail, viewer_audio_config(), nullptr,
                 viewer->media.mail->queue<audio::packet_t>(mail::audio_packets));
}

void audio_send_loop(const std::shared_ptr<viewer_t>& viewer) {
  platf::set_thread_name("webrtc::audio");
  auto packets = viewer->media.mail->queue<audio::packet_t>(mail::audio_packets);
  audio_clock_t clock;
  bool refusing = false; // said once per run of refused packets, not every 10 ms
  while (auto packet = packets->pop()) {
    if (!audio_may_flow(*viewer)) {
      continue;
    }
    const auto at = to_micros(clock.next(audio_media_seconds(viewer->media)));
    if (viewer->supervision.ws) {
      const auto& opus = packet->second;
      viewer->supervision.ws->send_audio(webrtc_transport::media_message(
          webrtc_transport::message_e::audio, at, false,
          std::string_view{reinterpret_cast<const char*>(opus.data()), opus.size()}));
      continue;
    }
    try {
      const auto& opus = packet->second;
      const bool sent = viewer->media.pc->send_audio(std::span{opus.data(), opus.size()}, at);
      if (!sent && !refusing) {
        TF_LOG(debug) << log_prefix(viewer->guest)
                      << ": audio send failed: the audio track took no packet";
      }
      refusing = !sent;
    } catch (const std::exception& error) {
      TF_LOG(debug) << log_prefix(viewer->guest) << ": audio send failed: " << error.what();
    }
  }
}

} // namespace webrtc_viewer
