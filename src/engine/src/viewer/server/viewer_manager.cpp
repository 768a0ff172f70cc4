// The manager's lifetime: the hooks it lends other subsystems, its two threads, and what its
// stop takes down with it.
#include "viewer/server/viewer_manager.h"

#include <vector>

#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "platform/common.h"
#include "rewind/service/rewind_service.h"
#include "stream/stream_control_messages.h"
#include "video/video_capture_source.h"
#include "viewer/server/viewer_player_pair.h"
#include "viewer/webrtc_viewer.h"

namespace webrtc_viewer {

namespace {

// A player paired for a guest streams while that guest is admitted and its entry in the player
// table is still that player.
bool session_player_alive(std::string_view guest_id, std::string_view uuid) {
  const std::string id{guest_id};
  {
    auto& table = player_table();
    std::lock_guard lg{table.mutex};
    const auto found = table.players.find(id);
    if (uuid.empty() || found == table.players.end() || found->second.uuid != uuid) {
      return false;
    }
  }
  const auto guest = guest_session::registry().get(id);
  return guest && guest->state == guest_session::state_e::admitted;
}

// Waits on wake until a stop is requested; the passes of the loop come with the viewers.
void idle_loop(std::mutex& mutex, std::condition_variable_any& wake, const std::stop_token& stop,
               const char* name) {
  platf::set_thread_name(name);
  std::unique_lock ul{mutex};
  while (!stop.stop_requested()) {
    wake.wait(ul, stop, [] { return false; });
  }
}

} // namespace

manager_t::~manager_t() {
  watchdog.request_stop();
  source_thread.request_stop();
}

void manager_t::start() {
  std::lock_guard lg{mutex};
  if (watchdog.joinable()) {
    return;
  }
  stopping = false;
  guest_session::registry().set_change_listener([this] { wake.notify_all(); });
  nvhttp::set_session_guard(session_player_alive);
  // Rewind records for browser viewers once their supervision installs its capture options
  // and session counter.
  // Player input counts as activity once the viewers' gates track it; until then it is ignored.
  stream::set_input_listener([](std::string_view, std::uint32_t) {});
  set_viewer_counter(&table_count);
  watchdog = std::jthread{
      [this](std::stop_token stop) { idle_loop(mutex, wake, stop, "webrtc::watchdog"); }};
  source_thread = std::jthread{
      [this](std::stop_token stop) { idle_loop(mutex, wake, stop, "webrtc::source"); }};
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
  // Guests no longer pick what capture shows.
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
