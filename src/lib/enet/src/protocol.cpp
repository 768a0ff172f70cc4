// The service loop: building datagrams from the peers' queues, retransmission and time-outs,
// parsing received datagrams and turning what happened into events.

#include <cstring>

#include "internal.h"

using namespace enet_detail;

namespace {

constexpr size_t command_sizes[ENET_PROTOCOL_COMMAND_COUNT] = {
    0,
    sizeof(ENetProtocolAcknowledge),
    sizeof(ENetProtocolConnect),
    sizeof(ENetProtocolVerifyConnect),
    sizeof(ENetProtocolDisconnect),
    sizeof(ENetProtocolPing),
    sizeof(ENetProtocolSendReliable),
    sizeof(ENetProtocolSendUnreliable),
    sizeof(ENetProtocolSendFragment),
    sizeof(ENetProtocolSendUnsequenced),
    sizeof(ENetProtocolBandwidthLimit),
    sizeof(ENetProtocolThrottleConfigure),
    sizeof(ENetProtocolSendFragment),
};

// Header bytes before the sent time: the peer field alone.
constexpr size_t short_header_size = offsetof(ENetProtocolHeader, sent_time);

ENetPeer* peer_of_dispatch_node(ENetListIterator node) {
  // The dispatch node is the peer record's first member.
  return reinterpret_cast<ENetPeer*>(node);
}

void change_state(ENetPeer* peer, ENetPeerState state) {
  if (state == ENET_PEER_STATE_CONNECTED || state == ENET_PEER_STATE_DISCONNECT_LATER) {
    enet_peer_on_connect(peer);
  } else {
    enet_peer_on_disconnect(peer);
  }
  peer->state = state;
}

void dispatch_state(ENetHost* host, ENetPeer* peer, ENetPeerState state) {
  change_state(peer, state);
  if (!(peer->flags & ENET_PEER_FLAG_NEEDS_DISPATCH)) {
    enet_list_insert(enet_list_end(&host->dispatch_queue), &peer->dispatch_list);
    peer->flags |= ENET_PEER_FLAG_NEEDS_DISPATCH;
  }
}

void notify_connect(ENetHost* host, ENetPeer* peer, ENetEvent* event) {
  host->recalculate_bandwidth_limits = 1;
  if (event != nullptr) {
    change_state(peer, ENET_PEER_STATE_CONNECTED);
    event->type = ENET_EVENT_TYPE_CONNECT;
    event->peer = peer;
    event->data = peer->event_data;
  } else {
    dispatch_state(host, peer,
                   peer->state == ENET_PEER_STATE_CONNECTING ? ENET_PEER_STATE_CONNECTION_SUCCEEDED
                                                             : ENET_PEER_STATE_CONNECTION_PENDING);
  }
}

void notify_disconnect(ENetHost* host, ENetPeer* peer, ENetEvent* event) {
  if (peer->state >= ENET_PEER_STATE_CONNECTION_PENDING) {
    host->recalculate_bandwidth_limits = 1;
  }
  if (peer->state != ENET_PEER_STATE_CONNECTING &&
      peer->state < ENET_PEER_STATE_CONNECTION_SUCCEEDED) {
    enet_peer_reset(peer);
  } else if (event != nullptr) {
    event->type = ENET_EVENT_TYPE_DISCONNECT;
    event->peer = peer;
    event->data = 0;
    enet_peer_reset(peer);
  } else {
    peer->event_data = 0;
    dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
  }
}

void remove_sent_unreliable_commands(ENetPeer* peer, ENetList* sent_unreliable_commands) {
  if (enet_list_empty(sent_unreliable_commands)) {
    return;
  }
  do {
    auto* outgoing_command =
        static_cast<ENetOutgoingCommand*>(enet_list_front(sent_unreliable_commands));
    enet_list_remove(&outgoing_command->outgoing_command_list);
    release_packet_reference(outgoing_command->packet, true);
    enet_free(outgoing_command);
  } while (!enet_list_empty(sent_unreliable_commands));

  if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER && !enet_peer_has_outgoing_commands(peer)) {
    enet_peer_disconnect(peer, peer->event_data);
  }
}

ENetOutgoingCommand* find_sent_reliable_command(ENetList* list, uint16_t reliable_sequence_number,
                                                uint8_t channel_id) {
  for (ENetListIterator current = enet_list_begin(list); current != enet_list_end(list);
       current = enet_list_next(current)) {
    auto* outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current);
    if (!(outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) {
      continue;
    }
    if (outgoing_command->send_attempts < 1) {
      break;
    }
    if (outgoing_command->reliable_sequence_number == reliable_sequence_number &&
        outgoing_command->command.header.channel_id == channel_id) {
      return outgoing_command;
    }
  }
  return nullptr;
}

uint8_t remove_sent_reliable_command(ENetPeer* peer, uint16_t reliable_sequence_number,
                                     uint8_t channel_id) {
  ENetOutgoingCommand* outgoing_command = nullptr;
  bool was_sent = true;

  for (ENetListIterator current = enet_list_begin(&peer->sent_reliable_commands);
       current != enet_list_end(&peer->sent_reliable_commands); current = enet_list_next(current)) {
    auto* candidate = reinterpret_cast<ENetOutgoingCommand*>(current);
    if (candidate->reliable_sequence_number == reliable_sequence_number &&
        candidate->command.header.channel_id == channel_id) {
      outgoing_command = candidate;
      break;
    }
  }
  if (outgoing_command == nullptr) {
    outgoing_command =
        find_sent_reliable_command(&peer->outgoing_commands, reliable_sequence_number, channel_id);
    if (outgoing_command == nullptr) {
      outgoing_command = find_sent_reliable_command(&peer->outgoing_send_reliable_commands,
                                                    reliable_sequence_number, channel_id);
    }
    was_sent = false;
  }
  if (outgoing_command == nullptr) {
    return ENET_PROTOCOL_COMMAND_NONE;
  }

  if (channel_id < peer->channel_count) {
    ENetChannel* channel = &peer->channels[channel_id];
    uint16_t reliable_window = reliable_sequence_number / ENET_PEER_RELIABLE_WINDOW_SIZE;
    if (channel->reliable_windows[reliable_window] > 0) {
      --channel->reliable_windows[reliable_window];
      if (!channel->reliable_windows[reliable_window]) {
        channel->used_reliable_windows &= static_cast<uint16_t>(~(1u << reliable_window));
      }
    }
  }

  uint8_t command_number = outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_MASK;
  enet_list_remove(&outgoing_command->outgoing_command_list);
  if (outgoing_command->packet != nullptr) {
    if (was_sent) {
      peer->reliable_data_in_transit -= outgoing_command->fragment_length;
    }
    release_packet_reference(outgoing_command->packet, true);
  }
  enet_free(outgoing_command);

  if (!enet_list_empty(&peer->sent_reliable_commands)) {
    auto* first = static_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sent_reliable_commands));
    peer->next_timeout = first->sent_time + first->round_trip_timeout;
  }
  return command_number;
}

// Base retransmission timeout from the current round-trip estimate.
uint32_t base_round_trip_timeout(const ENetPeer* peer) {
  uint32_t variance_term = peer->round_trip_time_variance ? 4 * peer->round_trip_time_variance : 4;
  return min_u32(peer->round_trip_time + min_u32(peer->round_trip_time, variance_term),
                 peer->timeout_maximum / 5);
}

// --- received commands ------------------------------------------------------------------------

// The session id a new connection uses: one past the one the client asked for (0xFF leaves
// it to us), and never the slot's previous one, so stale datagrams do not match it.
uint8_t next_session_id(uint8_t requested, uint8_t previous) {
  constexpr uint8_t session_mask =
      ENET_PROTOCOL_HEADER_SESSION_MASK >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
  uint8_t id = requested == 0xFF ? previous : requested;
  id = (id + 1) & session_mask;
  if (id == previous) {
    id = (id + 1) & session_mask;
  }
  return id;
}

