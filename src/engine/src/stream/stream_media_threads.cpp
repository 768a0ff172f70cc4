// Each session's two media threads: wait for the player's first ping, then run the source
// until it ends.

#include "audio/audio.h"
#include "core/globals.h"
#include "core/logging.h"
#include "stream/stream_session.h"
#include "viewer/webrtc_viewer_share.h"

namespace stream {

namespace {

using namespace std::literals;

void wait_out_starting(session_t* session) {
  while (session->state.load(std::memory_order_acquire) == session_state_e::starting) {
    std::this_thread::sleep_for(1ms);
  }
}

// Whichever media thread ends first moves a running session to stopping.
auto exit_guard(session_t* session) {
  return util::fail_guard([session] { stop_session(*session); });
}

template <class Source>
void media_thread(session_t* session, socket_e type, const char* name, Source&& run_source) {
  platf::set_thread_name(name);
  auto guard = exit_guard(session);
  wait_out_starting(session);

  auto ref = broadcast_ref();
  if (!ref) {
    return;
  }
  auto& medium_peer = type == socket_e::video ? session->video.peer : session->audio.peer;
  const auto& payload =
      type == socket_e::video ? session->video.ping_payload : session->audio.ping_payload;
  if (recv_ping(session, ref, type, payload, medium_peer) != 0) {
    return;
  }

  auto& sock = type == socket_e::video ? ref->video_socket : ref->audio_socket;
  const int qos_type =
      type == socket_e::video ? session->config.video_qos_type : session->config.audio_qos_type;
  auto qos = platf::enable_socket_qos(
      sock.native_handle(), medium_peer.address(), medium_peer.port(),
      type == socket_e::video ? platf::qos_data_type_e::video : platf::qos_data_type_e::audio,
      qos_type != 0);
  (type == socket_e::video ? session->video.qos : session->audio.qos) = std::move(qos);
  TF_LOG(debug) << (type == socket_e::video ? "Start capturing Video" : "Start capturing Audio");

  run_source();
}

} // namespace

void videoThread(session_t* session) {
  media_thread(session, socket_e::video, "session::video", [session] {
    std::uint32_t permissions;
    {
      std::lock_guard lg{session->state_mutex};
      permissions = session->permissions;
    }
    video::capture_options_t options;
    options.guest = !(permissions & 0x1);
    // Guests see what the owner shares with browser guests; the owner sees the own desktop.
    if (options.guest) {
      options.share_crop = webrtc_viewer::share_crop_handle();
    }
    options.view = session->view_region;
    options.follow_cursor = static_cast<bool>(session->view_region);
    options.controls = session->stream_controls;
    options.cursor_link = session->cursor_link;
    video::capture(session->mail, session->config.video, session,
                   mail::man->queue<video::packet_t>(mail::video_packets), options);
  });
}

void audioThread(session_t* session) {
  media_thread(session, socket_e::audio, "session::audio",
               [session] { audio::capture(session->mail, session->config.audio, session); });
}

} // namespace stream
