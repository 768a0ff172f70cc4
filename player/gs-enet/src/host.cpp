#include "gs_enet/host.h"

#include <mutex>
#include <unordered_map>

#include "enet/enet.h"

namespace gs_enet::host {

namespace {

ENetPeer* peer_at(_ENetHost* host, std::size_t index) {
  return &host->peers[index];
}

// The transport's hook carries no context of its own, so hooked hosts are found by address.
std::mutex hooks_mutex;
std::unordered_map<const ENetHost*, Intercept*> hooks;

int intercept_trampoline(ENetHost* host, ENetEvent* event) {
  Intercept* hook = nullptr;
  {
    std::lock_guard lock{hooks_mutex};
    const auto it = hooks.find(host);
    if (it != hooks.end()) {
      hook = it->second;
    }
  }
  if (hook == nullptr) {
    return 0;
  }
  // The host's owner runs service, so the hook cannot be replaced while it runs.
  const auto source =
      socket::Endpoint::from(reinterpret_cast<const sockaddr*>(&host->received_address.address),
                             host->received_address.address_length);
  const int result = (*hook)({host->received_data, host->received_data_length},
                             source.value_or(socket::Endpoint{}));
  if (result == 1 && event != nullptr) {
    event->type = ENET_EVENT_TYPE_NONE;
  }
  return result;
}

ENetAddress to_enet(const socket::Endpoint& endpoint) {
  ENetAddress address{};
  enet_address_set_address(&address, reinterpret_cast<const sockaddr*>(&endpoint.address),
                           endpoint.length);
  return address;
}

} // namespace

std::uint32_t time_now() {
  static std::once_flag once;
  std::call_once(once, [] { enet_time_set(1000000); });
  return enet_time_get();
}

bool time_less(std::uint32_t a, std::uint32_t b) {
  return enet_time_less(a, b);
}

std::uint32_t time_difference(std::uint32_t a, std::uint32_t b) {
  return enet_time_difference(a, b);
}

std::unique_ptr<Host> Host::create(bool ipv6, const std::optional<socket::Endpoint>& bind,
                                   std::size_t peer_count, std::size_t channel_limit,
                                   std::uint32_t incoming_bandwidth,
                                   std::uint32_t outgoing_bandwidth) {
  (void)time_now();
  std::optional<ENetAddress> address;
  if (bind) {
    address = to_enet(*bind);
  }
  ENetHost* host =
      enet_host_create(ipv6 ? AF_INET6 : AF_INET, address ? &*address : nullptr, peer_count,
                       channel_limit, incoming_bandwidth, outgoing_bandwidth);
  if (host == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<Host>{new Host{host, ipv6}};
}

Host::~Host() {
  set_intercept({});
  enet_host_destroy(host_);
}

std::optional<std::size_t> Host::connect(const socket::Endpoint& remote, std::size_t channel_count,
                                         std::uint32_t data) {
  ENetAddress address = to_enet(remote);
  if (ipv6_ && !remote.is_v6()) {
    enet_address_make_v4mapped(&address);
  }
  ENetPeer* peer = enet_host_connect(host_, &address, channel_count, data);
  if (peer == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(peer - host_->peers);
}

int Host::service(Event* event, std::uint32_t timeout_ms) {
  (void)time_now();
  if (event == nullptr) {
    return enet_host_service(host_, nullptr, timeout_ms);
  }
  ENetEvent raw{};
  const int result = enet_host_service(host_, &raw, timeout_ms);
  *event = Event{};
  if (result <= 0 || raw.type == ENET_EVENT_TYPE_NONE) {
    return result;
  }
  event->type = static_cast<EventType>(raw.type);
  event->peer = raw.peer ? static_cast<std::size_t>(raw.peer - host_->peers) : 0;
  event->channel = raw.channel_id;
  event->data = raw.data;
  if (raw.packet != nullptr) {
    event->packet = packet::Packet::adopt(raw.packet);
  }
  return result;
}

void Host::flush() {
  (void)time_now();
  enet_host_flush(host_);
}

int Host::peer_send(std::size_t peer, std::uint8_t channel, packet::Packet& packet) {
  if (!packet || peer >= host_->peer_count) {
    return -1;
  }
  if (enet_peer_send(peer_at(host_, peer), channel, packet.ref()) != 0) {
    return -1;
  }
  // Queued: the transport holds its references and frees the packet.
  (void)packet.release();
  return 0;
}

void Host::peer_disconnect(std::size_t peer, std::uint32_t data) {
  enet_peer_disconnect(peer_at(host_, peer), data);
}

void Host::peer_disconnect_now(std::size_t peer, std::uint32_t data) {
  enet_peer_disconnect_now(peer_at(host_, peer), data);
}

void Host::peer_disconnect_later(std::size_t peer, std::uint32_t data) {
  enet_peer_disconnect_later(peer_at(host_, peer), data);
}

void Host::peer_reset(std::size_t peer) {
  enet_peer_reset(peer_at(host_, peer));
}

void Host::peer_timeout(std::size_t peer, std::uint32_t limit, std::uint32_t minimum,
                        std::uint32_t maximum) {
  enet_peer_timeout(peer_at(host_, peer), limit, minimum, maximum);
}

peer::PeerState Host::peer_state(std::size_t peer) const {
  return static_cast<peer::PeerState>(peer_at(host_, peer)->state);
}

peer::PeerStats Host::peer_stats(std::size_t peer) const {
  const ENetPeer* p = peer_at(host_, peer);
  return {p->round_trip_time, p->round_trip_time_variance, p->packet_loss};
}

peer::PeerTiming Host::peer_timing(std::size_t peer) const {
  const ENetPeer* p = peer_at(host_, peer);
  return {p->next_timeout, p->last_send_time, p->last_receive_time, p->ping_interval};
}

std::uint8_t Host::peer_incoming_session_id(std::size_t peer) const {
  return peer_at(host_, peer)->incoming_session_id;
}

std::size_t Host::peer_channel_count(std::size_t peer) const {
  return peer_at(host_, peer)->channel_count;
}

socket::Endpoint Host::peer_address(std::size_t peer) const {
  const ENetAddress& address = peer_at(host_, peer)->address;
  return socket::Endpoint::from(reinterpret_cast<const sockaddr*>(&address.address),
                                address.address_length)
      .value_or(socket::Endpoint{});
}

bool Host::peer_has_outgoing_commands(std::size_t peer) const {
  return enet_peer_has_outgoing_commands(peer_at(host_, peer)) != 0;
}

bool Host::peer_has_data_in_transit(std::size_t peer) const {
  return !enet_list_empty(&peer_at(host_, peer)->sent_reliable_commands);
}

bool Host::is_packet_sent_waiting_for_ack(std::size_t peer, packet::PacketRef packet) const {
  ENetList* sent = &peer_at(host_, peer)->sent_reliable_commands;
  for (ENetListIterator it = enet_list_begin(sent); it != enet_list_end(sent);
       it = enet_list_next(it)) {
    if (reinterpret_cast<ENetOutgoingCommand*>(it)->packet == packet) {
      return true;
    }
  }
  return false;
}

void Host::set_intercept(Intercept intercept) {
  std::lock_guard lock{hooks_mutex};
  intercept_ = std::move(intercept);
  if (intercept_) {
    hooks[host_] = &intercept_;
    host_->intercept = intercept_trampoline;
  } else {
    hooks.erase(host_);
    host_->intercept = nullptr;
  }
}

int Host::socket_fd() const {
  return host_->socket;
}

std::uint32_t Host::service_time() const {
  return host_->service_time;
}

std::size_t Host::peer_count() const {
  return host_->peer_count;
}

} // namespace gs_enet::host
