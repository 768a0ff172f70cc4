// The answer's two tracks on the viewer's peer connection: the send-only video with its resend
// budget, reports and keyframe requests, and Opus audio that carries the owner's browser
// microphone back when it is accepted.
#include <memory>

#include "config/config.h"
#include "core/logging.h"
#include "guest/guest_session.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_media/viewer_mic.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

bool add_video_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                     const codec_choice_t& choice, std::optional<int> playout_delay_id) {
  const auto pc = viewer->media.pc;
  if (!pc || choice.kind == codec_av1) {
    return false; // the stack here packetises H.264 and HEVC only
  }
  viewer_rtc::video_plan_t plan;
  plan.mid = mid;
  plan.payload_type = choice.payload_type;
  plan.hevc = choice.kind == codec_hevc;
  plan.fmtp = choice.fmtp;
  plan.playout_delay_id = playout_delay_id;
  plan.bitrate_kbps = viewer->media.controller.current();
  plan.stats = viewer->media.rtcp;
  // The track's reports outlive no viewer: a request after the end finds nothing to raise.
  plan.on_keyframe_request = [weak = std::weak_ptr<viewer_t>{viewer}] {
    if (const auto held = weak.lock()) {
      held->media.idr_event->raise(true);
    }
  };
  if (!pc->add_video(plan)) {
    TF_LOG(warning) << log_prefix(viewer->guest) << ": the video track could not be made";
    return false;
  }
  return true;
}

bool add_audio_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                     const codec_choice_t& choice, bool send_receive) {
  const auto pc = viewer->media.pc;
  if (!pc) {
    return false;
  }
  std::optional<guest_session::guest_t> guest;
  if (!viewer->guest.guest_id.empty()) {
    guest = guest_session::registry().get(viewer->guest.guest_id);
  }
  const bool mic = browser_mic_accepted(send_receive, viewer->guest.guest_id,
                                        config::owner_mic_enabled(), guest);
  viewer_rtc::audio_plan_t plan;
  plan.mid = mid;
  plan.payload_type = choice.payload_type;
  plan.send_receive = mic;
  if (!pc->add_audio(plan)) {
    TF_LOG(warning) << log_prefix(viewer->guest) << ": the audio track could not be made";
    return false;
  }
  if (mic) {
    std::lock_guard lg{viewer->media.mic->mutex};
    viewer->media.mic->label = browser_mic_label(guest->name);
    viewer->media.mic->payload_type = choice.payload_type;
    viewer->media.mic->accepted = true;
  }
  return true;
}

} // namespace webrtc_viewer