ENetPeer* handle_connect(ENetHost* host, const ENetProtocol* command) {
  uint32_t channel_count = net_to_host_32(command->connect.channel_count);
  if (channel_count < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT ||
      channel_count > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) {
    return nullptr;
  }

  ENetPeer* peer = nullptr;
  size_t duplicate_peers = 0;
  for (ENetPeer* current = host->peers; current < host->peers + host->peer_count; ++current) {
    if (current->state == ENET_PEER_STATE_DISCONNECTED) {
      if (peer == nullptr) {
        peer = current;
      }
    } else if (current->state != ENET_PEER_STATE_CONNECTING &&
               enet_address_equal(&current->address, &host->received_address)) {
      if (current->connect_id == command->connect.connect_id) {
        // The client repeated its connect; the first one is being answered already.
        return nullptr;
      }
      ++duplicate_peers;
    }
  }
  if (peer == nullptr || duplicate_peers >= host->duplicate_peers) {
    return nullptr;
  }

  if (channel_count > host->channel_limit) {
    channel_count = static_cast<uint32_t>(host->channel_limit);
  }
  peer->channels = static_cast<ENetChannel*>(enet_malloc(channel_count * sizeof(ENetChannel)));
  if (peer->channels == nullptr) {
    return nullptr;
  }
  peer->channel_count = channel_count;
  peer->state = ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
  peer->connect_id = command->connect.connect_id;
  peer->address = host->received_address;
  peer->local_address = host->received_local_address;
  peer->mtu = host->mtu;
  peer->outgoing_peer_id = net_to_host_16(command->connect.outgoing_peer_id);
  peer->incoming_bandwidth = net_to_host_32(command->connect.incoming_bandwidth);
  peer->outgoing_bandwidth = net_to_host_32(command->connect.outgoing_bandwidth);
  peer->packet_throttle_interval = net_to_host_32(command->connect.packet_throttle_interval);
  peer->packet_throttle_acceleration =
      net_to_host_32(command->connect.packet_throttle_acceleration);
  peer->packet_throttle_deceleration =
      net_to_host_32(command->connect.packet_throttle_deceleration);
  peer->event_data = net_to_host_32(command->connect.data);

  uint8_t incoming_session_id =
      next_session_id(command->connect.incoming_session_id, peer->outgoing_session_id);
  peer->outgoing_session_id = incoming_session_id;
  uint8_t outgoing_session_id =
      next_session_id(command->connect.outgoing_session_id, peer->incoming_session_id);
  peer->incoming_session_id = outgoing_session_id;

  reset_channels(peer->channels, channel_count);

  uint32_t mtu = clamp_u32(net_to_host_32(command->connect.mtu), ENET_PROTOCOL_MINIMUM_MTU,
                           ENET_PROTOCOL_MAXIMUM_MTU);
  if (mtu < peer->mtu) {
    peer->mtu = mtu;
  }

  peer->window_size = peer_window_size(host->outgoing_bandwidth, peer->incoming_bandwidth);

  uint32_t window_size = window_for_bandwidth(host->incoming_bandwidth);
  if (window_size > net_to_host_32(command->connect.window_size)) {
    window_size = net_to_host_32(command->connect.window_size);
  }
  window_size =
      clamp_u32(window_size, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);

  ENetProtocol verify_command{};
  verify_command.header.command =
      ENET_PROTOCOL_COMMAND_VERIFY_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  verify_command.header.channel_id = 0xFF;
  verify_command.verify_connect.outgoing_peer_id = host_to_net_16(peer->incoming_peer_id);
  verify_command.verify_connect.incoming_session_id = incoming_session_id;
  verify_command.verify_connect.outgoing_session_id = outgoing_session_id;
  verify_command.verify_connect.mtu = host_to_net_32(peer->mtu);
  verify_command.verify_connect.window_size = host_to_net_32(window_size);
  verify_command.verify_connect.channel_count = host_to_net_32(channel_count);
  verify_command.verify_connect.incoming_bandwidth = host_to_net_32(host->incoming_bandwidth);
  verify_command.verify_connect.outgoing_bandwidth = host_to_net_32(host->outgoing_bandwidth);
  verify_command.verify_connect.packet_throttle_interval =
      host_to_net_32(peer->packet_throttle_interval);
  verify_command.verify_connect.packet_throttle_acceleration =
      host_to_net_32(peer->packet_throttle_acceleration);
  verify_command.verify_connect.packet_throttle_deceleration =
      host_to_net_32(peer->packet_throttle_deceleration);
  verify_command.verify_connect.connect_id = peer->connect_id;

  enet_peer_queue_outgoing_command(peer, &verify_command, nullptr, 0, 0);
  return peer;
}

// Length of the payload that follows a data command, checked against the datagram's end and
// the host's packet size limit; -1 when it does not fit.
long payload_length(ENetHost* host, const uint8_t* payload, uint16_t wire_length) {
  size_t length = net_to_host_16(wire_length);
  const uint8_t* end = host->received_data + host->received_data_length;
  if (length > host->maximum_packet_size || payload > end ||
      length > static_cast<size_t>(end - payload)) {
    return -1;
  }
  return static_cast<long>(length);
}

bool accepts_data(const ENetPeer* peer, const ENetProtocol* command) {
  return command->header.channel_id < peer->channel_count && counts_as_connected(peer);
}

// The payload of a data command, for a peer that accepts data on the command's channel:
// its length, with *current_data moved past it; -1 when it is refused or does not fit.
long take_payload(ENetHost* host, const ENetPeer* peer, const ENetProtocol* command,
                  uint16_t wire_length, const uint8_t** current_data) {
  if (!accepts_data(peer, command)) {
    return -1;
  }
  long length = payload_length(host, *current_data, wire_length);
  if (length >= 0) {
    *current_data += length;
  }
  return length;
}

// A reliable or unreliable send: the payload is queued whole.
int handle_send(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                const uint8_t** current_data, uint16_t wire_length, uint32_t flags) {
  const uint8_t* payload = *current_data;
  long length = take_payload(host, peer, command, wire_length, current_data);
  if (length < 0) {
    return -1;
  }
  if (enet_peer_queue_incoming_command(peer, command, payload, static_cast<size_t>(length), flags,
                                       0) == nullptr) {
    return -1;
  }
  return 0;
}

int handle_send_unsequenced(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                            const uint8_t** current_data) {
  const uint8_t* payload = *current_data;
  long length =
      take_payload(host, peer, command, command->send_unsequenced.data_length, current_data);
  if (length < 0) {
    return -1;
  }

  uint32_t unsequenced_group = net_to_host_16(command->send_unsequenced.unsequenced_group);
  uint32_t index = unsequenced_group % ENET_PEER_UNSEQUENCED_WINDOW_SIZE;
  if (unsequenced_group < peer->incoming_unsequenced_group) {
    unsequenced_group += 0x10000;
  }
  if (unsequenced_group >=
      static_cast<uint32_t>(peer->incoming_unsequenced_group) +
          ENET_PEER_FREE_UNSEQUENCED_WINDOWS * ENET_PEER_UNSEQUENCED_WINDOW_SIZE) {
    return 0;
  }
  unsequenced_group &= 0xFFFF;

  if (unsequenced_group - index != peer->incoming_unsequenced_group) {
    peer->incoming_unsequenced_group = static_cast<uint16_t>(unsequenced_group - index);
    std::memset(peer->unsequenced_window, 0, sizeof(peer->unsequenced_window));
  } else if (peer->unsequenced_window[index / 32] & (1u << (index % 32))) {
    return 0;
  }

  if (enet_peer_queue_incoming_command(peer, command, payload, static_cast<size_t>(length),
                                       ENET_PACKET_FLAG_UNSEQUENCED, 0) == nullptr) {
    return -1;
  }
  peer->unsequenced_window[index / 32] |= 1u << (index % 32);
  return 0;
}

