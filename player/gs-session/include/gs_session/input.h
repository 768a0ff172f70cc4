#pragma once
// The input-stream transport of one connection: the sender thread that carries the input
// stream's packets to the host over the control stream (or its own TCP connection for the
// oldest hosts).
//
// Placeholder until the transport is built: the stream is made and started, no sender runs,
// and the runner's stop stops the stream.

#include <array>
#include <cstdint>
#include <memory>

#include "gs_input/stream.h"
#include "gs_session/code_result.h"
#include "gs_session/config.h"
#include "gs_session/control.h"
#include "gs_session/listener.h"
#include "gs_session/platform.h"

namespace gs_session::input {

struct InputSettings {
  platform::IpAddr remote;
  config::VersionQuad version;
  std::uint32_t host_feature_flags = 0;
  std::array<std::uint8_t, 16> key{}; // secrets of the session: never logged
  std::array<std::uint8_t, 16> iv{};
};

class InputStreamRunner {
public:
  explicit InputStreamRunner(std::shared_ptr<gs_input::stream::InputStream> stream)
      : stream_{std::move(stream)} {}
  // Stops the stream and the sender.
  void stop();

private:
  std::shared_ptr<gs_input::stream::InputStream> stream_;
};

// The input stream for the host's version and features; cannot fail.
std::shared_ptr<gs_input::stream::InputStream>
initialize_input_stream(const InputSettings& settings);

// The runner, or an error number.
CodeResult<InputStreamRunner> start_input_stream(
    const InputSettings& settings, std::shared_ptr<gs_input::stream::InputStream> stream,
    std::shared_ptr<control::Shared> control, std::shared_ptr<listener::Callbacks> callbacks);

} // namespace gs_session::input
