// Hosts: creation, connecting, limits and the host-wide bandwidth throttle.

#include <cstring>

#include "internal.h"

using namespace enet_detail;

namespace {

void reset_channel(ENetChannel* channel) {
  channel->outgoing_reliable_sequence_number = 0;
  channel->outgoing_unreliable_sequence_number = 0;
  channel->incoming_reliable_sequence_number = 0;
  channel->incoming_unreliable_sequence_number = 0;
  enet_list_clear(&channel->incoming_reliable_commands);
  enet_list_clear(&channel->incoming_unreliable_commands);
  channel->used_reliable_windows = 0;
  std::memset(channel->reliable_windows, 0, sizeof(channel->reliable_windows));
}

} // namespace

namespace enet_detail {
void reset_channels(ENetChannel* channels, size_t channel_count) {
  for (size_t i = 0; i < channel_count; ++i) {
    reset_channel(&channels[i]);
  }
}
} // namespace enet_detail

extern "C" {

ENetHost* enet_host_create(int family, const ENetAddress* address, size_t peer_count,
                           size_t channel_limit, uint32_t incoming_bandwidth,
                           uint32_t outgoing_bandwidth) {
  if (peer_count > ENET_PROTOCOL_MAXIMUM_PEER_ID) {
    return nullptr;
  }

  auto* host = static_cast<ENetHost*>(enet_malloc(sizeof(ENetHost)));
  if (host == nullptr) {
    return nullptr;
  }
  std::memset(host, 0, sizeof(ENetHost));

  host->peers = static_cast<ENetPeer*>(enet_malloc(peer_count * sizeof(ENetPeer)));
  if (host->peers == nullptr) {
    enet_free(host);
    return nullptr;
  }
  std::memset(host->peers, 0, peer_count * sizeof(ENetPeer));

  host->socket = enet_socket_create(family, ENET_SOCKET_TYPE_DATAGRAM);
  if (host->socket >= 0 && address != nullptr) {
    if (enet_socket_bind(host->socket, address) < 0) {
      enet_socket_destroy(host->socket);
      host->socket = ENET_SOCKET_NULL;
    } else {
      host->bound_to_wildcard = enet_address_wildcard(address);
    }
  }
  if (host->socket < 0) {
    enet_free(host->peers);
    enet_free(host);
    return nullptr;
  }

  enet_socket_set_option(host->socket, ENET_SOCKOPT_NONBLOCK, 1);
  enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, ENET_HOST_RECEIVE_BUFFER_SIZE);
  enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, ENET_HOST_SEND_BUFFER_SIZE);

  if (address != nullptr && enet_socket_get_address(host->socket, &host->address) < 0) {
    host->address = *address;
  }

  if (!channel_limit || channel_limit > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) {
    channel_limit = ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT;
  }

  uint32_t seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host));
  seed += enet_host_random_seed();
  host->random_seed = (seed << 16) | (seed >> 16);
  host->channel_limit = channel_limit;
  host->incoming_bandwidth = incoming_bandwidth;
  host->outgoing_bandwidth = outgoing_bandwidth;
  host->bandwidth_throttle_epoch = 0;
  host->recalculate_bandwidth_limits = 0;
  host->mtu = ENET_HOST_DEFAULT_MTU;
  host->peer_count = peer_count;
  host->command_count = 0;
  host->buffer_count = 0;
  host->checksum = nullptr;
  host->received_address = ENetAddress{};
  host->received_data = nullptr;
  host->received_data_length = 0;
  host->total_sent_data = 0;
  host->total_sent_packets = 0;
  host->total_received_data = 0;
  host->total_received_packets = 0;
  host->total_queued = 0;
  host->connected_peers = 0;
  host->bandwidth_limited_peers = 0;
  host->duplicate_peers = ENET_PROTOCOL_MAXIMUM_PEER_ID;
  host->maximum_packet_size = ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE;
  host->maximum_waiting_data = ENET_HOST_DEFAULT_MAXIMUM_WAITING_DATA;
  host->compressor.context = nullptr;
  host->compressor.compress = nullptr;
  host->compressor.decompress = nullptr;
  host->compressor.destroy = nullptr;
  host->intercept = nullptr;

  enet_list_clear(&host->dispatch_queue);

  for (size_t i = 0; i < peer_count; ++i) {
    ENetPeer* peer = &host->peers[i];
    peer->host = host;
    peer->incoming_peer_id = static_cast<uint16_t>(i);
    peer->outgoing_session_id = peer->incoming_session_id = 0xFF;
    peer->data = nullptr;

    enet_list_clear(&peer->acknowledgements);
    enet_list_clear(&peer->sent_reliable_commands);
    enet_list_clear(&peer->outgoing_commands);
    enet_list_clear(&peer->outgoing_send_reliable_commands);
    enet_list_clear(&peer->dispatched_commands);

    enet_peer_reset(peer);
  }

  return host;
}