// A fragment command's fields, in host order.
struct fragment_t {
  uint32_t number;
  uint32_t count;
  uint32_t offset;
  uint32_t total_length;
};

// Reads a fragment command's fields; false when they do not agree with each other, with the
// host's packet size limit or with the length of the payload it carries.
bool read_fragment(const ENetHost* host, const ENetProtocol* command, uint32_t carried_length,
                   fragment_t* fragment) {
  fragment->number = net_to_host_32(command->send_fragment.fragment_number);
  fragment->count = net_to_host_32(command->send_fragment.fragment_count);
  fragment->offset = net_to_host_32(command->send_fragment.fragment_offset);
  fragment->total_length = net_to_host_32(command->send_fragment.total_length);
  return fragment->count <= ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT &&
         fragment->number < fragment->count &&
         fragment->total_length <= host->maximum_packet_size &&
         fragment->offset < fragment->total_length &&
         carried_length <= fragment->total_length - fragment->offset;
}

// Whether a queued command with the fragment's sequence numbers starts the same packet; one
// that does not is a protocol error.
bool starts_same_packet(const ENetIncomingCommand* start_command, uint8_t command_number,
                        const fragment_t& fragment) {
  return (start_command->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == command_number &&
         fragment.total_length == start_command->packet->data_length &&
         fragment.count == start_command->fragment_count;
}

// Copies a fragment not seen before into the packet being reassembled; true when it was the
// last one missing.
bool add_fragment(ENetIncomingCommand* start_command, const fragment_t& fragment,
                  uint32_t fragment_length, const uint8_t* payload) {
  uint32_t& word = start_command->fragments[fragment.number / 32];
  const uint32_t bit = 1u << (fragment.number % 32);
  if (word & bit) {
    return false;
  }
  word |= bit;
  --start_command->fragments_remaining;
  if (fragment.offset + fragment_length > start_command->packet->data_length) {
    fragment_length = static_cast<uint32_t>(start_command->packet->data_length - fragment.offset);
  }
  if (fragment_length > 0) {
    std::memcpy(start_command->packet->data + fragment.offset, payload, fragment_length);
  }
  return start_command->fragments_remaining == 0;
}

int handle_send_fragment(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                         const uint8_t** current_data) {
  const uint8_t* payload = *current_data;
  long length = take_payload(host, peer, command, command->send_fragment.data_length, current_data);
  if (length <= 0) {
    return -1;
  }
  uint32_t fragment_length = static_cast<uint32_t>(length);

  ENetChannel* channel = &peer->channels[command->header.channel_id];
  uint16_t start_sequence_number = net_to_host_16(command->send_fragment.start_sequence_number);
  if (!within_free_windows(start_sequence_number, channel->incoming_reliable_sequence_number)) {
    return 0;
  }

  fragment_t fragment;
  if (!read_fragment(host, command, fragment_length, &fragment) ||
      fragment.total_length < fragment.count) {
    return -1;
  }

  ENetIncomingCommand* start_command =
      find_incoming(channel, false, start_sequence_number, 0, nullptr);
  if (start_command != nullptr &&
      !starts_same_packet(start_command, ENET_PROTOCOL_COMMAND_SEND_FRAGMENT, fragment)) {
    return -1;
  }
  if (start_command == nullptr) {
    ENetProtocol host_command = *command;
    host_command.header.reliable_sequence_number = start_sequence_number;
    start_command =
        enet_peer_queue_incoming_command(peer, &host_command, nullptr, fragment.total_length,
                                         ENET_PACKET_FLAG_RELIABLE, fragment.count);
    if (start_command == nullptr) {
      return -1;
    }
  }

  if (add_fragment(start_command, fragment, fragment_length, payload)) {
    enet_peer_dispatch_incoming_reliable_commands(peer, channel, nullptr);
  }
  return 0;
}

int handle_send_unreliable_fragment(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                                    const uint8_t** current_data) {
  const uint8_t* payload = *current_data;
  long length = take_payload(host, peer, command, command->send_fragment.data_length, current_data);
  if (length < 0) {
    return -1;
  }
  uint32_t fragment_length = static_cast<uint32_t>(length);

  ENetChannel* channel = &peer->channels[command->header.channel_id];
  uint16_t reliable_sequence_number = command->header.reliable_sequence_number;
  uint16_t start_sequence_number = net_to_host_16(command->send_fragment.start_sequence_number);
  if (!within_free_windows(reliable_sequence_number, channel->incoming_reliable_sequence_number)) {
    return 0;
  }
  if (reliable_sequence_number == channel->incoming_reliable_sequence_number &&
      start_sequence_number <= channel->incoming_unreliable_sequence_number) {
    return 0;
  }

  fragment_t fragment;
  if (!read_fragment(host, command, fragment_length, &fragment)) {
    return -1;
  }

  ENetIncomingCommand* start_command =
      find_incoming(channel, true, reliable_sequence_number, start_sequence_number, nullptr);
  if (start_command != nullptr &&
      !starts_same_packet(start_command, ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT,
                          fragment)) {
    return -1;
  }
  if (start_command == nullptr) {
    start_command =
        enet_peer_queue_incoming_command(peer, command, nullptr, fragment.total_length,
                                         ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, fragment.count);
    if (start_command == nullptr) {
      return -1;
    }
  }

  if (add_fragment(start_command, fragment, fragment_length, payload)) {
    enet_peer_dispatch_incoming_unreliable_commands(peer, channel, nullptr);
  }
  return 0;
}

int handle_ping(ENetPeer* peer) {
  return counts_as_connected(peer) ? 0 : -1;
}

int handle_bandwidth_limit(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
  if (!counts_as_connected(peer)) {
    return -1;
  }
  if (peer->incoming_bandwidth != 0) {
    --host->bandwidth_limited_peers;
  }
  peer->incoming_bandwidth = net_to_host_32(command->bandwidth_limit.incoming_bandwidth);
  peer->outgoing_bandwidth = net_to_host_32(command->bandwidth_limit.outgoing_bandwidth);
  if (peer->incoming_bandwidth != 0) {
    ++host->bandwidth_limited_peers;
  }
  peer->window_size = peer_window_size(host->outgoing_bandwidth, peer->incoming_bandwidth);
  return 0;
}

int handle_throttle_configure(ENetPeer* peer, const ENetProtocol* command) {
  if (!counts_as_connected(peer)) {
    return -1;
  }
  peer->packet_throttle_interval =
      net_to_host_32(command->throttle_configure.packet_throttle_interval);
  peer->packet_throttle_acceleration =
      net_to_host_32(command->throttle_configure.packet_throttle_acceleration);
  peer->packet_throttle_deceleration =
      net_to_host_32(command->throttle_configure.packet_throttle_deceleration);
  return 0;
}

int handle_disconnect(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
  if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
      peer->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT) {
    return 0;
  }
  enet_peer_reset_queues(peer);

  if (peer->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED ||
      peer->state == ENET_PEER_STATE_DISCONNECTING || peer->state == ENET_PEER_STATE_CONNECTING) {
    dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
  } else if (!counts_as_connected(peer)) {
    if (peer->state == ENET_PEER_STATE_CONNECTION_PENDING) {
      host->recalculate_bandwidth_limits = 1;
    }
    enet_peer_reset(peer);
  } else if (command->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
    change_state(peer, ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT);
  } else {
    dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
  }

  if (peer->state != ENET_PEER_STATE_DISCONNECTED) {
    peer->event_data = net_to_host_32(command->disconnect.data);
  }
  return 0;
}

