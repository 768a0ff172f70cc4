#pragma once
// Test helpers for the transport: hosts on loopback, a raw UDP endpoint that speaks bytes, a
// builder and a decoder of wire datagrams written independently of the library, and a relay
// that drops datagrams by a seeded pattern.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enet/enet.h"

namespace enet_test {

using bytes_t = std::vector<uint8_t>;

struct host_deleter_t {
  void operator()(ENetHost* host) const { enet_host_destroy(host); }
};
using host_ptr = std::unique_ptr<ENetHost, host_deleter_t>;

// An address for a numeric IP text and port.
ENetAddress make_address(const char* ip, uint16_t port);
uint16_t port_of(const ENetAddress& address);

// A host bound to ip:0 (a free port), with the given family.
host_ptr make_server(const char* ip = "127.0.0.1", int family = AF_INET, size_t peers = 8,
                     size_t channel_limit = 0);
host_ptr make_client(int family = AF_INET, size_t peers = 1);

// An event of our host with its packet copied out (and destroyed).
struct event_t {
  ENetEventType type = ENET_EVENT_TYPE_NONE;
  ENetPeer* peer = nullptr;
  uint8_t channel = 0;
  uint32_t data = 0;
  uint32_t packet_flags = 0;
  bytes_t payload;
};
// Services once with the timeout; returns the event (type none when nothing happened).
event_t service(ENetHost* host, uint32_t timeout_ms);

// Sends a copy of the bytes; returns enet_peer_send's result.
int send_bytes(ENetPeer* peer, uint8_t channel, const bytes_t& payload, uint32_t flags);

// Deterministic payload of a given size, distinct per seed.
bytes_t pattern(size_t size, uint32_t seed);

// A plain UDP socket on loopback for hand-made datagrams.
class raw_socket_t {
public:
  explicit raw_socket_t(const char* ip = "127.0.0.1");
  ~raw_socket_t();
  raw_socket_t(const raw_socket_t&) = delete;
  raw_socket_t& operator=(const raw_socket_t&) = delete;
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void send_to(uint16_t port, const bytes_t& datagram, const char* ip = "127.0.0.1");
  // Next datagram within the timeout, with the sender's port.
  std::optional<bytes_t> receive(int timeout_ms, uint16_t* from_port = nullptr);

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Big-endian byte builder for hand-made datagrams.
struct wire_t {
  bytes_t bytes;
  wire_t& u8(uint8_t value);
  wire_t& u16(uint16_t value);
  wire_t& u32(uint32_t value);
  wire_t& raw(const bytes_t& data);
};

// One decoded command of a datagram.
struct wire_command_t {
  uint8_t command = 0; // the whole command byte
  uint8_t channel = 0;
  uint16_t sequence = 0;
  bytes_t fixed;   // the command's bytes after its 4-byte header
  bytes_t payload; // data after a send command
  uint8_t number() const { return command & 0x0F; }
  uint16_t field16(size_t offset) const; // offset from the start of the command
  uint32_t field32(size_t offset) const;
};

struct wire_datagram_t {
  uint16_t peer_id = 0;
  uint8_t session = 0;
  bool has_sent_time = false;
  uint16_t sent_time = 0;
  std::vector<wire_command_t> commands;
};

// Decodes a datagram without a checksum; empty when it is malformed.
std::optional<wire_datagram_t> decode(const bytes_t& datagram);

// Forwards datagrams between one client and a server port, dropping some by a seeded pattern.
class loss_relay_t {
public:
  loss_relay_t(uint16_t server_port, uint32_t seed, unsigned drop_percent);
  uint16_t port() const { return socket_.port(); }
  // Moves every waiting datagram; returns how many were handled.
  int pump();
  unsigned dropped() const { return dropped_; }
  unsigned forwarded() const { return forwarded_; }

private:
  bool drop_next();
  raw_socket_t socket_;
  uint16_t server_port_;
  uint16_t client_port_ = 0;
  uint32_t state_;
  unsigned drop_percent_;
  unsigned dropped_ = 0;
  unsigned forwarded_ = 0;
};

} // namespace enet_test
