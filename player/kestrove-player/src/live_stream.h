#pragma once
// One running stream as the session loop drives it: its "connected" fields, the preferences
// and commands it takes while it runs, and the stop that releases what the connector started,
// in an order that sends nothing to the session or the host once the stream has begun to end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "gs_http/client.h"
#include "gs_session/connection.h"
#include "gs_video/depacketizer.h"
#include "kp_app/session.h"
#include "kp_cursor/client.h"
#include "kp_mic/control.h"
#include "kp_render/present.h"
#include "kp_stats/latency.h"
#include "kp_stats/stats.h"
#include "kp_tools/coach_stream.h"
#include "kp_tools/session_tools.h"
#include "kp_window/activity.h"
#include "kp_window/video_surface.h"
#include "live_budget.h"
#include "live_listener.h"
#include "view_pan.h"

namespace kestrove_player::live {

// The run's microphone with this stream's way to the host; `started` hands them over.
struct MicHandOver {
  std::shared_ptr<mic::MicControl> control;
  std::shared_ptr<mic::MicTransport> transport;
  bool host_has_mic = false;
};

struct StreamParts {
  std::shared_ptr<gs_http::HttpClient> http;
  std::unique_ptr<gs_session::connection::Connection> connection;
  nlohmann::json connected;
  std::optional<media::mac::Activity> activity;
  std::shared_ptr<gs_video::depacketizer::FrameQueue> frames;
  std::shared_ptr<window::VideoSurface> surface;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<latency::LatencyTracker> latency;
  std::shared_ptr<RunBudget> budget;
  std::shared_ptr<Sends> sends;
  std::shared_ptr<std::atomic<bool>> stopping;
  std::shared_ptr<session_tools::StreamTools> tools;
  std::shared_ptr<coach::CoachStream> coach;
  std::shared_ptr<coach::CoachStats> coach_stats; // printed at the stop under KESTROVE_PLAYER_DEBUG
  std::thread decoder;
  std::shared_ptr<kp_render::present::Presenter> presenter;
  std::shared_ptr<stats::StatsThread> stats;
  bool fill = false;
  std::shared_ptr<cursor::Client> cursor;
  std::optional<MicHandOver> mic;
  std::shared_ptr<input::PointerShare> pointer;
  view::Panner panner;
};

// The coach counters of a stream, as its stop prints them for debugging.
std::string coach_counters_line(const coach::CoachStats& counters);

class Stream final : public session::LiveStream {
public:
  explicit Stream(StreamParts parts) : p_(std::move(parts)) {}
  ~Stream() override;

  nlohmann::json connected_fields() override { return p_.connected; }
  options::View view() override { return p_.fill ? options::View::fill : options::View::fit; }
  session::Applied apply_prefs(const session::StreamPrefs& prefs) override;
  void command(const control::Command& command) override;
  void started() override;
  void stop(bool quit_app) override;

private:
  StreamParts p_;
};

} // namespace kestrove_player::live
