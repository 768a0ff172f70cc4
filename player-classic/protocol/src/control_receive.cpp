// Receiving on the control stream: the receive loop with its socket waits and the disconnect
// interceptor, the dispatch of the host's messages, and the asynchronous callback thread.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_buffer.h"
#include "connection_state.h"
#include "control_internal.h"
#include "log.h"
#include "tf_internal.h"

namespace {

constexpr uint32_t pending_disconnect_wait_ms = 100;
constexpr uint32_t removed_interceptor_wait_ms = 1000;
constexpr uint32_t idle_socket_wait_ms = 10;
constexpr size_t control_disconnect_datagram = 12;
// A host that answers is never this quiet: it acknowledges the pings sent twice a second. A
// disconnect after such a silence is the transport's time-out, not the host's goodbye.
constexpr uint32_t host_silent_ms = control_timeout_ms / 2;

// Termination reasons the host sends.
constexpr uint16_t termination_graceful_short = 0x0100;
constexpr uint32_t termination_graceful = 0x80030023;
constexpr uint32_t termination_protected_content = 0x800E9302;
constexpr uint32_t termination_frame_conversion = 0x800E9403;

int graceful_or_early() {
  return ctl.sawFrame ? ML_ERROR_GRACEFUL_TERMINATION : ML_ERROR_UNEXPECTED_EARLY_TERMINATION;
}

void queue_async(async_callback_item_t* item) {
  int err = LbqOfferQueueItem(&ctl.asyncCallbackQueue, item, &item->entry);
  if (err != LBQ_OK) {
    QbLog("Failed to queue async callback: %d\n", err);
    std::free(item);
  }
}

async_callback_item_t* new_async(int kind, uint16_t controller) {
  auto* item = static_cast<async_callback_item_t*>(std::calloc(1, sizeof(async_callback_item_t)));
  if (item != nullptr) {
    item->kind = kind;
    item->controller = controller;
  }
  return item;
}

void handle_hdr(BYTE_BUFFER& bb) {
  uint8_t enabled = 0;
  BbGet8(&bb, &enabled);
  if (isExtensionHost()) {
    HDR_METADATA metadata{};
    uint16_t* fields = reinterpret_cast<uint16_t*>(&metadata);
    for (size_t i = 0; i < sizeof(metadata) / sizeof(uint16_t); ++i) {
      BbGet16(&bb, &fields[i]);
    }
    PltLockMutex(&ctl.hdrMutex);
    ctl.hdrMetadata = metadata;
    PltUnlockMutex(&ctl.hdrMutex);
  }
  ctl.hdrEnabled = enabled != 0;
  if (auto* item = new_async(IDX_SET_HDR_MODE, 0)) {
    queue_async(item);
  }
}

// The termination code for the host's reason.
int termination_code(BYTE_BUFFER& bb, uint16_t payloadLength) {
  if (payloadLength < 4) {
    uint16_t reason = 0;
    BbGet16(&bb, &reason);
    QbLog("Server notified termination reason: 0x%04x\n", reason);
    return reason == termination_graceful_short ? graceful_or_early() : reason;
  }
  bb.byteOrder = BYTE_ORDER_BIG;
  uint32_t reason = 0;
  BbGet32(&bb, &reason);
  QbLog("Server notified termination reason: 0x%08x\n", reason);
  switch (reason) {
  case termination_graceful:
    return graceful_or_early();
  case termination_protected_content:
    return ML_ERROR_PROTECTED_CONTENT;
  case termination_frame_conversion:
    return ML_ERROR_FRAME_CONVERSION;
  default:
    return static_cast<int>(reason);
  }
}

// One message from the host; false when the stream ended.
bool dispatch(uint16_t type, uint8_t* payload, uint16_t length) {
  const auto* t = ctl.table->types;
  BYTE_BUFFER bb;
  BbInitializeWrappedBuffer(&bb, reinterpret_cast<char*>(payload), 0, length, BYTE_ORDER_LITTLE);

  if (type == t[IDX_SET_HDR_MODE]) {
    handle_hdr(bb);
  } else if (type == t[IDX_RUMBLE_DATA]) {
    auto* item = new_async(IDX_RUMBLE_DATA, 0);
    if (item != nullptr) {
      BbAdvanceBuffer(&bb, 4);
      BbGet16(&bb, &item->controller);
      BbGet16(&bb, &item->low);
      BbGet16(&bb, &item->high);
      queue_async(item);
    }
  } else if (type == t[IDX_RUMBLE_TRIGGER_DATA]) {
    auto* item = new_async(IDX_RUMBLE_TRIGGER_DATA, 0);
    if (item != nullptr) {
      BbGet16(&bb, &item->controller);
      BbGet16(&bb, &item->low);
      BbGet16(&bb, &item->high);
      queue_async(item);
    }
  } else if (type == t[IDX_SET_MOTION_EVENT]) {
    auto* item = new_async(IDX_SET_MOTION_EVENT, 0);
    if (item != nullptr) {
      BbGet16(&bb, &item->controller);
      BbGet16(&bb, &item->low);
      BbGet8(&bb, &item->motionType);
      queue_async(item);
    }
  } else if (type == t[IDX_SET_RGB_LED]) {
    auto* item = new_async(IDX_SET_RGB_LED, 0);
    if (item != nullptr) {
      BbGet16(&bb, &item->controller);
      BbGet8(&bb, &item->r);
      BbGet8(&bb, &item->g);
      BbGet8(&bb, &item->b);
      queue_async(item);
    }
  } else if (type == t[IDX_SET_ADAPTIVE_TRIGGERS]) {
    auto* item = new_async(IDX_SET_ADAPTIVE_TRIGGERS, 0);
    if (item != nullptr) {
      BbGet16(&bb, &item->controller);
      BbGet8(&bb, &item->eventFlags);
      BbGet8(&bb, &item->typeLeft);
      BbGet8(&bb, &item->typeRight);
      BbGetBytes(&bb, item->left, sizeof(item->left));
      BbGetBytes(&bb, item->right, sizeof(item->right));
      queue_async(item);
    }
  } else if (type == t[IDX_TERMINATION]) {
    int code = termination_code(bb, length);
    PltLockMutex(&ctl.enetMutex);
    if (ctl.peer != nullptr) {
      enet_peer_disconnect_now(ctl.peer, 0);
    }
    PltUnlockMutex(&ctl.enetMutex);
    controlTerminate(code);
    return false;
  } else if (type >= 0x5600 && type <= 0x56FF && isExtensionHost()) {
    tfHandleControlMessage(type, payload, length, PltGetMicroseconds());
  }
  return true;
}

// A received packet; false when the stream ended.
bool handle_packet(ENetPacket* packet) {
  if (packet->data_length < 2) {
    QbLog("Discarding runt control packet: %d < %d\n", static_cast<int>(packet->data_length), 2);
    return true;
  }
  uint8_t* data = packet->data;
  uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
  if (!ctl.encrypted) {
    return dispatch(type, data + 2, static_cast<uint16_t>(packet->data_length - 2));
  }

  if (type != CONTROL_TYPE_ENCRYPTED) {
    QbLog("Discarding unencrypted packet on encrypted control stream: %04x\n", type);
    return true;
  }
  if (packet->data_length < 8) {
    QbLog("Discarding runt encrypted control packet: %d < %d\n",
          static_cast<int>(packet->data_length), 8);
    return true;
  }
  uint16_t length = static_cast<uint16_t>(data[2] | data[3] << 8);
  if (length > packet->data_length - 4) {
    QbLog("Length exceeds packet boundary (needed %d, got %d)\n", length,
          static_cast<int>(packet->data_length - 4));
    return true;
  }
  if (length < 24) {
    QbLog("Received runt packet (%d). Unable to decrypt.\n", length);
    return true;
  }
  uint8_t* plaintext = static_cast<uint8_t*>(std::malloc(length));
  if (plaintext == nullptr) {
    return true;
  }
  int plaintextLength = 0;
  bool ok = openControlEnvelope(ctl.decryptionCtx, StreamConfig.remoteInputAesKey,
                                EncryptionFeaturesEnabled & SS_ENC_CONTROL_V2, 'H', data,
                                static_cast<uint32_t>(packet->data_length), plaintext,
                                &plaintextLength);
  bool running = true;
  if (!ok || plaintextLength < 4) {
    QbLog("Failed to decrypt control packet of size %d\n", length);
  } else {
    // The inner length field is not trusted; the payload is what follows the header.
    uint16_t innerType = static_cast<uint16_t>(plaintext[0] | plaintext[1] << 8);
    running = dispatch(innerType, plaintext + 4, static_cast<uint16_t>(plaintextLength - 4));
  }
  std::free(plaintext);
  return running;
}

// How long the receive loop may sleep on the socket: until the next retransmission is due
// (10 ms when none is), and no later than the next keep-alive ping. Under the lock.
uint32_t socket_wait_ms() {
  ENetPeer* peer = ctl.peer;
  if (peer == nullptr) {
    return idle_socket_wait_ms;
  }
  uint32_t now = enet_time_get();
  uint32_t wait = idle_socket_wait_ms;
  if (!enet_list_empty(&peer->sent_reliable_commands)) {
    wait = enet_time_less(now, peer->next_timeout) ? peer->next_timeout - now + 1 : 1;
  }
  uint32_t lastActivity = enet_time_greater(peer->last_send_time, peer->last_receive_time)
                              ? peer->last_send_time
                              : peer->last_receive_time;
  uint32_t pingDue = lastActivity + peer->ping_interval;
  uint32_t untilPing = enet_time_less(now, pingDue) ? pingDue - now : 0;
  return wait < untilPing ? wait : untilPing;
}

// After the interceptor swallowed a disconnect: services in short slices for up to limitMs.
// 1 with an event, 0 when none came, negative on error or interruption.
int service_pending_disconnect(ENetEvent* event, uint32_t limitMs) {
  for (uint32_t waited = 0; waited < limitMs; waited += 100) {
    if (PltIsThreadInterrupted(&ctl.receiveThread)) {
      return 0;
    }
    PltLockMutex(&ctl.enetMutex);
    int rc = ctl.client != nullptr ? enet_host_service(ctl.client, event, 100) : -1;
    PltUnlockMutex(&ctl.enetMutex);
    if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

} // namespace

int controlDisconnectInterceptor(ENetHost* host, ENetEvent* event) {
  if (host->received_data_length != control_disconnect_datagram ||
      (host->received_data[4] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_DISCONNECT) {
    return 0;
  }
  // Only the host's own disconnect for our peer: anything else, forged or stray, goes through
  // the transport's normal checks, so one datagram cannot end a quiet stream.
  ENetPeer* peer = ctl.peer;
  if (peer == nullptr || !enet_address_equal(&host->received_address, &peer->address)) {
    return 0;
  }
  uint16_t peerField = static_cast<uint16_t>(host->received_data[0] << 8 | host->received_data[1]);
  uint16_t peerId = peerField & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  uint8_t sessionId = static_cast<uint8_t>((peerField & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                           ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  if (peerId != peer->incoming_peer_id ||
      (peer->outgoing_peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID &&
       sessionId != peer->incoming_session_id)) {
    return 0;
  }
  QbLog("ENet disconnect event pending\n");
  ctl.disconnectPending = true;
  if (event != nullptr) {
    event->type = ENET_EVENT_TYPE_NONE;
  }
  return 1;
}

void controlReceiveThreadProc(void*) {
  // Generations 3 and 4 receive nothing on their TCP control connection.
  if (hostGeneration() < 5) {
    return;
  }
  while (!PltIsThreadInterrupted(&ctl.receiveThread)) {
    ENetEvent event;
    PltLockMutex(&ctl.enetMutex);
    // How long the host had been silent when the transport dropped it; taken before servicing,
    // as the transport forgets the peer's times once it drops the peer.
    uint32_t heard = ctl.peer != nullptr ? ctl.peer->last_receive_time : 0;
    int rc = ctl.client != nullptr ? enet_host_service(ctl.client, &event, 0) : -1;
    uint32_t silentMs = rc > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT && heard != 0
                            ? enet_time_difference(heard, ctl.client->service_time)
                            : 0;
    if (rc == 0) {
      if (!ctl.disconnectPending) {
        uint32_t waitMs = socket_wait_ms();
        ENetSocket socket = ctl.client->socket;
        PltUnlockMutex(&ctl.enetMutex);
        uint32_t condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(socket, &condition, waitMs);
        continue;
      }
      PltUnlockMutex(&ctl.enetMutex);
      rc = service_pending_disconnect(&event, ctl.interceptorRemoved ? removed_interceptor_wait_ms
                                                                     : pending_disconnect_wait_ms);
      if (rc == 0) {
        if (PltIsThreadInterrupted(&ctl.receiveThread)) {
          return;
        }
        if (!ctl.interceptorRemoved) {
          // The host repeats a reliable disconnect; the repeat now reaches the transport.
          PltLockMutex(&ctl.enetMutex);
          ctl.client->intercept = nullptr;
          PltUnlockMutex(&ctl.enetMutex);
          ctl.interceptorRemoved = true;
          continue;
        }
        QbLog("Disconnect event timeout expired\n");
        controlTerminate(-1);
        return;
      }
    } else {
      PltUnlockMutex(&ctl.enetMutex);
    }

    if (rc < 0) {
      int err = LastSocketFail();
      QbLog("Control stream connection failed: %d\n", err);
      controlTerminate(err);
      return;
    }
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      if (silentMs >= host_silent_ms) {
        QbLog("Control stream timed out: nothing from the host for %u ms\n", silentMs);
        controlTerminate(ML_ERROR_HOST_STOPPED_ANSWERING);
        return;
      }
      QbLog("Control stream received unexpected disconnect event\n");
      controlTerminate(-1);
      return;
    }
    if (event.type != ENET_EVENT_TYPE_RECEIVE) {
      continue;
    }
    bool running = handle_packet(event.packet);
    enet_packet_destroy(event.packet);
    if (!running) {
      return;
    }
  }
}

void asyncCallbackThreadProc(void*) {
  void* data;
  while (LbqWaitForQueueElement(&ctl.asyncCallbackQueue, &data) == LBQ_OK) {
    auto* item = static_cast<async_callback_item_t*>(data);
    // Rumble, trigger rumble, LED and HDR states are levels: only the newest matters.
    bool coalesce = item->kind == IDX_RUMBLE_DATA || item->kind == IDX_RUMBLE_TRIGGER_DATA ||
                    item->kind == IDX_SET_RGB_LED || item->kind == IDX_SET_HDR_MODE;
    void* next;
    while (coalesce && LbqPeekQueueElement(&ctl.asyncCallbackQueue, &next) == LBQ_OK) {
      auto* nextItem = static_cast<async_callback_item_t*>(next);
      if (nextItem->kind != item->kind ||
          (item->kind != IDX_SET_HDR_MODE && nextItem->controller != item->controller)) {
        break;
      }
      if (LbqPollQueueElement(&ctl.asyncCallbackQueue, &next) != LBQ_OK) {
        break;
      }
      std::free(item);
      item = static_cast<async_callback_item_t*>(next);
    }

    switch (item->kind) {
    case IDX_RUMBLE_DATA:
      ListenerCallbacks.rumble(item->controller, item->low, item->high);
      break;
    case IDX_SET_HDR_MODE:
      ListenerCallbacks.setHdrMode(ctl.hdrEnabled);
      break;
    case IDX_RUMBLE_TRIGGER_DATA:
      ListenerCallbacks.rumbleTriggers(item->controller, item->low, item->high);
      break;
    case IDX_SET_MOTION_EVENT:
      ListenerCallbacks.setMotionEventState(item->controller, item->motionType, item->low);
      break;
    case IDX_SET_RGB_LED:
      ListenerCallbacks.setControllerLED(item->controller, item->r, item->g, item->b);
      break;
    case IDX_SET_ADAPTIVE_TRIGGERS:
      ListenerCallbacks.setAdaptiveTriggers(item->controller, item->eventFlags, item->typeLeft,
                                            item->typeRight, item->left, item->right);
      break;
    default:
      break;
    }
    std::free(item);
  }
}
