#pragma once
// The control stream of one connection: the GameStream control channel over the reliable-UDP
// transport (or TCP for the oldest hosts), its threads, and the record they share with the
// video receiver and the input transport.
//
// Placeholder until the control stream is built: `initialize` keeps the settings in the shared
// record, `start` opens no channel and succeeds, and `stop` has nothing to undo, so the
// connection's stages run their order and their unwinding meanwhile.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "gs_session/config.h"
#include "gs_session/listener.h"
#include "gs_session/platform.h"
#include "gs_session/tallowfen.h"

namespace gs_session::control {

struct ControlSettings {
  config::VersionQuad version;
  platform::SocketAddr remote;
  std::optional<platform::SocketAddr> local; // the reliable-UDP host binds to it
  std::uint16_t control_port = 0;
  std::uint32_t connect_data = 0;
  std::array<std::uint8_t, 16> key{}; // the launch's remote input key
  std::uint32_t encryption_features = 0;
  bool reference_frame_invalidation = false;
};

// What the control stream's threads, the video receiver and the input transport share.
struct Shared {
  ControlSettings settings;
  std::shared_ptr<listener::Callbacks> callbacks;
  std::shared_ptr<tallowfen::TallowfenSession> session;
};

class ControlStream {
public:
  // Cannot fail.
  static ControlStream initialize(const ControlSettings& settings,
                                  std::shared_ptr<listener::Callbacks> callbacks,
                                  std::shared_ptr<tallowfen::TallowfenSession> session);

  // 0 once the channel runs, else an error number; nothing is left running on failure.
  std::int32_t start();
  // Stops the threads and the transport; safe after a failed start.
  void stop();
  void abort_start();

  const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
  explicit ControlStream(std::shared_ptr<Shared> shared) : shared_{std::move(shared)} {}
  std::shared_ptr<Shared> shared_;
};

} // namespace gs_session::control
