#pragma once
// The status sink of a stream run: standard output first, then the parsed line to the window.

#include <memory>

#include "kp_app/status.h"
#include "kp_window/video_surface.h"

namespace kestrove_player {

class WindowStatus final : public status::StatusSink {
public:
  explicit WindowStatus(macsim::shell::Proxy proxy) : proxy_(std::move(proxy)) {}
  void line(std::string_view bytes) override;

private:
  macsim::shell::Proxy proxy_;
};

} // namespace kestrove_player