int handle_acknowledge(ENetHost* host, ENetEvent* event, ENetPeer* peer,
                       const ENetProtocol* command) {
  if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE) {
    return 0;
  }

  uint32_t received_sent_time = net_to_host_16(command->acknowledge.received_sent_time);
  received_sent_time |= host->service_time & 0xFFFF0000u;
  if ((received_sent_time & 0x8000u) > (host->service_time & 0x8000u)) {
    received_sent_time -= 0x10000u;
  }
  if (enet_time_less(host->service_time, received_sent_time)) {
    return 0;
  }

  uint32_t round_trip_time =
      max_u32(enet_time_difference(host->service_time, received_sent_time), 1);

  if (peer->last_receive_time > 0) {
    enet_peer_throttle(peer, round_trip_time);
    peer->round_trip_time_variance -= (peer->round_trip_time_variance + 3) / 4;
    if (round_trip_time >= peer->round_trip_time) {
      uint32_t difference = round_trip_time - peer->round_trip_time;
      peer->round_trip_time_variance += (difference + 3) / 4;
      peer->round_trip_time += (difference + 7) / 8;
    } else {
      uint32_t difference = peer->round_trip_time - round_trip_time;
      peer->round_trip_time_variance += (difference + 3) / 4;
      peer->round_trip_time -= (difference + 7) / 8;
    }
  } else {
    peer->round_trip_time = round_trip_time;
    peer->round_trip_time_variance = (round_trip_time + 1) / 2;
  }

  if (peer->round_trip_time < peer->lowest_round_trip_time) {
    peer->lowest_round_trip_time = peer->round_trip_time;
  }
  if (peer->round_trip_time_variance > peer->highest_round_trip_time_variance) {
    peer->highest_round_trip_time_variance = peer->round_trip_time_variance;
  }
  if (peer->packet_throttle_epoch == 0 ||
      enet_time_difference(host->service_time, peer->packet_throttle_epoch) >=
          peer->packet_throttle_interval) {
    peer->last_round_trip_time = peer->lowest_round_trip_time;
    peer->last_round_trip_time_variance = max_u32(peer->highest_round_trip_time_variance, 1);
    peer->lowest_round_trip_time = peer->round_trip_time;
    peer->highest_round_trip_time_variance = peer->round_trip_time_variance;
    peer->packet_throttle_epoch = host->service_time;
  }

  peer->last_receive_time = max_u32(host->service_time, 1);
  peer->earliest_timeout = 0;

  uint16_t received_reliable_sequence_number =
      net_to_host_16(command->acknowledge.received_reliable_sequence_number);
  uint8_t command_number = remove_sent_reliable_command(peer, received_reliable_sequence_number,
                                                        command->header.channel_id);

  switch (peer->state) {
  case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
    if (command_number != ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) {
      return -1;
    }
    notify_connect(host, peer, event);
    break;
  case ENET_PEER_STATE_DISCONNECTING:
    if (command_number != ENET_PROTOCOL_COMMAND_DISCONNECT) {
      return -1;
    }
    notify_disconnect(host, peer, event);
    break;
  case ENET_PEER_STATE_DISCONNECT_LATER:
    if (!enet_peer_has_outgoing_commands(peer)) {
      enet_peer_disconnect(peer, peer->event_data);
    }
    break;
  default:
    break;
  }
  return 0;
}

int handle_verify_connect(ENetHost* host, ENetEvent* event, ENetPeer* peer,
                          const ENetProtocol* command) {
  if (peer->state != ENET_PEER_STATE_CONNECTING) {
    return 0;
  }
  uint32_t channel_count = net_to_host_32(command->verify_connect.channel_count);
  if (channel_count < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT ||
      channel_count > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT ||
      net_to_host_32(command->verify_connect.packet_throttle_interval) !=
          peer->packet_throttle_interval ||
      net_to_host_32(command->verify_connect.packet_throttle_acceleration) !=
          peer->packet_throttle_acceleration ||
      net_to_host_32(command->verify_connect.packet_throttle_deceleration) !=
          peer->packet_throttle_deceleration ||
      command->verify_connect.connect_id != peer->connect_id) {
    peer->event_data = 0;
    dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
    return -1;
  }

  remove_sent_reliable_command(peer, 1, 0xFF);

  if (channel_count < peer->channel_count) {
    peer->channel_count = channel_count;
  }
  peer->outgoing_peer_id = net_to_host_16(command->verify_connect.outgoing_peer_id);
  peer->incoming_session_id = command->verify_connect.incoming_session_id;
  peer->outgoing_session_id = command->verify_connect.outgoing_session_id;

  uint32_t mtu = clamp_u32(net_to_host_32(command->verify_connect.mtu), ENET_PROTOCOL_MINIMUM_MTU,
                           ENET_PROTOCOL_MAXIMUM_MTU);
  if (mtu < peer->mtu) {
    peer->mtu = mtu;
  }
  uint32_t window_size =
      clamp_u32(net_to_host_32(command->verify_connect.window_size),
                ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
  if (window_size < peer->window_size) {
    peer->window_size = window_size;
  }
  peer->incoming_bandwidth = net_to_host_32(command->verify_connect.incoming_bandwidth);
  peer->outgoing_bandwidth = net_to_host_32(command->verify_connect.outgoing_bandwidth);

  notify_connect(host, peer, event);
  return 0;
}

// A datagram that names a known peer but comes from another address. The wire carries no
// proof of who sent it, so moving the connection to any address would let anyone who guesses
// a slot index and a 2-bit session id take it over. A new port on the same IP address is a
// NAT rebinding and is followed; a new IP address is followed only when the datagram carries a
// valid checksum, which mixes in the connect ID that an outside sender does not know.
bool accepts_source(const ENetHost* host, const ENetPeer* peer) {
  if (enet_address_equal(&peer->address, &host->received_address)) {
    return true;
  }
  const sockaddr_storage& known = peer->address.address;
  const sockaddr_storage& seen = host->received_address.address;
  if (known.ss_family == seen.ss_family) {
    if (known.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&known);
      const auto* b = reinterpret_cast<const sockaddr_in6*>(&seen);
      if (std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0) {
        return true;
      }
    } else if (known.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&known);
      const auto* b = reinterpret_cast<const sockaddr_in*>(&seen);
      if (a->sin_addr.s_addr == b->sin_addr.s_addr) {
        return true;
      }
    }
  }
  return host->checksum != nullptr;
}

// Commands that end or reset a connection are taken only from the peer's current address
// and port, and, when the address has moved (a NAT rebinding, or anyone on the player's IP
// address sending under its slot), only once it has stayed there this long. A peer that is
// alive sends more often than that from its true endpoint, each datagram moving the address
// back, so forged datagrams from another port cannot end its connection; the move itself
// still follows a real rebinding for all other traffic.
constexpr uint32_t address_settle_time = 2000;

// Follows the peer to the datagram's endpoint, noting when it leaves its settled endpoint
// and when it comes back to it.
void follow_source(ENetHost* host, ENetPeer* peer) {
  if (peer->address_moved_time == 0) {
    peer->settled_address = peer->address;
  }
  peer->address_moved_time = enet_address_equal(&peer->settled_address, &host->received_address)
                                 ? 0
                                 : (host->service_time | 1); // never 0, which means "settled"
  peer->address = host->received_address;
}