void enet_host_destroy(ENetHost* host) {
  if (host == nullptr) {
    return;
  }
  enet_socket_destroy(host->socket);
  for (size_t i = 0; i < host->peer_count; ++i) {
    enet_peer_reset(&host->peers[i]);
  }
  if (host->compressor.context != nullptr && host->compressor.destroy != nullptr) {
    host->compressor.destroy(host->compressor.context);
  }
  enet_free(host->peers);
  enet_free(host);
}

uint32_t enet_host_random(ENetHost* host) {
  // Mulberry32.
  uint32_t n = (host->random_seed += 0x6D2B79F5u);
  n = (n ^ (n >> 15)) * (n | 1u);
  n ^= n + (n ^ (n >> 7)) * (n | 61u);
  return n ^ (n >> 14);
}

ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress* address, size_t channel_count,
                            uint32_t data) {
  if (channel_count < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT) {
    channel_count = ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT;
  } else if (channel_count > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) {
    channel_count = ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT;
  }

  ENetPeer* peer = nullptr;
  for (size_t i = 0; i < host->peer_count; ++i) {
    if (host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) {
      peer = &host->peers[i];
      break;
    }
  }
  if (peer == nullptr) {
    return nullptr;
  }

  peer->channels = static_cast<ENetChannel*>(enet_malloc(channel_count * sizeof(ENetChannel)));
  if (peer->channels == nullptr) {
    return nullptr;
  }
  peer->channel_count = channel_count;
  peer->state = ENET_PEER_STATE_CONNECTING;
  peer->address = *address;
  peer->connect_id = enet_host_random(host);
  peer->mtu = host->mtu;
  peer->window_size = window_for_bandwidth(host->outgoing_bandwidth);
  reset_channels(peer->channels, channel_count);

  ENetProtocol command{};
  command.header.command = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  command.header.channel_id = 0xFF;
  command.connect.outgoing_peer_id = host_to_net_16(peer->incoming_peer_id);
  command.connect.incoming_session_id = peer->incoming_session_id;
  command.connect.outgoing_session_id = peer->outgoing_session_id;
  command.connect.mtu = host_to_net_32(peer->mtu);
  command.connect.window_size = host_to_net_32(peer->window_size);
  command.connect.channel_count = host_to_net_32(static_cast<uint32_t>(channel_count));
  command.connect.incoming_bandwidth = host_to_net_32(host->incoming_bandwidth);
  command.connect.outgoing_bandwidth = host_to_net_32(host->outgoing_bandwidth);
  command.connect.packet_throttle_interval = host_to_net_32(peer->packet_throttle_interval);
  command.connect.packet_throttle_acceleration = host_to_net_32(peer->packet_throttle_acceleration);
  command.connect.packet_throttle_deceleration = host_to_net_32(peer->packet_throttle_deceleration);
  command.connect.connect_id = peer->connect_id;
  command.connect.data = host_to_net_32(data);

  enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);
  return peer;
}

int enet_host_check_events(ENetHost* host, ENetEvent* event) {
  if (event == nullptr) {
    return -1;
  }
  event->type = ENET_EVENT_TYPE_NONE;
  event->peer = nullptr;
  event->packet = nullptr;
  return enet_protocol_dispatch_incoming_commands(host, event);
}

void enet_host_flush(ENetHost* host) {
  host->service_time = enet_time_get();
  enet_protocol_send_outgoing_commands(host, nullptr, 0);
}

void enet_host_compress(ENetHost* host, const ENetCompressor* compressor) {
  if (host->compressor.context != nullptr && host->compressor.destroy != nullptr) {
    host->compressor.destroy(host->compressor.context);
  }
  if (compressor != nullptr) {
    host->compressor = *compressor;
  } else {
    host->compressor.context = nullptr;
  }
}

void enet_host_channel_limit(ENetHost* host, size_t channel_limit) {
  if (!channel_limit || channel_limit > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) {
    channel_limit = ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT;
  }
  host->channel_limit = channel_limit;
}

void enet_host_bandwidth_limit(ENetHost* host, uint32_t incoming_bandwidth,
                               uint32_t outgoing_bandwidth) {
  host->incoming_bandwidth = incoming_bandwidth;
  host->outgoing_bandwidth = outgoing_bandwidth;
  host->recalculate_bandwidth_limits = 1;
}

