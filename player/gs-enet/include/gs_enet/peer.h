#pragma once
// What the owner of a host reads of its peers.

#include <cstdint>

namespace gs_enet::peer {

enum class PeerState : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  AcknowledgingConnect = 2,
  ConnectionPending = 3,
  ConnectionSucceeded = 4,
  Connected = 5,
  DisconnectLater = 6,
  Disconnecting = 7,
  AcknowledgingDisconnect = 8,
  Zombie = 9,
};

struct PeerStats {
  std::uint32_t round_trip_time = 0;          // milliseconds
  std::uint32_t round_trip_time_variance = 0; // milliseconds
  std::uint32_t packet_loss = 0;              // of 65536
};

// The peer's clock readings, on the transport clock, for a caller that waits for the next
// thing the peer must do: 0 means never.
struct PeerTiming {
  std::uint32_t next_timeout = 0;
  std::uint32_t last_send_time = 0;
  std::uint32_t last_receive_time = 0;
  std::uint32_t ping_interval = 0; // milliseconds
};

} // namespace gs_enet::peer
