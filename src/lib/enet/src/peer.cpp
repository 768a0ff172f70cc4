// Peers: queueing outgoing commands, ordering and reassembling incoming ones, and the
// application-side connection calls.

#include <cstring>

#include "internal.h"

using namespace enet_detail;

namespace {

// Returned for a command that is dropped without error (duplicate, stale, outside the
// windows); callers only compare it with null.
ENetIncomingCommand dropped_command;

void queue_for_dispatch(ENetPeer* peer) {
  if (!(peer->flags & ENET_PEER_FLAG_NEEDS_DISPATCH)) {
    enet_list_insert(enet_list_end(&peer->host->dispatch_queue), &peer->dispatch_list);
    peer->flags |= ENET_PEER_FLAG_NEEDS_DISPATCH;
  }
}

void reset_outgoing_commands(ENetList* queue) {
  while (!enet_list_empty(queue)) {
    auto* outgoing_command =
        static_cast<ENetOutgoingCommand*>(enet_list_remove(enet_list_begin(queue)));
    release_packet_reference(outgoing_command->packet, false);
    enet_free(outgoing_command);
  }
}

// Frees the incoming commands from start up to (not including) end, except exclude. A freed
// command's packet was never handed to the application, so it no longer counts as waiting.
void remove_incoming_commands(ENetPeer* peer, ENetListIterator start, ENetListIterator end,
                              ENetIncomingCommand* exclude) {
  for (ENetListIterator current = start; current != end;) {
    auto* incoming_command = reinterpret_cast<ENetIncomingCommand*>(current);
    current = enet_list_next(current);
    if (incoming_command == exclude) {
      continue;
    }
    enet_list_remove(&incoming_command->incoming_command_list);
    if (incoming_command->packet != nullptr) {
      size_t length = incoming_command->packet->data_length;
      peer->total_waiting_data -=
          length < peer->total_waiting_data ? length : peer->total_waiting_data;
      release_packet_reference(incoming_command->packet, false);
    }
    if (incoming_command->fragments != nullptr) {
      enet_free(incoming_command->fragments);
    }
    enet_free(incoming_command);
  }
}

void reset_incoming_commands(ENetPeer* peer, ENetList* queue) {
  remove_incoming_commands(peer, enet_list_begin(queue), enet_list_end(queue), nullptr);
}

} // namespace

namespace enet_detail {

ENetIncomingCommand* find_incoming(ENetChannel* channel, bool unreliable,
                                   uint16_t reliable_sequence_number,
                                   uint16_t unreliable_sequence_number,
                                   ENetListIterator* position) {
  ENetList* queue =
      unreliable ? &channel->incoming_unreliable_commands : &channel->incoming_reliable_commands;
  const uint16_t channel_sequence = channel->incoming_reliable_sequence_number;
  ENetIncomingCommand* same = nullptr;
  ENetListIterator current = enet_list_previous(enet_list_end(queue));
  for (; current != enet_list_end(queue); current = enet_list_previous(current)) {
    auto* queued = reinterpret_cast<ENetIncomingCommand*>(current);
    // Sequence numbers below the channel's current one have wrapped and sort after the rest.
    if (reliable_sequence_number >= channel_sequence) {
      if (queued->reliable_sequence_number < channel_sequence) {
        continue;
      }
    } else if (queued->reliable_sequence_number >= channel_sequence) {
      break;
    }
    if (queued->reliable_sequence_number != reliable_sequence_number) {
      if (queued->reliable_sequence_number < reliable_sequence_number) {
        break;
      }
      continue;
    }
    if (unreliable && queued->unreliable_sequence_number != unreliable_sequence_number) {
      if (queued->unreliable_sequence_number < unreliable_sequence_number) {
        break;
      }
      continue;
    }
    same = queued;
    break;
  }
  if (position != nullptr) {
    *position = current;
  }
  return same;
}

} // namespace enet_detail