// Whether a datagram from the current endpoint may end the connection: once an endpoint has
// been the peer's address for the settle time, it becomes its settled endpoint.
bool may_end_from_here(const ENetHost* host, ENetPeer* peer, bool from_current) {
  if (!from_current) {
    return false;
  }
  if (peer->address_moved_time != 0 &&
      enet_time_difference(host->service_time, peer->address_moved_time) >= address_settle_time) {
    peer->address_moved_time = 0;
  }
  return peer->address_moved_time == 0;
}

int handle_incoming_commands(ENetHost* host, ENetEvent* event) {
  if (host->received_data_length < short_header_size) {
    return 0;
  }

  uint16_t peer_field;
  std::memcpy(&peer_field, host->received_data, sizeof(peer_field));
  peer_field = net_to_host_16(peer_field);
  uint8_t session_id =
      (peer_field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
  uint16_t flags = peer_field & ENET_PROTOCOL_HEADER_FLAG_MASK;
  uint16_t peer_id =
      peer_field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);

  size_t header_size = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader)
                                                                     : short_header_size;
  if (host->checksum != nullptr) {
    header_size += sizeof(uint32_t);
  }
  if (host->received_data_length < header_size) {
    return 0;
  }

  ENetPeer* peer = nullptr;
  if (peer_id != ENET_PROTOCOL_MAXIMUM_PEER_ID) {
    if (peer_id >= host->peer_count) {
      return 0;
    }
    peer = &host->peers[peer_id];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
        (peer->outgoing_peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID &&
         session_id != peer->incoming_session_id) ||
        !accepts_source(host, peer)) {
      return 0;
    }
  }

  if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) {
    if (host->compressor.context == nullptr || host->compressor.decompress == nullptr) {
      return 0;
    }
    size_t original_size = host->compressor.decompress(
        host->compressor.context, host->received_data + header_size,
        host->received_data_length - header_size, host->packet_data[1] + header_size,
        sizeof(host->packet_data[1]) - header_size);
    if (original_size == 0 || original_size > sizeof(host->packet_data[1]) - header_size) {
      return 0;
    }
    std::memmove(host->packet_data[1], host->received_data, header_size);
    host->received_data = host->packet_data[1];
    host->received_data_length = header_size + original_size;
  }

  if (host->checksum != nullptr) {
    uint8_t* checksum_field = host->received_data + header_size - sizeof(uint32_t);
    uint32_t desired_checksum;
    std::memcpy(&desired_checksum, checksum_field, sizeof(desired_checksum));
    uint32_t seed = peer != nullptr ? peer->connect_id : 0;
    std::memcpy(checksum_field, &seed, sizeof(seed));
    ENetBuffer buffer{host->received_data, host->received_data_length};
    if (host->checksum(&buffer, 1) != desired_checksum) {
      return 0;
    }
  }

  // Whether the datagram comes from where the peer is now, judged before it may move there.
  const bool from_current =
      peer != nullptr && enet_address_equal(&peer->address, &host->received_address);
  if (peer != nullptr) {
    if (!from_current) {
      follow_source(host, peer);
    }
    peer->local_address = host->received_local_address;
    peer->incoming_data_total += static_cast<uint32_t>(host->received_data_length);
  }
  const bool may_end = peer != nullptr && may_end_from_here(host, peer, from_current);

  const uint8_t* current_data = host->received_data + header_size;
  const uint8_t* const end = host->received_data + host->received_data_length;
  while (current_data < end) {
    if (static_cast<size_t>(end - current_data) < sizeof(ENetProtocolCommandHeader)) {
      break;
    }
    // The command is converted in place (its sequence number to host order), so it is read
    // through a pointer into the receive buffer.
    auto* command = reinterpret_cast<ENetProtocol*>(const_cast<uint8_t*>(current_data));
    uint8_t command_number = command->header.command & ENET_PROTOCOL_COMMAND_MASK;
    if (command_number >= ENET_PROTOCOL_COMMAND_COUNT) {
      break;
    }
    size_t command_size = command_sizes[command_number];
    if (command_size == 0 || static_cast<size_t>(end - current_data) < command_size) {
      break;
    }
    current_data += command_size;

    if (peer == nullptr && command_number != ENET_PROTOCOL_COMMAND_CONNECT) {
      break;
    }

    command->header.reliable_sequence_number =
        net_to_host_16(command->header.reliable_sequence_number);

    int result = 0;
    switch (command_number) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
      result = handle_acknowledge(host, event, peer, command);
      break;
    case ENET_PROTOCOL_COMMAND_CONNECT:
      if (peer != nullptr) {
        result = -1;
        break;
      }
      peer = handle_connect(host, command);
      result = peer == nullptr ? -1 : 0;
      break;
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
      // A verify that does not match resets the connecting peer.
      if (!may_end) {
        continue; // neither taken nor acknowledged
      }
      result = handle_verify_connect(host, event, peer, command);
      break;
    case ENET_PROTOCOL_COMMAND_DISCONNECT:
      if (!may_end) {
        continue;
      }
      result = handle_disconnect(host, peer, command);
      break;
    case ENET_PROTOCOL_COMMAND_PING:
      result = handle_ping(peer);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
      result = handle_send(host, peer, command, &current_data, command->send_reliable.data_length,
                           ENET_PACKET_FLAG_RELIABLE);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
      result =
          handle_send(host, peer, command, &current_data, command->send_unreliable.data_length, 0);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
      result = handle_send_unsequenced(host, peer, command, &current_data);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
      result = handle_send_fragment(host, peer, command, &current_data);
      break;
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
      result = handle_bandwidth_limit(host, peer, command);
      break;
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
      result = handle_throttle_configure(peer, command);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
      result = handle_send_unreliable_fragment(host, peer, command, &current_data);
      break;
    default:
      result = -1;
      break;
    }
    if (result != 0) {
      break;
    }

    if (peer != nullptr &&
        (command->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) != 0) {
      if (!(flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)) {
        break;
      }
      uint16_t sent_time;
      std::memcpy(&sent_time, host->received_data + short_header_size, sizeof(sent_time));
      sent_time = net_to_host_16(sent_time);
      switch (peer->state) {
      case ENET_PEER_STATE_DISCONNECTING:
      case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
      case ENET_PEER_STATE_DISCONNECTED:
      case ENET_PEER_STATE_ZOMBIE:
        break;
      case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
        if ((command->header.command & ENET_PROTOCOL_COMMAND_MASK) ==
            ENET_PROTOCOL_COMMAND_DISCONNECT) {
          enet_peer_queue_acknowledgement(peer, command, sent_time);
        }
        break;
      default:
        enet_peer_queue_acknowledgement(peer, command, sent_time);
        break;
      }
    }
  }

  return event != nullptr && event->type != ENET_EVENT_TYPE_NONE ? 1 : 0;
}

// A step of the service loop that produced an event (1) or failed (-1) ends it.
bool ends_service(int result) {
  return result == 1 || result == -1;
}

int receive_incoming_commands(ENetHost* host, ENetEvent* event) {
  for (int packets = 0; packets < 256; ++packets) {
    ENetBuffer buffer{host->packet_data[0], sizeof(host->packet_data[0])};
    int received_length = enet_socket_receive(host->socket, &host->received_address,
                                              &host->received_local_address, &buffer, 1);
    if (received_length == -2) {
      continue;
    }
    if (received_length < 0) {
      return -1;
    }
    if (received_length == 0) {
      return 0;
    }

    host->received_data = host->packet_data[0];
    host->received_data_length = static_cast<size_t>(received_length);
    host->total_received_data += static_cast<uint32_t>(received_length);
    ++host->total_received_packets;

    if (host->intercept != nullptr) {
      switch (host->intercept(host, event)) {
      case 1:
        if (event != nullptr && event->type != ENET_EVENT_TYPE_NONE) {
          return 1;
        }
        continue;
      case -1:
        return -1;
      default:
        break;
      }
    }

    if (int result = handle_incoming_commands(host, event); ends_service(result)) {
      return result;
    }
  }
  return 0;
}

