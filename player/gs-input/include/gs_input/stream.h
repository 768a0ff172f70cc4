#pragma once
// The input stream of one connection: the player's input events turned into GameStream input
// packets and queued for the input transport's sender thread.
//
// Placeholder until the input queue and its packet builders are built: the stream takes the
// host facts and its start and stop, and accepts the connection's calls without queuing
// anything, so the connection's stages run end to end meanwhile.

#include <array>
#include <cstdint>

namespace gs_input::stream {

// Host version: major, minor, build, fourth (negative on an extended host).
using HostVersion = std::array<std::int32_t, 4>;

class InputStream {
public:
  InputStream(HostVersion version, std::uint32_t host_feature_flags)
      : version_{version}, feature_flags_{host_feature_flags} {}

  void start();
  void stop();
  bool started() const { return started_; }

  // A relative mouse move; 0 when accepted.
  int qb_send_mouse_move_event(std::int16_t dx, std::int16_t dy);

  const HostVersion& version() const { return version_; }
  std::uint32_t feature_flags() const { return feature_flags_; }

private:
  HostVersion version_;
  std::uint32_t feature_flags_;
  bool started_ = false;
};

} // namespace gs_input::stream