extern "C" {

void enet_peer_on_connect(ENetPeer* peer) {
  if (!counts_as_connected(peer)) {
    if (peer->incoming_bandwidth != 0) {
      ++peer->host->bandwidth_limited_peers;
    }
    ++peer->host->connected_peers;
  }
}

void enet_peer_on_disconnect(ENetPeer* peer) {
  if (counts_as_connected(peer)) {
    if (peer->incoming_bandwidth != 0) {
      --peer->host->bandwidth_limited_peers;
    }
    --peer->host->connected_peers;
  }
}

int enet_peer_throttle(ENetPeer* peer, uint32_t rtt) {
  if (peer->last_round_trip_time <= peer->last_round_trip_time_variance) {
    peer->packet_throttle = peer->packet_throttle_limit;
  } else if (rtt <= peer->last_round_trip_time) {
    peer->packet_throttle += peer->packet_throttle_acceleration;
    if (peer->packet_throttle > peer->packet_throttle_limit) {
      peer->packet_throttle = peer->packet_throttle_limit;
    }
    return 1;
  } else if (rtt > peer->last_round_trip_time + 2 * peer->last_round_trip_time_variance) {
    if (peer->packet_throttle > peer->packet_throttle_deceleration) {
      peer->packet_throttle -= peer->packet_throttle_deceleration;
    } else {
      peer->packet_throttle = 0;
    }
    return -1;
  }
  return 0;
}

void enet_peer_throttle_configure(ENetPeer* peer, uint32_t interval, uint32_t acceleration,
                                  uint32_t deceleration) {
  peer->packet_throttle_interval = interval;
  peer->packet_throttle_acceleration = acceleration;
  peer->packet_throttle_deceleration = deceleration;

  ENetProtocol command{};
  command.header.command =
      ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  command.header.channel_id = 0xFF;
  command.throttle_configure.packet_throttle_interval = host_to_net_32(interval);
  command.throttle_configure.packet_throttle_acceleration = host_to_net_32(acceleration);
  command.throttle_configure.packet_throttle_deceleration = host_to_net_32(deceleration);
  enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);
}

int enet_peer_has_outgoing_commands(ENetPeer* peer) {
  if (enet_list_empty(&peer->outgoing_commands) &&
      enet_list_empty(&peer->outgoing_send_reliable_commands) &&
      enet_list_empty(&peer->sent_reliable_commands)) {
    return 0;
  }
  return 1;
}

int enet_peer_send(ENetPeer* peer, uint8_t channel_id, ENetPacket* packet) {
  if (peer->state != ENET_PEER_STATE_CONNECTED || channel_id >= peer->channel_count ||
      packet->data_length > peer->host->maximum_packet_size) {
    return -1;
  }

  ENetChannel* channel = &peer->channels[channel_id];
  size_t fragment_length =
      peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
  if (peer->host->checksum != nullptr) {
    fragment_length -= sizeof(uint32_t);
  }

  if (packet->data_length > fragment_length) {
    size_t fragment_count = (packet->data_length + fragment_length - 1) / fragment_length;
    if (fragment_count > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT) {
      return -1;
    }

    uint8_t command_number;
    uint16_t start_sequence_number;
    if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT)) ==
            ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT &&
        channel->outgoing_unreliable_sequence_number < 0xFFFF) {
      command_number = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
      start_sequence_number =
          host_to_net_16(static_cast<uint16_t>(channel->outgoing_unreliable_sequence_number + 1));
    } else {
      command_number = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
      start_sequence_number =
          host_to_net_16(static_cast<uint16_t>(channel->outgoing_reliable_sequence_number + 1));
    }

    ENetList fragments;
    enet_list_clear(&fragments);
    uint32_t fragment_number = 0;
    for (size_t fragment_offset = 0; fragment_offset < packet->data_length;
         ++fragment_number, fragment_offset += fragment_length) {
      if (packet->data_length - fragment_offset < fragment_length) {
        fragment_length = packet->data_length - fragment_offset;
      }
      auto* fragment = static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
      if (fragment == nullptr) {
        while (!enet_list_empty(&fragments)) {
          enet_free(enet_list_remove(enet_list_begin(&fragments)));
        }
        return -1;
      }
      std::memset(fragment, 0, sizeof(ENetOutgoingCommand));
      fragment->fragment_offset = static_cast<uint32_t>(fragment_offset);
      fragment->fragment_length = static_cast<uint16_t>(fragment_length);
      fragment->packet = packet;
      fragment->command.header.command = command_number;
      fragment->command.header.channel_id = channel_id;
      fragment->command.send_fragment.start_sequence_number = start_sequence_number;
      fragment->command.send_fragment.data_length =
          host_to_net_16(static_cast<uint16_t>(fragment_length));
      fragment->command.send_fragment.fragment_count =
          host_to_net_32(static_cast<uint32_t>(fragment_count));
      fragment->command.send_fragment.fragment_number = host_to_net_32(fragment_number);
      fragment->command.send_fragment.total_length =
          host_to_net_32(static_cast<uint32_t>(packet->data_length));
      fragment->command.send_fragment.fragment_offset =
          host_to_net_32(static_cast<uint32_t>(fragment_offset));
      enet_list_insert(enet_list_end(&fragments), fragment);
    }

    packet->reference_count += fragment_number;

    while (!enet_list_empty(&fragments)) {
      auto* fragment =
          static_cast<ENetOutgoingCommand*>(enet_list_remove(enet_list_begin(&fragments)));
      enet_peer_setup_outgoing_command(peer, fragment);
    }
    return 0;
  }

  ENetProtocol command{};
  command.header.channel_id = channel_id;
  if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED)) ==
      ENET_PACKET_FLAG_UNSEQUENCED) {
    command.header.command =
        ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
    command.send_unsequenced.data_length =
        host_to_net_16(static_cast<uint16_t>(packet->data_length));
  } else if ((packet->flags & ENET_PACKET_FLAG_RELIABLE) ||
             channel->outgoing_unreliable_sequence_number >= 0xFFFF) {
    command.header.command =
        ENET_PROTOCOL_COMMAND_SEND_RELIABLE | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    command.send_reliable.data_length = host_to_net_16(static_cast<uint16_t>(packet->data_length));
  } else {
    command.header.command = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE;
    command.send_unreliable.data_length =
        host_to_net_16(static_cast<uint16_t>(packet->data_length));
  }

  if (enet_peer_queue_outgoing_command(peer, &command, packet, 0,
                                       static_cast<uint16_t>(packet->data_length)) == nullptr) {
    return -1;
  }
  return 0;
}