// --- datagrams out ----------------------------------------------------------------------------

void send_acknowledgements(ENetHost* host, ENetPeer* peer) {
  ENetProtocol* command = &host->commands[host->command_count];
  ENetBuffer* buffer = &host->buffers[host->buffer_count];
  ENetProtocol* const commands_end = host->commands + ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS;
  ENetBuffer* const buffers_end = host->buffers + ENET_BUFFER_MAXIMUM;

  ENetListIterator current = enet_list_begin(&peer->acknowledgements);
  while (current != enet_list_end(&peer->acknowledgements)) {
    if (command >= commands_end || buffer >= buffers_end ||
        peer->mtu - host->packet_size < sizeof(ENetProtocolAcknowledge)) {
      peer->flags |= ENET_PEER_FLAG_CONTINUE_SENDING;
      break;
    }
    auto* acknowledgement = reinterpret_cast<ENetAcknowledgement*>(current);
    current = enet_list_next(current);

    buffer->data = command;
    buffer->data_length = sizeof(ENetProtocolAcknowledge);
    host->packet_size += buffer->data_length;

    uint16_t reliable_sequence_number =
        host_to_net_16(acknowledgement->command.header.reliable_sequence_number);
    command->header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
    command->header.channel_id = acknowledgement->command.header.channel_id;
    command->header.reliable_sequence_number = reliable_sequence_number;
    command->acknowledge.received_reliable_sequence_number = reliable_sequence_number;
    command->acknowledge.received_sent_time =
        host_to_net_16(static_cast<uint16_t>(acknowledgement->sent_time));

    if ((acknowledgement->command.header.command & ENET_PROTOCOL_COMMAND_MASK) ==
        ENET_PROTOCOL_COMMAND_DISCONNECT) {
      dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
    }

    enet_list_remove(&acknowledgement->acknowledgement_list);
    enet_free(acknowledgement);

    ++command;
    ++buffer;
  }

  host->command_count = static_cast<size_t>(command - host->commands);
  host->buffer_count = static_cast<size_t>(buffer - host->buffers);
}

int check_timeouts(ENetHost* host, ENetPeer* peer, ENetEvent* event) {
  ENetListIterator current = enet_list_begin(&peer->sent_reliable_commands);
  ENetListIterator insert_position = enet_list_begin(&peer->outgoing_commands);
  ENetListIterator insert_send_reliable_position =
      enet_list_begin(&peer->outgoing_send_reliable_commands);

  while (current != enet_list_end(&peer->sent_reliable_commands)) {
    auto* outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current);
    current = enet_list_next(current);

    if (enet_time_difference(host->service_time, outgoing_command->sent_time) <
        outgoing_command->round_trip_timeout) {
      continue;
    }
    if (peer->earliest_timeout == 0 ||
        enet_time_less(outgoing_command->sent_time, peer->earliest_timeout)) {
      peer->earliest_timeout = outgoing_command->sent_time;
    }

    uint32_t since_earliest = enet_time_difference(host->service_time, peer->earliest_timeout);
    // 2^(attempts - 1), saturated so that a long run of attempts cannot overflow the shift.
    uint32_t attempts = outgoing_command->send_attempts;
    bool attempts_exhausted =
        attempts >= 33 || (1ull << (attempts > 0 ? attempts - 1 : 0)) >= peer->timeout_limit;
    if (peer->earliest_timeout != 0 &&
        (since_earliest >= peer->timeout_maximum ||
         (attempts_exhausted && since_earliest >= peer->timeout_minimum))) {
      notify_disconnect(host, peer, event);
      return 1;
    }

    ++peer->packets_lost;

    // The wait grows linearly with the attempts, from a base recomputed from the current
    // round-trip estimate.
    uint32_t multiplier = attempts < 1 ? 1 : attempts;
    if (multiplier > peer->timeout_limit) {
      multiplier = peer->timeout_limit;
    }
    outgoing_command->round_trip_timeout = base_round_trip_timeout(peer) * multiplier;

    if (outgoing_command->packet != nullptr) {
      peer->reliable_data_in_transit -= outgoing_command->fragment_length;
      enet_list_insert(insert_send_reliable_position,
                       enet_list_remove(&outgoing_command->outgoing_command_list));
    } else {
      enet_list_insert(insert_position, enet_list_remove(&outgoing_command->outgoing_command_list));
    }

    if (current == enet_list_begin(&peer->sent_reliable_commands) &&
        !enet_list_empty(&peer->sent_reliable_commands)) {
      auto* next = reinterpret_cast<ENetOutgoingCommand*>(current);
      peer->next_timeout = next->sent_time + next->round_trip_timeout;
    }
  }
  return 0;
}

