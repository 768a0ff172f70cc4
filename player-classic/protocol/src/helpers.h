#pragma once
// Small shared pieces: the host-version parser, a growing buffer, and the two waits on the
// reliable-UDP transport that every user of it goes through.

#include <cstddef>
#include <cstdint>

#include "enet/enet.h"

extern "C" {

// Four decimal integers, one separator character skipped after each; missing parts read 0.
int extractVersionQuadFromString(const char* string, int* quad);
// realloc that frees the old buffer when it fails.
void* extendBuffer(void* ptr, size_t newSize);

// Services the host in slices of at most 100 ms until an event, an error or the time-out; -1
// with errno EINTR once the connection is interrupted.
int serviceEnetHost(ENetHost* client, ENetEvent* event, uint32_t timeoutMs);
// Disconnects after the queued data is sent and waits up to lingerTimeoutMs for the peer's
// acknowledgement (each received packet restarts the wait).
int gracefullyDisconnectEnetPeer(ENetHost* host, ENetPeer* peer, uint32_t lingerTimeoutMs);

} // extern "C"