ENetPacket* enet_peer_receive(ENetPeer* peer, uint8_t* channel_id) {
  if (enet_list_empty(&peer->dispatched_commands)) {
    return nullptr;
  }
  auto* incoming_command = static_cast<ENetIncomingCommand*>(
      enet_list_remove(enet_list_begin(&peer->dispatched_commands)));
  if (channel_id != nullptr) {
    *channel_id = incoming_command->command.header.channel_id;
  }
  ENetPacket* packet = incoming_command->packet;
  --packet->reference_count;
  if (incoming_command->fragments != nullptr) {
    enet_free(incoming_command->fragments);
  }
  enet_free(incoming_command);

  peer->total_waiting_data -= packet->data_length < peer->total_waiting_data
                                  ? packet->data_length
                                  : peer->total_waiting_data;
  return packet;
}

void enet_peer_reset_queues(ENetPeer* peer) {
  if (peer->flags & ENET_PEER_FLAG_NEEDS_DISPATCH) {
    enet_list_remove(&peer->dispatch_list);
    peer->flags &= ~ENET_PEER_FLAG_NEEDS_DISPATCH;
  }

  while (!enet_list_empty(&peer->acknowledgements)) {
    enet_free(enet_list_remove(enet_list_begin(&peer->acknowledgements)));
  }

  reset_outgoing_commands(&peer->sent_reliable_commands);
  reset_outgoing_commands(&peer->outgoing_commands);
  reset_outgoing_commands(&peer->outgoing_send_reliable_commands);
  reset_incoming_commands(peer, &peer->dispatched_commands);

  if (peer->channels != nullptr && peer->channel_count > 0) {
    for (size_t i = 0; i < peer->channel_count; ++i) {
      reset_incoming_commands(peer, &peer->channels[i].incoming_reliable_commands);
      reset_incoming_commands(peer, &peer->channels[i].incoming_unreliable_commands);
    }
    enet_free(peer->channels);
  }
  peer->channels = nullptr;
  peer->channel_count = 0;
}