int check_outgoing_commands(ENetHost* host, ENetPeer* peer, ENetList* sent_unreliable_commands) {
  ENetProtocol* command = &host->commands[host->command_count];
  ENetBuffer* buffer = &host->buffers[host->buffer_count];
  ENetProtocol* const commands_end = host->commands + ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS;
  ENetBuffer* const buffers_end = host->buffers + ENET_BUFFER_MAXIMUM;
  ENetChannel* channel = nullptr;
  uint16_t reliable_window = 0;
  int window_wrap = 0;
  int can_ping = 1;

  ENetListIterator current_command = enet_list_begin(&peer->outgoing_commands);
  ENetListIterator current_send_reliable = enet_list_begin(&peer->outgoing_send_reliable_commands);

  for (;;) {
    ENetOutgoingCommand* outgoing_command;
    if (current_command != enet_list_end(&peer->outgoing_commands)) {
      outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current_command);
      if (current_send_reliable != enet_list_end(&peer->outgoing_send_reliable_commands) &&
          enet_time_less(reinterpret_cast<ENetOutgoingCommand*>(current_send_reliable)->queue_time,
                         outgoing_command->queue_time)) {
        outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current_send_reliable);
        current_send_reliable = enet_list_next(current_send_reliable);
      } else {
        current_command = enet_list_next(current_command);
      }
    } else if (current_send_reliable != enet_list_end(&peer->outgoing_send_reliable_commands)) {
      outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current_send_reliable);
      current_send_reliable = enet_list_next(current_send_reliable);
    } else {
      break;
    }

    if (outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
      channel = outgoing_command->command.header.channel_id < peer->channel_count
                    ? &peer->channels[outgoing_command->command.header.channel_id]
                    : nullptr;
      reliable_window = outgoing_command->reliable_sequence_number / ENET_PEER_RELIABLE_WINDOW_SIZE;
      if (channel != nullptr) {
        if (window_wrap) {
          continue;
        }
        constexpr uint32_t window_mask = (1u << (ENET_PEER_FREE_RELIABLE_WINDOWS + 2)) - 1;
        if (outgoing_command->send_attempts < 1 &&
            !(outgoing_command->reliable_sequence_number % ENET_PEER_RELIABLE_WINDOW_SIZE) &&
            (channel->reliable_windows[(reliable_window + ENET_PEER_RELIABLE_WINDOWS - 1) %
                                       ENET_PEER_RELIABLE_WINDOWS] >=
                 ENET_PEER_RELIABLE_WINDOW_SIZE ||
             channel->used_reliable_windows &
                 ((window_mask << reliable_window) |
                  (window_mask >> (ENET_PEER_RELIABLE_WINDOWS - reliable_window))))) {
          window_wrap = 1;
          current_send_reliable = enet_list_end(&peer->outgoing_send_reliable_commands);
          continue;
        }
      }
      if (outgoing_command->packet != nullptr) {
        uint32_t window_size =
            (peer->packet_throttle * peer->window_size) / ENET_PEER_PACKET_THROTTLE_SCALE;
        if (peer->reliable_data_in_transit + outgoing_command->fragment_length >
            max_u32(window_size, peer->mtu)) {
          current_send_reliable = enet_list_end(&peer->outgoing_send_reliable_commands);
          continue;
        }
      }
      can_ping = 0;
    }

    size_t command_size =
        command_sizes[outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_MASK];
    if (command >= commands_end || buffer + 1 >= buffers_end ||
        peer->mtu - host->packet_size < command_size ||
        (outgoing_command->packet != nullptr &&
         static_cast<uint16_t>(peer->mtu - host->packet_size) <
             static_cast<uint16_t>(command_size + outgoing_command->fragment_length))) {
      peer->flags |= ENET_PEER_FLAG_CONTINUE_SENDING;
      break;
    }

    if (outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
      if (channel != nullptr && outgoing_command->send_attempts < 1) {
        channel->used_reliable_windows |= static_cast<uint16_t>(1u << reliable_window);
        ++channel->reliable_windows[reliable_window];
      }
      ++outgoing_command->send_attempts;
      if (outgoing_command->round_trip_timeout == 0) {
        outgoing_command->round_trip_timeout = base_round_trip_timeout(peer);
      }
      if (enet_list_empty(&peer->sent_reliable_commands)) {
        peer->next_timeout = host->service_time + outgoing_command->round_trip_timeout;
      }
      outgoing_command->sent_time = host->service_time;
      enet_list_insert(enet_list_end(&peer->sent_reliable_commands),
                       enet_list_remove(&outgoing_command->outgoing_command_list));
      host->header_flags |= ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
      peer->reliable_data_in_transit += outgoing_command->fragment_length;
    } else {
      if (outgoing_command->packet != nullptr && outgoing_command->fragment_offset == 0) {
        peer->packet_throttle_counter += ENET_PEER_PACKET_THROTTLE_COUNTER;
        peer->packet_throttle_counter %= ENET_PEER_PACKET_THROTTLE_SCALE;
        if (peer->packet_throttle_counter > peer->packet_throttle) {
          // Throttled: the whole packet goes, with all of its fragments.
          uint16_t reliable_sequence_number = outgoing_command->reliable_sequence_number;
          uint16_t unreliable_sequence_number = outgoing_command->unreliable_sequence_number;
          for (;;) {
            release_packet_reference(outgoing_command->packet, false);
            enet_list_remove(&outgoing_command->outgoing_command_list);
            enet_free(outgoing_command);
            if (current_command == enet_list_end(&peer->outgoing_commands)) {
              break;
            }
            outgoing_command = reinterpret_cast<ENetOutgoingCommand*>(current_command);
            if (outgoing_command->reliable_sequence_number != reliable_sequence_number ||
                outgoing_command->unreliable_sequence_number != unreliable_sequence_number) {
              break;
            }
            current_command = enet_list_next(current_command);
          }
          continue;
        }
      }
      enet_list_remove(&outgoing_command->outgoing_command_list);
      if (outgoing_command->packet != nullptr) {
        enet_list_insert(enet_list_end(sent_unreliable_commands), outgoing_command);
      }
    }

    buffer->data = command;
    buffer->data_length = command_size;
    host->packet_size += buffer->data_length;
    *command = outgoing_command->command;

    if (outgoing_command->packet != nullptr) {
      ++buffer;
      buffer->data = outgoing_command->packet->data + outgoing_command->fragment_offset;
      buffer->data_length = outgoing_command->fragment_length;
      host->packet_size += outgoing_command->fragment_length;
    } else if (!(outgoing_command->command.header.command &
                 ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) {
      enet_free(outgoing_command);
    }

    ++peer->packets_sent;
    ++command;
    ++buffer;
  }

  host->command_count = static_cast<size_t>(command - host->commands);
  host->buffer_count = static_cast<size_t>(buffer - host->buffers);

  if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER && !enet_peer_has_outgoing_commands(peer) &&
      enet_list_empty(sent_unreliable_commands)) {
    enet_peer_disconnect(peer, peer->event_data);
  }
  return can_ping;
}

// Service-loop wait: the time left until the deadline, cut short by every slot's next
// retransmission timer and ping time.
uint32_t service_wait(ENetHost* host, uint32_t deadline) {
  uint32_t wait = enet_time_difference(deadline, host->service_time);
  for (ENetPeer* peer = host->peers; peer < host->peers + host->peer_count; ++peer) {
    uint32_t until_timeout = peer->next_timeout - host->service_time;
    if (until_timeout < wait && until_timeout < ENET_TIME_OVERFLOW) {
      wait = until_timeout + 1;
    }
    if (peer->last_receive_time != 0 && peer->last_send_time != 0) {
      uint32_t elapsed = min_u32(enet_time_difference(host->service_time, peer->last_send_time),
                                 enet_time_difference(host->service_time, peer->last_receive_time));
      if (elapsed < peer->ping_interval) {
        wait = min_u32(wait, peer->ping_interval - elapsed);
      } else if (peer->state == ENET_PEER_STATE_CONNECTED &&
                 enet_list_empty(&peer->sent_reliable_commands)) {
        // A ping is due and the next send step will queue it. While reliable commands are
        // in flight no ping goes out, and their timer above bounds the wait instead of
        // spinning until it fires.
        return 0;
      }
    } else {
      wait = min_u32(wait, peer->ping_interval);
    }
  }
  return wait;
}

} // namespace

namespace enet_detail {
int handle_datagram(ENetHost* host, ENetEvent* event) {
  return handle_incoming_commands(host, event);
}
} // namespace enet_detail

