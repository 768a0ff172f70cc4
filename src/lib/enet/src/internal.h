#pragma once
// Internals shared by the transport's source files; not part of its public surface.

#include <arpa/inet.h>
#include <cstdint>

#include "enet/enet.h"

namespace enet_detail {

inline uint16_t host_to_net_16(uint16_t value) {
  return htons(value);
}
inline uint32_t host_to_net_32(uint32_t value) {
  return htonl(value);
}
inline uint16_t net_to_host_16(uint16_t value) {
  return ntohs(value);
}
inline uint32_t net_to_host_32(uint32_t value) {
  return ntohl(value);
}

inline uint32_t min_u32(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}
inline uint32_t max_u32(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}
inline uint32_t clamp_u32(uint32_t value, uint32_t low, uint32_t high) {
  return value < low ? low : (value > high ? high : value);
}

// A peer in these states counts toward the host's connected peers and may exchange data.
inline bool counts_as_connected(const ENetPeer* peer) {
  return peer->state == ENET_PEER_STATE_CONNECTED ||
         peer->state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// Window size offered for a bandwidth in bytes per second (0 = unlimited), within the
// protocol's limits.
inline uint32_t window_for_bandwidth(uint32_t bandwidth) {
  if (bandwidth == 0) {
    return ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
  }
  return clamp_u32((bandwidth / ENET_PEER_WINDOW_SIZE_SCALE) * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE,
                   ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}

// Window size toward a peer from our outgoing and its incoming bandwidth.
inline uint32_t peer_window_size(uint32_t host_outgoing, uint32_t peer_incoming) {
  uint32_t window;
  if (host_outgoing == 0 && peer_incoming == 0) {
    window = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
  } else if (host_outgoing == 0 || peer_incoming == 0) {
    window = (max_u32(host_outgoing, peer_incoming) / ENET_PEER_WINDOW_SIZE_SCALE) *
             ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
  } else {
    window = (min_u32(host_outgoing, peer_incoming) / ENET_PEER_WINDOW_SIZE_SCALE) *
             ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
  }
  return clamp_u32(window, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}

// Reliable window of a sequence number relative to a channel's incoming reliable sequence:
// sequence numbers below it have wrapped and count 16 windows further.
inline uint16_t relative_window(uint16_t sequence, uint16_t incoming) {
  uint16_t window = sequence / ENET_PEER_RELIABLE_WINDOW_SIZE;
  if (sequence < incoming) {
    window += ENET_PEER_RELIABLE_WINDOWS;
  }
  return window;
}

// True when a sequence number lies in the windows a receiver accepts: its current window and
// the six after it.
inline bool within_free_windows(uint16_t sequence, uint16_t incoming) {
  uint16_t window = relative_window(sequence, incoming);
  uint16_t current = incoming / ENET_PEER_RELIABLE_WINDOW_SIZE;
  return window >= current && window < current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1;
}

void release_packet_reference(ENetPacket* packet, bool sent);

// Walks a channel's incoming queue back from its end to where a command with these sequence
// numbers belongs: the reliable queue by reliable sequence number, or the unreliable queue by
// both. Returns the queued command that already has them, or null; *position (when given) is
// where the walk stopped, the command a new one goes after.
ENetIncomingCommand* find_incoming(ENetChannel* channel, bool unreliable,
                                   uint16_t reliable_sequence_number,
                                   uint16_t unreliable_sequence_number, ENetListIterator* position);

// A zero-filled block from the allocator hooks (freed with enet_free). With the default hooks
// this is calloc, which leaves fresh pages untouched, so a large buffer costs memory only as
// it is written.
void* zeroed_malloc(size_t size);
void reset_channels(ENetChannel* channels, size_t channel_count);

// Processes the datagram in host->received_data (sender in host->received_address), as the
// service loop does for every datagram it reads: 1 when it produced an event, else 0.
int handle_datagram(ENetHost* host, ENetEvent* event);

} // namespace enet_detail

extern "C" {
int enet_protocol_dispatch_incoming_commands(ENetHost* host, ENetEvent* event);
int enet_protocol_send_outgoing_commands(ENetHost* host, ENetEvent* event, int check_for_timeouts);
}
