#pragma once
// The connector of a stream run. The live connection to the host is not part of this Player
// yet: an attempt waits for the window as the live one does and then fails as a stream that
// could not be started.

#include <memory>
#include <string>

#include "kp_app/identity.h"
#include "kp_app/session.h"
#include "kp_window/video_surface.h"

namespace kestrove_player::live {

class LiveConnector final : public session::Connector {
public:
  LiveConnector(const options::Options& options, identity::Identity identity, std::string server_cert_pem,
                std::shared_ptr<window::VideoSurface> surface, std::shared_ptr<status::StatusSink> sink);

  session::ConnectResult connect(const session::StreamPrefs& prefs, std::shared_ptr<std::atomic<bool>> stop,
                                 session::Sender sender) override;
  void idle_command(const control::Command& command) override;
  session::Waiting waiting_lines() override;

private:
  const options::Options& options_;
  identity::Identity identity_;
  std::string server_cert_pem_;
  std::shared_ptr<window::VideoSurface> surface_;
  std::shared_ptr<status::StatusSink> sink_;
};

} // namespace kestrove_player::live