extern "C" {

size_t enet_protocol_command_size(uint8_t command_number) {
  const uint8_t number = command_number & ENET_PROTOCOL_COMMAND_MASK;
  return number < ENET_PROTOCOL_COMMAND_COUNT ? command_sizes[number] : 0;
}

int enet_protocol_dispatch_incoming_commands(ENetHost* host, ENetEvent* event) {
  while (!enet_list_empty(&host->dispatch_queue)) {
    ENetPeer* peer = peer_of_dispatch_node(
        static_cast<ENetListIterator>(enet_list_remove(enet_list_begin(&host->dispatch_queue))));
    peer->flags &= ~ENET_PEER_FLAG_NEEDS_DISPATCH;

    switch (peer->state) {
    case ENET_PEER_STATE_CONNECTION_PENDING:
    case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
      change_state(peer, ENET_PEER_STATE_CONNECTED);
      event->type = ENET_EVENT_TYPE_CONNECT;
      event->peer = peer;
      event->data = peer->event_data;
      return 1;

    case ENET_PEER_STATE_ZOMBIE:
      host->recalculate_bandwidth_limits = 1;
      event->type = ENET_EVENT_TYPE_DISCONNECT;
      event->peer = peer;
      event->data = peer->event_data;
      enet_peer_reset(peer);
      return 1;

    case ENET_PEER_STATE_CONNECTED:
      if (enet_list_empty(&peer->dispatched_commands)) {
        continue;
      }
      event->packet = enet_peer_receive(peer, &event->channel_id);
      if (event->packet == nullptr) {
        continue;
      }
      event->type = ENET_EVENT_TYPE_RECEIVE;
      event->peer = peer;
      if (!enet_list_empty(&peer->dispatched_commands)) {
        peer->flags |= ENET_PEER_FLAG_NEEDS_DISPATCH;
        enet_list_insert(enet_list_end(&host->dispatch_queue), &peer->dispatch_list);
      }
      return 1;

    default:
      break;
    }
  }
  return 0;
}

int enet_protocol_send_outgoing_commands(ENetHost* host, ENetEvent* event, int check_for_timeouts) {
  uint8_t header_data[sizeof(ENetProtocolHeader) + sizeof(uint32_t)];
  int continue_sending = 0;

  for (int send_pass = 0; send_pass <= continue_sending; ++send_pass) {
    for (ENetPeer* peer = host->peers; peer < host->peers + host->peer_count; ++peer) {
      if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
          (send_pass > 0 && !(peer->flags & ENET_PEER_FLAG_CONTINUE_SENDING))) {
        continue;
      }
      peer->flags &= ~ENET_PEER_FLAG_CONTINUE_SENDING;

      host->header_flags = 0;
      host->command_count = 0;
      host->buffer_count = 1;
      host->packet_size = sizeof(ENetProtocolHeader);

      if (!enet_list_empty(&peer->acknowledgements)) {
        send_acknowledgements(host, peer);
      }

      if (check_for_timeouts != 0 && !enet_list_empty(&peer->sent_reliable_commands) &&
          enet_time_greater_equal(host->service_time, peer->next_timeout) &&
          check_timeouts(host, peer, event) == 1) {
        if (event != nullptr && event->type != ENET_EVENT_TYPE_NONE) {
          return 1;
        }
        continue;
      }

      ENetList sent_unreliable_commands;
      enet_list_clear(&sent_unreliable_commands);

      if (((enet_list_empty(&peer->outgoing_commands) &&
            enet_list_empty(&peer->outgoing_send_reliable_commands)) ||
           check_outgoing_commands(host, peer, &sent_unreliable_commands)) &&
          enet_list_empty(&peer->sent_reliable_commands) &&
          enet_time_difference(host->service_time, peer->last_receive_time) >=
              peer->ping_interval &&
          peer->mtu - host->packet_size >= sizeof(ENetProtocolPing)) {
        enet_peer_ping(peer);
        check_outgoing_commands(host, peer, &sent_unreliable_commands);
      }

      if (host->command_count == 0) {
        continue;
      }

      if (peer->packet_loss_epoch == 0) {
        peer->packet_loss_epoch = host->service_time;
      } else if (enet_time_difference(host->service_time, peer->packet_loss_epoch) >=
                     ENET_PEER_PACKET_LOSS_INTERVAL &&
                 peer->packets_sent > 0) {
        uint32_t packet_loss = static_cast<uint32_t>(
            (uint64_t{peer->packets_lost} * ENET_PEER_PACKET_LOSS_SCALE) / peer->packets_sent);
        uint32_t difference = packet_loss > peer->packet_loss ? packet_loss - peer->packet_loss
                                                              : peer->packet_loss - packet_loss;
        peer->packet_loss_variance = (peer->packet_loss_variance * 3 + difference) / 4;
        peer->packet_loss = (peer->packet_loss * 7 + packet_loss) / 8;
        peer->packet_loss_epoch = host->service_time;
        peer->packets_sent = 0;
        peer->packets_lost = 0;
      }

      host->buffers[0].data = header_data;
      if (host->header_flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) {
        uint16_t sent_time = host_to_net_16(static_cast<uint16_t>(host->service_time & 0xFFFF));
        std::memcpy(header_data + short_header_size, &sent_time, sizeof(sent_time));
        host->buffers[0].data_length = sizeof(ENetProtocolHeader);
      } else {
        host->buffers[0].data_length = short_header_size;
      }

      size_t should_compress = 0;
      if (host->compressor.context != nullptr && host->compressor.compress != nullptr) {
        size_t original_size = host->packet_size - sizeof(ENetProtocolHeader);
        size_t compressed_size = host->compressor.compress(
            host->compressor.context, &host->buffers[1], host->buffer_count - 1, original_size,
            host->packet_data[1], original_size);
        if (compressed_size > 0 && compressed_size < original_size) {
          host->header_flags |= ENET_PROTOCOL_HEADER_FLAG_COMPRESSED;
          should_compress = compressed_size;
        }
      }

      if (peer->outgoing_peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        host->header_flags |= peer->outgoing_session_id << ENET_PROTOCOL_HEADER_SESSION_SHIFT;
      }
      uint16_t peer_field =
          host_to_net_16(static_cast<uint16_t>(peer->outgoing_peer_id | host->header_flags));
      std::memcpy(header_data, &peer_field, sizeof(peer_field));

      if (host->checksum != nullptr) {
        uint8_t* checksum_field = header_data + host->buffers[0].data_length;
        uint32_t seed =
            peer->outgoing_peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID ? peer->connect_id : 0;
        std::memcpy(checksum_field, &seed, sizeof(seed));
        host->buffers[0].data_length += sizeof(uint32_t);
        uint32_t checksum = host->checksum(host->buffers, host->buffer_count);
        std::memcpy(checksum_field, &checksum, sizeof(checksum));
      }

      if (should_compress > 0) {
        host->buffers[1].data = host->packet_data[1];
        host->buffers[1].data_length = should_compress;
        host->buffer_count = 2;
      }

      peer->last_send_time = host->service_time;

      // Some networks drop marked datagrams; a connect that keeps failing goes out unmarked
      // from then on.
      if ((peer->state == ENET_PEER_STATE_CONNECTING ||
           peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) &&
          peer->packets_lost == 3) {
        enet_socket_set_option(host->socket, ENET_SOCKOPT_QOS, 0);
      }

      int sent_length = enet_socket_send(host->socket, &peer->address,
                                         host->bound_to_wildcard ? &peer->local_address : nullptr,
                                         host->buffers, host->buffer_count);

      remove_sent_unreliable_commands(peer, &sent_unreliable_commands);

      if (sent_length < 0) {
        return -1;
      }
      host->total_sent_data += static_cast<uint32_t>(sent_length);
      ++host->total_sent_packets;

      if (peer->flags & ENET_PEER_FLAG_CONTINUE_SENDING) {
        continue_sending = send_pass + 1;
      }
    }
  }
  return 0;
}

int enet_host_service(ENetHost* host, ENetEvent* event, uint32_t timeout) {
  if (event != nullptr) {
    event->type = ENET_EVENT_TYPE_NONE;
    event->peer = nullptr;
    event->packet = nullptr;
    if (int result = enet_protocol_dispatch_incoming_commands(host, event); ends_service(result)) {
      return result;
    }
  }

  host->service_time = enet_time_get();
  const uint32_t deadline = host->service_time + timeout;

  for (;;) {
    if (enet_time_difference(host->service_time, host->bandwidth_throttle_epoch) >=
        ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL) {
      enet_host_bandwidth_throttle(host);
    }

    if (int result = enet_protocol_send_outgoing_commands(host, event, 1); ends_service(result)) {
      return result;
    }

    if (int result = receive_incoming_commands(host, event); ends_service(result)) {
      return result;
    }

    if (int result = enet_protocol_send_outgoing_commands(host, event, 1); ends_service(result)) {
      return result;
    }

    if (event != nullptr) {
      if (int result = enet_protocol_dispatch_incoming_commands(host, event);
          ends_service(result)) {
        return result;
      }
    }

    if (enet_time_greater_equal(host->service_time, deadline)) {
      return 0;
    }

    for (;;) {
      host->service_time = enet_time_get();
      if (enet_time_greater_equal(host->service_time, deadline)) {
        return 0;
      }
      uint32_t wait = service_wait(host, deadline);
      if (wait == 0) {
        break;
      }
      uint32_t wait_condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
      if (enet_socket_wait(host->socket, &wait_condition, wait) != 0) {
        return -1;
      }
      if (!(wait_condition & ENET_SOCKET_WAIT_INTERRUPT)) {
        break;
      }
    }
    host->service_time = enet_time_get();
  }
}

} // extern "C"
