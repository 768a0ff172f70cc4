// The media ping threads.

#include "media_ping.h"

#include <cstring>

#include "connection_state.h"

namespace {

constexpr int ping_interval_ms = 500;

void ping_thread(void* context) {
  auto* ping = static_cast<media_ping_t*>(context);
  sockaddr_storage target;
  std::memcpy(&target, &RemoteAddr, sizeof(target));
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(ping->port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(ping->port);
  }
  uint32_t sequence = 0;
  while (!PltIsThreadInterrupted(&ping->thread)) {
    uint8_t datagram[20];
    int length = buildMediaPing(ping->payload, ++sequence, datagram);
    // A lost ping is made up by the next one.
    sendto(ping->socket, datagram, static_cast<size_t>(length), MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&target), AddrLen);
    PltSleepMsInterruptible(&ping->thread, ping_interval_ms);
  }
}

} // namespace

int buildMediaPing(const uint8_t payload[16], uint32_t sequence, uint8_t out[20]) {
  static const uint8_t zeros[16] = {};
  if (std::memcmp(payload, zeros, sizeof(zeros)) == 0) {
    std::memcpy(out, "PING", 4);
    return 4;
  }
  std::memcpy(out, payload, 16);
  out[16] = static_cast<uint8_t>(sequence >> 24);
  out[17] = static_cast<uint8_t>(sequence >> 16);
  out[18] = static_cast<uint8_t>(sequence >> 8);
  out[19] = static_cast<uint8_t>(sequence);
  return 20;
}

int startMediaPing(media_ping_t* ping, const char* name) {
  int err = PltCreateThread(name, ping_thread, ping, &ping->thread);
  ping->started = err == 0;
  return err;
}

void stopMediaPing(media_ping_t* ping) {
  if (ping->started) {
    PltInterruptThread(&ping->thread);
    PltJoinThread(&ping->thread);
    ping->started = false;
  }
}
