// Received datagrams of the reliable-UDP transport, against a host with one connected peer.
// Input: a mode byte, then datagrams as [u16 little-endian length][bytes]. Mode bit 0 sends
// every other datagram from another port, bit 1 from another address, bit 2 drains events and
// flushes the host between datagrams.

#include <cstring>
#include <netinet/in.h>

#include "enet/enet.h"
#include "internal.h"

namespace {

ENetAddress loopback(uint32_t ip, uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(ip);
  v4.sin_port = htons(port);
  ENetAddress address{};
  enet_address_set_address(&address, reinterpret_cast<sockaddr*>(&v4), sizeof(v4));
  return address;
}

void feed(ENetHost* host, const ENetAddress& from, const uint8_t* data, size_t length) {
  if (length > sizeof(host->packet_data[0])) {
    length = sizeof(host->packet_data[0]);
  }
  std::memcpy(host->packet_data[0], data, length);
  host->received_data = host->packet_data[0];
  host->received_data_length = length;
  host->received_address = from;
  host->received_local_address = loopback(0x7F000001, 0);
  host->service_time = enet_time_get();
  ENetEvent event{};
  enet_detail::handle_datagram(host, &event);
  if (event.packet != nullptr) {
    enet_packet_destroy(event.packet);
  }
}

void drain(ENetHost* host) {
  ENetEvent event{};
  while (enet_host_check_events(host, &event) > 0) {
    if (event.packet != nullptr) {
      enet_packet_destroy(event.packet);
    }
  }
}

// A client at 127.0.0.1:9 (discard) connects and acknowledges the verify.
ENetPeer* connect_peer(ENetHost* host, const ENetAddress& from) {
  uint8_t connect[52] = {0x8F, 0xFF, 0x00, 0x01, 0x82, 0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF};
  auto put32 = [&](size_t at, uint32_t value) {
    uint32_t big = htonl(value);
    std::memcpy(connect + at, &big, 4);
  };
  put32(12, 900);
  put32(16, 65536);
  put32(20, 4);
  put32(32, 5000);
  put32(36, 2);
  put32(40, 2);
  put32(44, 0x01020304);
  feed(host, from, connect, sizeof(connect));
  ENetPeer* peer = &host->peers[0];
  if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
    return nullptr;
  }
  uint16_t now = static_cast<uint16_t>(enet_time_get());
  uint16_t field = static_cast<uint16_t>(0x8000 | peer->incoming_session_id << 12);
  uint8_t ack[12] = {static_cast<uint8_t>(field >> 8),
                     static_cast<uint8_t>(field),
                     static_cast<uint8_t>(now >> 8),
                     static_cast<uint8_t>(now),
                     0x01,
                     0xFF,
                     0x00,
                     0x01,
                     0x00,
                     0x01,
                     static_cast<uint8_t>(now >> 8),
                     static_cast<uint8_t>(now)};
  // Flush first so the verify counts as sent and can be acknowledged.
  enet_host_flush(host);
  feed(host, from, ack, sizeof(ack));
  drain(host);
  return peer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t mode = data[0];
  ++data;
  --size;

  ENetHost* host = enet_host_create(AF_INET, nullptr, 2, 0, 0, 0);
  if (host == nullptr) {
    return 0;
  }
  const ENetAddress peer_address = loopback(0x7F000001, 9);
  connect_peer(host, peer_address);

  int index = 0;
  while (size >= 2) {
    size_t length = static_cast<size_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    if (length > size) {
      length = size;
    }
    ENetAddress from = peer_address;
    if ((mode & 1) && (index & 1)) {
      from = loopback(0x7F000001, 10);
    }
    if ((mode & 2) && (index & 1)) {
      from = loopback(0x7F000002, 9);
    }
    feed(host, from, data, length);
    if (mode & 4) {
      drain(host);
      enet_host_flush(host);
    }
    data += length;
    size -= length;
    ++index;
  }
  drain(host);
  enet_host_destroy(host);
  return 0;
}
