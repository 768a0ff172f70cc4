#pragma once
// The connector of a stream run: checks the host over HTTPS, plans and launches the stream,
// starts the connection and its media pipeline, and hands the running stream to the session.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kp_app/identity.h"
#include "kp_app/session.h"
#include "kp_cursor/client.h"
#include "kp_mic/control.h"
#include "kp_stats/latency.h"
#include "kp_tools/session_tools.h"
#include "kp_window/video_surface.h"
#include "live_budget.h"
#include "live_media.h"

namespace kestrove_player::live {

class LiveConnector final : public session::Connector {
public:
  LiveConnector(const options::Options& options, identity::Identity identity, std::string server_cert_pem,
                std::shared_ptr<window::VideoSurface> surface, std::shared_ptr<status::StatusSink> sink);
  ~LiveConnector() override;
  LiveConnector(const LiveConnector&) = delete;
  LiveConnector& operator=(const LiveConnector&) = delete;

  session::ConnectResult connect(const session::StreamPrefs& prefs, std::shared_ptr<std::atomic<bool>> cancel,
                                 session::Sender sender) override;
  void idle_command(const control::Command& command) override;
  session::Waiting waiting_lines() override;

private:
  const options::Options& options_;
  identity::Identity identity_;
  std::string server_cert_pem_;
  std::shared_ptr<window::VideoSurface> surface_;
  std::shared_ptr<status::StatusSink> sink_;
  std::shared_ptr<latency::LatencyTracker> latency_ = std::make_shared<latency::LatencyTracker>();
  bool latency_log_opened_ = false;
  std::shared_ptr<RunBudget> budget_;
  std::optional<session_tools::EditorLink> editor_;
  std::shared_ptr<std::atomic<std::uint8_t>> volume_ = std::make_shared<std::atomic<std::uint8_t>>(100);
  std::shared_ptr<std::atomic<std::uint64_t>> shown_host_us_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Shared by every stream of the run; the microphone only with --mic.
  std::shared_ptr<cursor::Client> cursor_ = std::make_shared<cursor::Client>();
  std::shared_ptr<mic::MicControl> mic_;
};

} // namespace kestrove_player::live