void enet_host_bandwidth_throttle(ENetHost* host) {
  uint32_t time_current = enet_time_get();
  uint32_t elapsed_time = time_current - host->bandwidth_throttle_epoch;
  uint32_t peers_remaining = static_cast<uint32_t>(host->connected_peers);
  uint32_t data_total = ~0u;
  uint32_t bandwidth = ~0u;
  uint32_t throttle = 0;
  uint32_t bandwidth_limit = 0;
  int needs_adjustment = host->bandwidth_limited_peers > 0 ? 1 : 0;

  if (elapsed_time < ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL) {
    return;
  }
  host->bandwidth_throttle_epoch = time_current;

  if (peers_remaining == 0) {
    return;
  }

  ENetPeer* const peers_end = host->peers + host->peer_count;

  if (host->outgoing_bandwidth != 0) {
    data_total = 0;
    bandwidth = static_cast<uint32_t>((uint64_t{host->outgoing_bandwidth} * elapsed_time) / 1000);
    for (ENetPeer* peer = host->peers; peer < peers_end; ++peer) {
      if (counts_as_connected(peer)) {
        data_total += peer->outgoing_data_total;
      }
    }
  }

  while (peers_remaining > 0 && needs_adjustment != 0) {
    needs_adjustment = 0;
    throttle = data_total <= bandwidth ? ENET_PEER_PACKET_THROTTLE_SCALE
                                       : (bandwidth * ENET_PEER_PACKET_THROTTLE_SCALE) / data_total;

    for (ENetPeer* peer = host->peers; peer < peers_end; ++peer) {
      if (!counts_as_connected(peer) || peer->incoming_bandwidth == 0 ||
          peer->outgoing_bandwidth_throttle_epoch == time_current) {
        continue;
      }
      uint32_t peer_bandwidth =
          static_cast<uint32_t>((uint64_t{peer->incoming_bandwidth} * elapsed_time) / 1000);
      if ((throttle * peer->outgoing_data_total) / ENET_PEER_PACKET_THROTTLE_SCALE <=
          peer_bandwidth) {
        continue;
      }
      peer->packet_throttle_limit =
          (peer_bandwidth * ENET_PEER_PACKET_THROTTLE_SCALE) / peer->outgoing_data_total;
      if (peer->packet_throttle_limit == 0) {
        peer->packet_throttle_limit = 1;
      }
      if (peer->packet_throttle > peer->packet_throttle_limit) {
        peer->packet_throttle = peer->packet_throttle_limit;
      }
      peer->outgoing_bandwidth_throttle_epoch = time_current;
      peer->incoming_data_total = 0;
      peer->outgoing_data_total = 0;

      needs_adjustment = 1;
      --peers_remaining;
      bandwidth -= peer_bandwidth;
      data_total -= peer_bandwidth;
    }
  }

  if (peers_remaining > 0) {
    throttle = data_total <= bandwidth ? ENET_PEER_PACKET_THROTTLE_SCALE
                                       : (bandwidth * ENET_PEER_PACKET_THROTTLE_SCALE) / data_total;
    for (ENetPeer* peer = host->peers; peer < peers_end; ++peer) {
      if (!counts_as_connected(peer) || peer->outgoing_bandwidth_throttle_epoch == time_current) {
        continue;
      }
      peer->packet_throttle_limit = throttle;
      if (peer->packet_throttle > peer->packet_throttle_limit) {
        peer->packet_throttle = peer->packet_throttle_limit;
      }
      peer->incoming_data_total = 0;
      peer->outgoing_data_total = 0;
    }
  }

  if (host->recalculate_bandwidth_limits) {
    host->recalculate_bandwidth_limits = 0;

    peers_remaining = static_cast<uint32_t>(host->connected_peers);
    bandwidth = host->incoming_bandwidth;
    needs_adjustment = 1;

    if (bandwidth == 0) {
      bandwidth_limit = 0;
    } else {
      while (peers_remaining > 0 && needs_adjustment != 0) {
        needs_adjustment = 0;
        bandwidth_limit = bandwidth / peers_remaining;

        for (ENetPeer* peer = host->peers; peer < peers_end; ++peer) {
          if (!counts_as_connected(peer) ||
              peer->incoming_bandwidth_throttle_epoch == time_current) {
            continue;
          }
          if (peer->outgoing_bandwidth > 0 && peer->outgoing_bandwidth >= bandwidth_limit) {
            continue;
          }
          peer->incoming_bandwidth_throttle_epoch = time_current;
          needs_adjustment = 1;
          --peers_remaining;
          bandwidth -= peer->outgoing_bandwidth;
        }
      }
    }

    for (ENetPeer* peer = host->peers; peer < peers_end; ++peer) {
      if (!counts_as_connected(peer)) {
        continue;
      }
      ENetProtocol command{};
      command.header.command =
          ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
      command.header.channel_id = 0xFF;
      command.bandwidth_limit.outgoing_bandwidth = host_to_net_32(host->outgoing_bandwidth);
      if (peer->incoming_bandwidth_throttle_epoch == time_current) {
        command.bandwidth_limit.incoming_bandwidth = host_to_net_32(peer->outgoing_bandwidth);
      } else {
        command.bandwidth_limit.incoming_bandwidth = host_to_net_32(bandwidth_limit);
      }
      enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);
    }
  }
}

} // extern "C"
