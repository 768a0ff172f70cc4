// The manager's lifetime: the hooks it lends other subsystems, its two threads, and what its
// stop takes down with it.
#include "viewer_supervision/viewer_manager.h"

#include <vector>

#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "platform/common.h"
#include "rewind_service/rewind_service.h"
#include "stream/stream_control_messages.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_supervision/viewer_player_sync.h"
#include "viewer_media/viewer_share.h"
#include "viewer/webrtc_viewer.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;

// The share source follows its window's state; the gates follow the foreground.
void source_loop(const std::stop_token& stop) {
  platf::set_thread_name("webrtc::source");
  std::mutex mutex;
  std::condition_variable_any pause;
  std::unique_lock ul{mutex};
  while (!stop.stop_requested()) {
    apply_share_source();
    update_app_gate();
    update_rewind_gate();
    pause.wait_for(ul, stop, 250ms, [] { return false; });
  }
}

} // namespace

manager_t::~manager_t() {
  watchdog.request_stop();
  source_thread.request_stop();
}

void manager_t::start() {
  // What capture shows and the gates stand before the first viewer can come, not only after
  // the source thread's first pass; none of the three takes the manager's mutex.
  apply_share_source();
  update_app_gate();
  update_rewind_gate();
  std::lock_guard lg{mutex};
  if (watchdog.joinable()) {
    return;
  }
  stopping = false;
  guest_session::registry().set_change_listener([this] { wake.notify_all(); });
  nvhttp::set_session_guard(session_player_alive);
  stream::set_input_listener(player_input);
  rewind_track::set_session_counter(encodes_in_use);
  // Renditions record what the viewers are shown: the shared source's crop.
  rewind_track::set_capture_options(
      [](video::capture_options_t& options) { options.share_crop = share_crop_handle(); });
  set_viewer_counter(&table_count);
  set_share_status_reader(&current_share_status);
  watchdog = std::jthread{[this](std::stop_token stop) { watchdog_loop(stop); }};
  source_thread = std::jthread{[this](std::stop_token stop) { source_loop(stop); }};
}

void manager_t::stop() {
  {
    std::lock_guard lg{mutex};
    stopping = true;
  }
  if (watchdog.joinable()) {
    watchdog.request_stop();
    wake.notify_all();
    watchdog.join();
    if (source_thread.joinable()) {
      source_thread.request_stop();
      source_thread.join();
    }
  }
  // The recording ends with the server that fed it; its cloud listener comes with cloud clips.
  rewind_track::shutdown();
  // Guests no longer pick what capture shows; the chosen source stays for the next start, and
  // until then nothing applies it again.
  set_share_status_reader(nullptr);
  {
    const auto handle = share_crop_handle();
    std::lock_guard crop_lg{handle->mutex};
    handle->isolate = false;
    handle->capturable = true;
    handle->window_unavailable = false;
    handle->x = handle->y = handle->width = handle->height = 0;
    handle->lost = false;
  }
  video::set_window_override(std::nullopt);
  video::set_display_override("");
  guest_session::registry().set_change_listener({});
  guest_session::registry().clear(guest_session::end_reason_e::ended);
  take_session_players();
  nvhttp::unpair_session_clients();
  std::vector<std::shared_ptr<viewer_t>> ending;
  {
    std::lock_guard lg{mutex};
    for (auto& [id, viewer] : viewers) {
      ending.push_back(std::move(viewer));
    }
    viewers.clear();
  }
  finish(ending);
  set_viewer_counter(nullptr);
}

manager_t& manager() {
  static manager_t instance;
  return instance;
}

} // namespace webrtc_viewer