void enet_peer_reset(ENetPeer* peer) {
  enet_peer_on_disconnect(peer);

  peer->outgoing_peer_id = ENET_PROTOCOL_MAXIMUM_PEER_ID;
  peer->connect_id = 0;
  peer->address_moved_time = 0;
  peer->state = ENET_PEER_STATE_DISCONNECTED;
  peer->incoming_bandwidth = 0;
  peer->outgoing_bandwidth = 0;
  peer->incoming_bandwidth_throttle_epoch = 0;
  peer->outgoing_bandwidth_throttle_epoch = 0;
  peer->incoming_data_total = 0;
  peer->outgoing_data_total = 0;
  peer->last_send_time = 0;
  peer->last_receive_time = 0;
  peer->next_timeout = 0;
  peer->earliest_timeout = 0;
  peer->packet_loss_epoch = 0;
  peer->packets_sent = 0;
  peer->packets_lost = 0;
  peer->packet_loss = 0;
  peer->packet_loss_variance = 0;
  peer->packet_throttle = ENET_PEER_DEFAULT_PACKET_THROTTLE;
  peer->packet_throttle_limit = ENET_PEER_PACKET_THROTTLE_SCALE;
  peer->packet_throttle_counter = 0;
  peer->packet_throttle_epoch = 0;
  peer->packet_throttle_acceleration = ENET_PEER_PACKET_THROTTLE_ACCELERATION;
  peer->packet_throttle_deceleration = ENET_PEER_PACKET_THROTTLE_DECELERATION;
  peer->packet_throttle_interval = ENET_PEER_PACKET_THROTTLE_INTERVAL;
  peer->ping_interval = ENET_PEER_PING_INTERVAL;
  peer->timeout_limit = ENET_PEER_TIMEOUT_LIMIT;
  peer->timeout_minimum = ENET_PEER_TIMEOUT_MINIMUM;
  peer->timeout_maximum = ENET_PEER_TIMEOUT_MAXIMUM;
  peer->last_round_trip_time = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
  peer->lowest_round_trip_time = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
  peer->last_round_trip_time_variance = 0;
  peer->highest_round_trip_time_variance = 0;
  peer->round_trip_time = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
  peer->round_trip_time_variance = 0;
  peer->mtu = peer->host->mtu;
  peer->reliable_data_in_transit = 0;
  peer->outgoing_reliable_sequence_number = 0;
  peer->window_size = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
  peer->incoming_unsequenced_group = 0;
  peer->outgoing_unsequenced_group = 0;
  peer->event_data = 0;
  peer->total_waiting_data = 0;
  peer->flags = 0;
  std::memset(peer->unsequenced_window, 0, sizeof(peer->unsequenced_window));

  enet_peer_reset_queues(peer);
}

void enet_peer_ping(ENetPeer* peer) {
  if (peer->state != ENET_PEER_STATE_CONNECTED) {
    return;
  }
  ENetProtocol command{};
  command.header.command = ENET_PROTOCOL_COMMAND_PING | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  command.header.channel_id = 0xFF;
  enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);
}

void enet_peer_ping_interval(ENetPeer* peer, uint32_t ping_interval) {
  peer->ping_interval = ping_interval ? ping_interval : ENET_PEER_PING_INTERVAL;
}

void enet_peer_timeout(ENetPeer* peer, uint32_t timeout_limit, uint32_t timeout_minimum,
                       uint32_t timeout_maximum) {
  peer->timeout_limit = timeout_limit ? timeout_limit : ENET_PEER_TIMEOUT_LIMIT;
  peer->timeout_minimum = timeout_minimum ? timeout_minimum : ENET_PEER_TIMEOUT_MINIMUM;
  peer->timeout_maximum = timeout_maximum ? timeout_maximum : ENET_PEER_TIMEOUT_MAXIMUM;
}

void enet_peer_disconnect_now(ENetPeer* peer, uint32_t data) {
  if (peer->state == ENET_PEER_STATE_DISCONNECTED) {
    return;
  }
  if (peer->state != ENET_PEER_STATE_ZOMBIE && peer->state != ENET_PEER_STATE_DISCONNECTING) {
    enet_peer_reset_queues(peer);

    ENetProtocol command{};
    command.header.command =
        ENET_PROTOCOL_COMMAND_DISCONNECT | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
    command.header.channel_id = 0xFF;
    command.disconnect.data = host_to_net_32(data);
    enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);

    enet_host_flush(peer->host);
  }
  enet_peer_reset(peer);
}

