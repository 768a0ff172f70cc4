#include "live_connector.h"

#include <chrono>

namespace kestrove_player::live {

namespace {
constexpr std::chrono::seconds k_window_wait{10};
} // namespace

LiveConnector::LiveConnector(const options::Options& options, identity::Identity identity,
                             std::string server_cert_pem, std::shared_ptr<window::VideoSurface> surface,
                             std::shared_ptr<status::StatusSink> sink)
    : options_(options), identity_(std::move(identity)), server_cert_pem_(std::move(server_cert_pem)),
      surface_(std::move(surface)), sink_(std::move(sink)) {}

session::ConnectResult LiveConnector::connect(const session::StreamPrefs&, std::shared_ptr<std::atomic<bool>>,
                                              session::Sender) {
  if (!surface_->screen(k_window_wait))
    return session::ConnectFailure{"The Player window could not be created", status::stream_start_failed};
  if (!surface_->target(k_window_wait))
    return session::ConnectFailure{"The Player window has no video surface", status::stream_start_failed};
  return session::ConnectFailure{"Unable to start the stream: this Player has no live connection to "
                                 "the host yet",
                                 status::stream_start_failed};
}

void LiveConnector::idle_command(const control::Command&) {}

session::Waiting LiveConnector::waiting_lines() { return {}; }

} // namespace kestrove_player::live
