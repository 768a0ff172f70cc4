#pragma once
// The player's reliable-UDP host: one owner, a few peers (the control stream and the RTSP
// exchange each use one), driven by `service`. It owns the transport's host and closes its
// socket when dropped. Hosts are used by one thread at a time; the owner serialises them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "gs_enet/packet.h"
#include "gs_enet/peer.h"
#include "gs_enet/socket.h"

struct _ENetHost;

namespace gs_enet::host {

// The transport clock: 32-bit milliseconds of the monotonic clock, 1,000,000 at its first
// reading in the process, so that no time ever reads as the unset value 0.
std::uint32_t time_now();
// Wrap-around rules of the transport clock: a is before b; the absolute difference.
bool time_less(std::uint32_t a, std::uint32_t b);
std::uint32_t time_difference(std::uint32_t a, std::uint32_t b);

enum class EventType : int { None = 0, Connect = 1, Disconnect = 2, Receive = 3 };

struct Event {
  EventType type = EventType::None;
  std::size_t peer = 0;     // connect, disconnect and receive
  std::uint8_t channel = 0; // receive
  std::uint32_t data = 0;   // the remote's connect or disconnect data; 0 after a time-out
  packet::Packet packet;    // receive: the data, released with the event
};

// Sees every received datagram before the protocol does. 1: consumed (no event, nothing
// acknowledged); -1: `service` fails; anything else: processed normally.
using Intercept =
    std::function<int(std::span<const std::uint8_t> datagram, const socket::Endpoint& source)>;

class Host {
public:
  // ipv6: a dual-stack IPv6 socket, else IPv4. bind: the local address, or none for an
  // unbound socket. Fails (nothing) above 4095 peers or when the socket cannot be opened or
  // bound. A channel limit of 0 or above 255 is 255.
  static std::unique_ptr<Host> create(bool ipv6, const std::optional<socket::Endpoint>& bind,
                                      std::size_t peer_count, std::size_t channel_limit,
                                      std::uint32_t incoming_bandwidth,
                                      std::uint32_t outgoing_bandwidth);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Starts connecting the first disconnected peer; its index, or none when every peer is in
  // use. An IPv4 remote of an IPv6 host is reached as its mapped address. Nothing is sent
  // before the next service or flush.
  std::optional<std::size_t> connect(const socket::Endpoint& remote, std::size_t channel_count,
                                     std::uint32_t data);
  // 1 an event was written (when a slot was given), 0 the time-out passed, -1 socket error.
  int service(Event* event, std::uint32_t timeout_ms);
  // Sends what is queued now, without time-out checks.
  void flush();

  // 0: queued, and the packet belongs to the transport (the Packet is emptied); -1: refused
  // (peer not connected, channel out of range, packet too large), the packet unchanged.
  int peer_send(std::size_t peer, std::uint8_t channel, packet::Packet& packet);
  void peer_disconnect(std::size_t peer, std::uint32_t data);
  void peer_disconnect_now(std::size_t peer, std::uint32_t data = 0);
  void peer_disconnect_later(std::size_t peer, std::uint32_t data);
  void peer_reset(std::size_t peer);
  void peer_timeout(std::size_t peer, std::uint32_t limit, std::uint32_t minimum,
                    std::uint32_t maximum);

  peer::PeerState peer_state(std::size_t peer) const;
  peer::PeerStats peer_stats(std::size_t peer) const;
  peer::PeerTiming peer_timing(std::size_t peer) const;
  std::size_t peer_channel_count(std::size_t peer) const;
  // The session number the remote puts in the datagrams it addresses to this peer.
  std::uint8_t peer_incoming_session_id(std::size_t peer) const;
  socket::Endpoint peer_address(std::size_t peer) const;
  // Queued commands of any kind, or reliable ones sent and not yet acknowledged.
  bool peer_has_outgoing_commands(std::size_t peer) const;
  // Reliable data sent and not yet acknowledged.
  bool peer_has_data_in_transit(std::size_t peer) const;
  // The packet has been transmitted and its acknowledgement is awaited.
  bool is_packet_sent_waiting_for_ack(std::size_t peer, packet::PacketRef packet) const;

  // Replaces the hook; an empty one removes it. Not while the hook itself runs.
  void set_intercept(Intercept intercept);
  // The socket, for waiting outside the owner's lock and for socket options.
  int socket_fd() const;
  // The transport clock as the host last read it (service, flush).
  std::uint32_t service_time() const;
  std::size_t peer_count() const;

private:
  Host(_ENetHost* host, bool ipv6) : host_{host}, ipv6_{ipv6} {}

  _ENetHost* host_;
  bool ipv6_;
  Intercept intercept_;
};

} // namespace gs_enet::host