void enet_peer_disconnect(ENetPeer* peer, uint32_t data) {
  if (peer->state == ENET_PEER_STATE_DISCONNECTING || peer->state == ENET_PEER_STATE_DISCONNECTED ||
      peer->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT ||
      peer->state == ENET_PEER_STATE_ZOMBIE) {
    return;
  }

  enet_peer_reset_queues(peer);

  ENetProtocol command{};
  command.header.command = ENET_PROTOCOL_COMMAND_DISCONNECT;
  command.header.channel_id = 0xFF;
  command.disconnect.data = host_to_net_32(data);
  if (counts_as_connected(peer)) {
    command.header.command |= ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  } else {
    command.header.command |= ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
  }
  enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);

  if (counts_as_connected(peer)) {
    enet_peer_on_disconnect(peer);
    peer->state = ENET_PEER_STATE_DISCONNECTING;
  } else {
    enet_host_flush(peer->host);
    enet_peer_reset(peer);
  }
}

void enet_peer_disconnect_later(ENetPeer* peer, uint32_t data) {
  if (counts_as_connected(peer) && enet_peer_has_outgoing_commands(peer)) {
    peer->state = ENET_PEER_STATE_DISCONNECT_LATER;
    peer->event_data = data;
  } else {
    enet_peer_disconnect(peer, data);
  }
}

ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command,
                                                     uint16_t sent_time) {
  if (command->header.channel_id < peer->channel_count) {
    const ENetChannel* channel = &peer->channels[command->header.channel_id];
    uint16_t sequence = command->header.reliable_sequence_number;
    uint16_t reliable_window =
        relative_window(sequence, channel->incoming_reliable_sequence_number);
    uint16_t current_window =
        channel->incoming_reliable_sequence_number / ENET_PEER_RELIABLE_WINDOW_SIZE;
    // The two windows just past the free range: acknowledging them would let the sender run
    // into sequence numbers this side still has to tell apart.
    if (reliable_window >= current_window + ENET_PEER_FREE_RELIABLE_WINDOWS - 1 &&
        reliable_window <= current_window + ENET_PEER_FREE_RELIABLE_WINDOWS) {
      return nullptr;
    }
  }

  auto* acknowledgement =
      static_cast<ENetAcknowledgement*>(enet_malloc(sizeof(ENetAcknowledgement)));
  if (acknowledgement == nullptr) {
    return nullptr;
  }
  peer->outgoing_data_total += sizeof(ENetProtocolAcknowledge);
  acknowledgement->sent_time = sent_time;
  acknowledgement->command = *command;
  enet_list_insert(enet_list_end(&peer->acknowledgements), acknowledgement);
  return acknowledgement;
}

void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* outgoing_command) {
  peer->outgoing_data_total +=
      static_cast<uint32_t>(enet_protocol_command_size(outgoing_command->command.header.command) +
                            outgoing_command->fragment_length);

  if (outgoing_command->command.header.channel_id == 0xFF) {
    ++peer->outgoing_reliable_sequence_number;
    outgoing_command->reliable_sequence_number = peer->outgoing_reliable_sequence_number;
    outgoing_command->unreliable_sequence_number = 0;
  } else {
    ENetChannel* channel = &peer->channels[outgoing_command->command.header.channel_id];
    if (outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
      ++channel->outgoing_reliable_sequence_number;
      channel->outgoing_unreliable_sequence_number = 0;
      outgoing_command->reliable_sequence_number = channel->outgoing_reliable_sequence_number;
      outgoing_command->unreliable_sequence_number = 0;
    } else if (outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED) {
      ++peer->outgoing_unsequenced_group;
      outgoing_command->reliable_sequence_number = 0;
      outgoing_command->unreliable_sequence_number = 0;
    } else {
      if (outgoing_command->fragment_offset == 0) {
        ++channel->outgoing_unreliable_sequence_number;
      }
      outgoing_command->reliable_sequence_number = channel->outgoing_reliable_sequence_number;
      outgoing_command->unreliable_sequence_number = channel->outgoing_unreliable_sequence_number;
    }
  }

  outgoing_command->send_attempts = 0;
  outgoing_command->sent_time = 0;
  outgoing_command->round_trip_timeout = 0;
  outgoing_command->command.header.reliable_sequence_number =
      host_to_net_16(outgoing_command->reliable_sequence_number);
  outgoing_command->queue_time = ++peer->host->total_queued;

  switch (outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_MASK) {
  case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
    outgoing_command->command.send_unreliable.unreliable_sequence_number =
        host_to_net_16(outgoing_command->unreliable_sequence_number);
    break;
  case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
    outgoing_command->command.send_unsequenced.unsequenced_group =
        host_to_net_16(peer->outgoing_unsequenced_group);
    break;
  default:
    break;
  }

  if ((outgoing_command->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) != 0 &&
      outgoing_command->packet != nullptr) {
    enet_list_insert(enet_list_end(&peer->outgoing_send_reliable_commands), outgoing_command);
  } else {
    enet_list_insert(enet_list_end(&peer->outgoing_commands), outgoing_command);
  }
}

ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, uint32_t offset,
                                                      uint16_t length) {
  auto* outgoing_command =
      static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
  if (outgoing_command == nullptr) {
    return nullptr;
  }
  std::memset(outgoing_command, 0, sizeof(ENetOutgoingCommand));
  outgoing_command->command = *command;
  outgoing_command->fragment_offset = offset;
  outgoing_command->fragment_length = length;
  outgoing_command->packet = packet;
  if (packet != nullptr) {
    ++packet->reference_count;
  }
  enet_peer_setup_outgoing_command(peer, outgoing_command);
  return outgoing_command;
}

