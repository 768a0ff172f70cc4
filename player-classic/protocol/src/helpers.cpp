// The host-version parser, the growing buffer, the transport waits and small accessors.

#include "helpers.h"

#include <cerrno>
#include <cstdlib>

#include "connection_state.h"
#include "log.h"
#include "platform.h"

namespace {

constexpr uint32_t service_slice_ms = 100;

} // namespace

extern "C" {

int extractVersionQuadFromString(const char* string, int* quad) {
  const char* next = string;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    long value = std::strtol(next, &end, 10);
    quad[i] = static_cast<int>(value);
    next = end;
    if (*next != '\0') {
      ++next;
    }
  }
  return 0;
}

void* extendBuffer(void* ptr, size_t newSize) {
  void* grown = std::realloc(ptr, newSize);
  if (grown == nullptr) {
    std::free(ptr);
  }
  return grown;
}

int serviceEnetHost(ENetHost* client, ENetEvent* event, uint32_t timeoutMs) {
  errno = 0;
  int ret;
  do {
    if (ConnectionInterrupted) {
      QbLog("ENet wait interrupted\n");
      errno = EINTR;
      return -1;
    }
    uint32_t slice = timeoutMs > service_slice_ms ? service_slice_ms : timeoutMs;
    ret = enet_host_service(client, event, slice);
    timeoutMs -= slice;
  } while (ret == 0 && timeoutMs > 0);
  return ret;
}

int gracefullyDisconnectEnetPeer(ENetHost* host, ENetPeer* peer, uint32_t lingerTimeoutMs) {
  if (peer->state != ENET_PEER_STATE_CONNECTED) {
    QbLog("ENet peer is already disconnected\n");
    enet_peer_disconnect_now(peer, 0);
    return 0;
  }
  enet_peer_disconnect_later(peer, 0);

  // The stop path runs with the connection marked interrupted, so this wait services the host
  // directly rather than through serviceEnetHost.
  uint32_t waited = 0;
  ENetEvent event;
  while (waited < lingerTimeoutMs) {
    int rc = enet_host_service(host, &event, service_slice_ms);
    if (rc < 0) {
      QbLog("Failed to receive ENet peer disconnection acknowledgement: %d\n", errno);
      return -1;
    }
    if (rc == 0) {
      waited += service_slice_ms;
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_packet_destroy(event.packet);
      waited = 0;
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      QbLog("ENet peer acknowledged disconnection\n");
      return 0;
    }
  }
  QbLog("Timed out waiting for ENet peer to acknowledge disconnection\n");
  return -1;
}

uint64_t QbGetMillis(void) {
  return PltGetMillis();
}

uint64_t QbGetMicroseconds(void) {
  return PltGetMicroseconds();
}

uint32_t QbGetHostFeatureFlags(void) {
  return HostFeatureFlags;
}

} // extern "C"
