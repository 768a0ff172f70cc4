// The one end of every browser viewer, and the entry points that let other subsystems end,
// mark or count the viewers.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/mic_hub.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "core/logging.h"
#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "input/input.h"
#include "platform/input_interface.h"
#include "rewind/rewind_track.h"
#include "video/video.h"
#include "viewer_media/viewer_cursor.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_supervision/viewer_player_sync.h"
#include "viewer_media/viewer_probe.h"
#include "viewer_record/viewer_record.h"
#include "viewer_record/viewer_ws_session.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;

// Long enough for a reloading page to find its guest's controllers again.
constexpr auto gamepad_grace = 30000ms;

void join_if_running(std::jthread& thread) {
  if (thread.joinable()) {
    thread.join();
  }
}

// Wakes every media thread of the viewer: the audio capture on its shutdown event, the others
// on their stopped queues.
void stop_media(viewer_t& viewer) {
  viewer.media.shutdown_event->raise(true);
  viewer.media.mail->queue<video::packet_t>(mail::video_packets)->stop();
  viewer.media.mail->queue<audio::packet_t>(mail::audio_packets)->stop();
  viewer.media.mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback)->stop();
  join_if_running(viewer.media.audio_capture_thread);
  join_if_running(viewer.media.video_thread);
  join_if_running(viewer.media.audio_thread);
  join_if_running(viewer.input.feedback_thread);
}

// A guest still admitted keeps its gamepads a while, so that its next viewer finds them.
void end_input(viewer_t& viewer) {
  std::lock_guard lg{viewer.input.lock};
  if (viewer.input.input) {
    input::reset(viewer.input.input);
    viewer.input.input.reset();
    const auto key = "guest:" + viewer.guest.guest_id;
    const auto guest = guest_session::registry().get(viewer.guest.guest_id);
    if (guest && guest->state == guest_session::state_e::admitted) {
      input::terminate_gamepads_after(key, gamepad_grace);
    } else {
      input::terminate_gamepads(key);
    }
  }
  viewer.input.channels.clear();
}

void close_mic(mic_state_t& mic) {
  std::lock_guard lg{mic.mutex};
  mic.closed = true;
  if (mic.opened) {
    mic_input::hub().close(mic.source);
    mic.opened = false;
  }
}

void close_peer(viewer_t& viewer) {
  if (!viewer.media.pc) {
    return;
  }
  try {
    viewer.media.pc->close();
  } catch (const std::exception& e) {
    TF_LOG(debug) << log_prefix(viewer.guest) << ": close failed: " << e.what();
  }
  viewer.media.pc.reset();
}

void finish_one(viewer_t& viewer) {
  stop_probe(viewer.media);
  if (!viewer.media.budget_key.empty()) {
    stream_budget::host().remove(viewer.media.budget_key, stream_budget::unix_now());
  }
  viewer.guest.coach_member.end();
  rewind_track::detach_viewer(viewer.guest.id);
  viewer.input.rewinding.store(false);
  end_cursor(viewer.input);
  // The last member's encode goes here, outside the registry's lock: that joins its threads.
  detach(viewer).reset();
  stop_media(viewer);
  end_input(viewer);
  if (viewer.media.mic) {
    close_mic(*viewer.media.mic);
  }
  if (viewer.supervision.ws) {
    viewer.supervision.ws->close();
  }
  close_peer(viewer);
  if (!viewer.guest.invite.empty()) {
    webrtc_invites::store().release(viewer.guest.invite);
  }
  if (!viewer.guest.guest_id.empty()) {
    guest_session::registry().media_ended(viewer.guest.guest_id, guest_now());
  }
  TF_LOG(info) << log_prefix(viewer.guest) << ": disconnected";
}

} // namespace

void manager_t::finish(const std::vector<std::shared_ptr<viewer_t>>& ending) {
  for (const auto& viewer : ending) {
    if (viewer) {
      finish_one(*viewer);
    }
  }
}

std::size_t end_all_viewers() {
  take_session_players();
  nvhttp::unpair_session_clients();
  auto& manager = webrtc_viewer::manager();
  std::vector<std::shared_ptr<viewer_t>> ending;
  {
    std::lock_guard lg{manager.mutex};
    for (auto& [id, viewer] : manager.viewers) {
      ending.push_back(std::move(viewer));
    }
    manager.viewers.clear();
  }
  manager.finish(ending);
  manager.wake.notify_all();
  return ending.size();
}

void disconnect_invite(std::string_view invite) {
  auto& manager = webrtc_viewer::manager();
  {
    std::lock_guard lg{manager.mutex};
    for (const auto& [id, viewer] : manager.viewers) {
      if (viewer->guest.invite == invite) {
        viewer->supervision.closing.store(true);
      }
    }
  }
  manager.wake.notify_all();
}

int table_count() {
  auto& manager = webrtc_viewer::manager();
  std::lock_guard lg{manager.mutex};
  return static_cast<int>(manager.viewers.size());
}

} // namespace webrtc_viewer