void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                     ENetIncomingCommand* queued_command) {
  ENetList* list = &channel->incoming_unreliable_commands;
  ENetListIterator dropped_command = enet_list_begin(list);
  ENetListIterator start_command = dropped_command;
  ENetListIterator current_command = dropped_command;

  for (; current_command != enet_list_end(list);
       current_command = enet_list_next(current_command)) {
    auto* incoming_command = reinterpret_cast<ENetIncomingCommand*>(current_command);

    if ((incoming_command->command.header.command & ENET_PROTOCOL_COMMAND_MASK) ==
        ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
      continue;
    }

    if (incoming_command->reliable_sequence_number == channel->incoming_reliable_sequence_number) {
      if (incoming_command->fragments_remaining == 0) {
        channel->incoming_unreliable_sequence_number = incoming_command->unreliable_sequence_number;
        continue;
      }
      if (start_command != current_command) {
        enet_list_move(enet_list_end(&peer->dispatched_commands), start_command,
                       enet_list_previous(current_command));
        queue_for_dispatch(peer);
        dropped_command = current_command;
      } else if (dropped_command != current_command) {
        dropped_command = enet_list_previous(current_command);
      }
    } else {
      if (within_free_windows(incoming_command->reliable_sequence_number,
                              channel->incoming_reliable_sequence_number)) {
        break;
      }
      dropped_command = enet_list_next(current_command);
      if (start_command != current_command) {
        enet_list_move(enet_list_end(&peer->dispatched_commands), start_command,
                       enet_list_previous(current_command));
        queue_for_dispatch(peer);
      }
    }

    start_command = enet_list_next(current_command);
  }

  if (start_command != current_command) {
    enet_list_move(enet_list_end(&peer->dispatched_commands), start_command,
                   enet_list_previous(current_command));
    queue_for_dispatch(peer);
    dropped_command = current_command;
  }

  remove_incoming_commands(peer, enet_list_begin(list), dropped_command, queued_command);
}

