// A viewer's end, in the order its parts reach into each other.
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

void stop_and_join(std::jthread& thread) {
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

} // namespace

viewer_t::~viewer_t() {
  input.cursor_subscription.reset();
  stop_and_join(input.feedback_thread);
  stop_and_join(media.audio_thread);
  stop_and_join(media.video_thread);
  stop_and_join(media.audio_capture_thread);
  guest.coach_member.end();
  stop_and_join(media.probe_thread);
}

} // namespace webrtc_viewer
