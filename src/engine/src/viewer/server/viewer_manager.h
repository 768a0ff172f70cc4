#pragma once
// The browser viewer manager, as far as the server's lifetime needs it: the lock and wake-up
// the supervision loop waits on, the viewer table, and the two threads it owns.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "viewer/server/viewer_codec_choice.h"
#include "viewer/server/viewer_record.h"
#include "viewer/server/viewer_wake.h"

namespace http_server {
class upgraded_t;
}

namespace webrtc_viewer {

class manager_t {
public:
  ~manager_t();

  // Installs the hooks into the host service, the stream and the guest registry and starts
  // the two threads; a second start while they run changes nothing.
  void start();
  // Ends the threads, removes the hooks and every guest and share-link pairing, and ends the
  // viewers still in the table.
  void stop();

  // Decides whether a browser presenting this invite token may watch. Always makes a new
  // viewer into `out`; empty means admitted and registered, else the refusal (nothing left
  // counted).
  std::optional<offer_result_t> admit(std::string_view token, std::string address,
                                      std::string_view guest_id, std::shared_ptr<viewer_t>& out);
  // Admits a viewer arriving over GET /ws and starts its WebSocket session, which first writes
  // accept_reply (the 101 answer). webtransport: the sidecar's back-connection, sent video in
  // format (0 H.264, 1 HEVC, 2 AV1). Empty means admitted: the stream has been taken over and
  // the viewer is ready. A refusal leaves the stream with the caller and nothing counted.
  std::optional<offer_result_t> accept_ws(std::string_view token, std::string address,
                                          std::string_view guest_id,
                                          std::unique_ptr<http_server::upgraded_t>& stream,
                                          std::string accept_reply, bool webtransport, int format);
  // An admitted and answered viewer is live; `kind` names the session in the log line
  // ("WebRTC", "WebSocket", "WebTransport").
  void mark_ready(const std::shared_ptr<viewer_t>& viewer, std::string_view kind);

  // Builds the viewer's peer connection from the browser's offer and answers it: 201 with
  // the answer, or a status and sentence. Blocks up to 1.5 s while ICE gathers.
  offer_result_t negotiate(const std::shared_ptr<viewer_t>& viewer, std::string_view offer);
  // The tracks of the answer, added while negotiating, on the offer's sections; false when
  // the peer connection could not make one. Audio is sent both ways only for the owner's
  // browser microphone (see viewer_mic.h).
  bool add_video_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                       const codec_choice_t& choice, std::optional<int> playout_delay_id);
  bool add_audio_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                       const codec_choice_t& choice, bool send_receive);

  // Ends viewers already taken out of the table, in list order. Call without `mutex`.
  void finish(const std::vector<std::shared_ptr<viewer_t>>& ending);

  // The supervision thread's body: cycles until a stop is requested (viewer_supervise.cpp).
  void watchdog_loop(const std::stop_token& stop);
  // What the supervision loop remembers from one cycle to the next.
  struct supervise_state_t {
    std::optional<std::chrono::steady_clock::time_point> last_reprobe;
  };
  // The wait before a cycle: until a notification of `wake` not yet taken (also one sent while
  // the last cycle ran), a stop or the deadline, whichever comes first. Call without `mutex`.
  void await_cycle(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);
  // One supervision cycle after its wait, at these readings of the two clocks. Call without
  // `mutex`.
  void run_cycle(std::chrono::steady_clock::time_point now,
                 std::chrono::system_clock::time_point wall, supervise_state_t& state);

  // The viewer's rate when its media starts; after one budget_update(viewer, now, false).
  void start_bitrate(viewer_t& viewer);
  // Reconciles the viewer with the host's upload budget; with_sample: its controller has just
  // been stepped with fresh feedback. Call without the viewer's lock.
  void budget_update(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                     bool with_sample);
  // Starts the viewer's one path probe when the budget has something to learn.
  void maybe_probe(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                   std::int64_t unix_now);
  // The body of the one path probe thread: steps from start_kbps (at least 1000) up to
  // goal_kbps on the fast channel, each ended on the reliable one and answered by the page
  // within rtt_ms + 400 ms; the verdict goes to the upload budget. Releases probe_running().
  void run_probe(const std::shared_ptr<viewer_t>& viewer,
                 const std::shared_ptr<viewer_rtc::data_channel_t>& fast,
                 const std::shared_ptr<viewer_rtc::data_channel_t>& reliable, int goal_kbps,
                 int start_kbps, int rtt_ms, std::stop_token stop);

  std::mutex mutex;
  // Notified after a change the supervision loop watches, without `mutex` held.
  wake_t wake;
  std::map<std::string, std::shared_ptr<viewer_t>> viewers; // by viewer id
  bool stopping = false;
  std::uint64_t next_seq = 0; // the last admission number handed out

private:
  std::jthread watchdog;
  std::jthread source_thread;
};

// The one manager of the process.
manager_t& manager();

// Ends every viewer (the lease ended streaming); the number ended.
std::size_t end_all_viewers();
// Marks every viewer of that invite to end in the supervision loop's next pass.
void disconnect_invite(std::string_view invite);
// The viewers in the manager's table, ready or not; what active_viewer_count() reads while
// the manager runs.
int table_count();

} // namespace webrtc_viewer