void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                   ENetIncomingCommand* queued_command) {
  ENetList* list = &channel->incoming_reliable_commands;
  ENetListIterator current_command = enet_list_begin(list);
  for (; current_command != enet_list_end(list);
       current_command = enet_list_next(current_command)) {
    auto* incoming_command = reinterpret_cast<ENetIncomingCommand*>(current_command);
    if (incoming_command->fragments_remaining > 0 ||
        incoming_command->reliable_sequence_number !=
            static_cast<uint16_t>(channel->incoming_reliable_sequence_number + 1)) {
      break;
    }
    channel->incoming_reliable_sequence_number = incoming_command->reliable_sequence_number;
    if (incoming_command->fragment_count > 0) {
      channel->incoming_reliable_sequence_number += incoming_command->fragment_count - 1;
    }
  }

  if (current_command == enet_list_begin(list)) {
    return;
  }

  channel->incoming_unreliable_sequence_number = 0;
  enet_list_move(enet_list_end(&peer->dispatched_commands), enet_list_begin(list),
                 enet_list_previous(current_command));
  queue_for_dispatch(peer);

  if (!enet_list_empty(&channel->incoming_unreliable_commands)) {
    enet_peer_dispatch_incoming_unreliable_commands(peer, channel, queued_command);
  }
}

ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, size_t data_length,
                                                      uint32_t flags, uint32_t fragment_count) {
  ENetChannel* channel = &peer->channels[command->header.channel_id];
  uint32_t unreliable_sequence_number = 0;
  uint16_t reliable_sequence_number = 0;
  ENetListIterator current_command = nullptr;
  ENetPacket* packet = nullptr;
  ENetIncomingCommand* incoming_command = nullptr;
  const uint8_t command_number = command->header.command & ENET_PROTOCOL_COMMAND_MASK;

  auto discard = [&]() -> ENetIncomingCommand* {
    return fragment_count > 0 ? nullptr : &dropped_command;
  };

  if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER) {
    return discard();
  }

  if (command_number != ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
    reliable_sequence_number = command->header.reliable_sequence_number;
    if (!within_free_windows(reliable_sequence_number,
                             channel->incoming_reliable_sequence_number)) {
      return discard();
    }
  }

  switch (command_number) {
  case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
  case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
    if (reliable_sequence_number == channel->incoming_reliable_sequence_number) {
      return discard();
    }
    if (find_incoming(channel, false, reliable_sequence_number, 0, &current_command) != nullptr) {
      return discard();
    }
    break;

  case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
  case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
    unreliable_sequence_number =
        net_to_host_16(command->send_unreliable.unreliable_sequence_number);
    if (reliable_sequence_number == channel->incoming_reliable_sequence_number &&
        unreliable_sequence_number <= channel->incoming_unreliable_sequence_number) {
      return discard();
    }
    if (find_incoming(channel, true, reliable_sequence_number,
                      static_cast<uint16_t>(unreliable_sequence_number),
                      &current_command) != nullptr) {
      return discard();
    }
    break;

  case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
    current_command = enet_list_end(&channel->incoming_unreliable_commands);
    break;

  default:
    return discard();
  }

  if (peer->total_waiting_data >= peer->host->maximum_waiting_data ||
      fragment_count > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT) {
    return nullptr;
  }

  if (data == nullptr && data_length > 0) {
    // A reassembly buffer, filled by fragments as they arrive. Fragments may leave gaps, and
    // those must read as zeros, not as whatever the allocator left there.
    packet = enet_packet_create(nullptr, 0, flags);
    if (packet == nullptr) {
      return nullptr;
    }
    packet->data = static_cast<uint8_t*>(zeroed_malloc(data_length));
    if (packet->data == nullptr) {
      enet_packet_destroy(packet);
      return nullptr;
    }
    packet->data_length = data_length;
  } else {
    packet = enet_packet_create(data, data_length, flags);
    if (packet == nullptr) {
      return nullptr;
    }
  }

  incoming_command = static_cast<ENetIncomingCommand*>(enet_malloc(sizeof(ENetIncomingCommand)));
  if (incoming_command == nullptr) {
    enet_packet_destroy(packet);
    return nullptr;
  }
  incoming_command->reliable_sequence_number = command->header.reliable_sequence_number;
  incoming_command->unreliable_sequence_number = static_cast<uint16_t>(unreliable_sequence_number);
  incoming_command->command = *command;
  incoming_command->fragment_count = fragment_count;
  incoming_command->fragments_remaining = fragment_count;
  incoming_command->packet = packet;
  incoming_command->fragments = nullptr;

  if (fragment_count > 0) {
    size_t words = (fragment_count + 31) / 32;
    incoming_command->fragments = static_cast<uint32_t*>(enet_malloc(words * sizeof(uint32_t)));
    if (incoming_command->fragments == nullptr) {
      enet_free(incoming_command);
      enet_packet_destroy(packet);
      return nullptr;
    }
    std::memset(incoming_command->fragments, 0, words * sizeof(uint32_t));
  }

  ++packet->reference_count;
  peer->total_waiting_data += packet->data_length;

  enet_list_insert(enet_list_next(current_command), incoming_command);

  switch (command_number) {
  case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
  case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
    enet_peer_dispatch_incoming_reliable_commands(peer, channel, incoming_command);
    break;
  default:
    enet_peer_dispatch_incoming_unreliable_commands(peer, channel, incoming_command);
    break;
  }
  return incoming_command;
}

} // extern "C"
