#pragma once
// The pings that keep the host's media senders pointed at this client: every 500 ms to the
// host's port, "PING" or the negotiated 16-byte payload followed by a big-endian counter.

#include <cstdint>

#include "platform.h"
#include "platform_sockets.h"

struct media_ping_t {
  PLT_THREAD thread;
  SOCKET socket;
  uint16_t port;
  uint8_t payload[16];
  bool started;
};

// The datagram of ping number `sequence` (from 1); its length.
int buildMediaPing(const uint8_t payload[16], uint32_t sequence, uint8_t out[20]);
// Starts the thread named `name`; 0 or the thread error.
int startMediaPing(media_ping_t* ping, const char* name);
void stopMediaPing(media_ping_t* ping);
