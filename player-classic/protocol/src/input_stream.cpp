// The input stream: holders and queues, the "InputSend" thread (pacing, merging, splitting,
// encryption for older hosts) and the stages.

#include "input_stream.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <utf8/utf8.h>

#include "byte_order.h"
#include "connection_state.h"
#include "control_stream.h"
#include "input_internal.h"
#include "log.h"

input_state_t input;

namespace {

constexpr unsigned short tcp_input_port = 35043;
constexpr int input_connect_timeout_s = 10;
constexpr uint64_t motion_pacing_us = 1000;
constexpr int text_transit_step_ms = 10;
constexpr int text_settle_ms = 50;
constexpr size_t text_piece_max = 32;

std::atomic<input_packet_sender_t> packetSender{nullptr};

int deliver(unsigned char* data, int length, uint8_t channelId, uint32_t reliable,
            bool moreData) {
  input_packet_sender_t sender = packetSender.load();
  return sender != nullptr
             ? sender(data, length, channelId, reliable, moreData)
             : sendInputPacketOnControlStream(data, length, channelId, reliable, moreData);
}

// One packet to the host: 0, or the code the connection was ended with.
int sendPacket(const uint8_t* packet, uint32_t length, uint8_t channelId, uint32_t reliable,
               bool moreData) {
  if (input.plainInput) {
    int err = deliver(const_cast<uint8_t*>(packet), static_cast<int>(length), channelId, reliable,
                      moreData);
    if (err < 0) {
      QbLog("Input: sendInputPacketOnControlStream() failed: %d\n", err);
      ListenerCallbacks.connectionTerminated(err);
      return err;
    }
    return 0;
  }

  // Older hosts: each packet sealed with the input key, the IV chained from packet to packet.
  uint8_t plain[128];
  uint8_t message[4 + 16 + sizeof(plain)];
  if (length + 16 > sizeof(plain)) {
    QbLog("Input: Encryption failed: %d\n", -1);
    ListenerCallbacks.connectionTerminated(-1);
    return -1;
  }
  std::memcpy(plain, packet, length);
  int cipherLength = 0;
  uint32_t messageLength = 0;
  bool ok;
  if (hostGeneration() >= 7) {
    ok = PltEncryptMessage(input.cryptoContext, ALGORITHM_AES_GCM, 0,
                           StreamConfig.remoteInputAesKey, 16, input.currentIv, 16, message + 4,
                           16, plain, static_cast<int>(length), message + 20, &cipherLength);
    if (ok) {
      storeBe32(message, static_cast<uint32_t>(16 + cipherLength));
      messageLength = 4 + 16 + static_cast<uint32_t>(cipherLength);
      if (16 + cipherLength >= 32) {
        std::memcpy(input.currentIv, message + messageLength - 16, 16);
      }
    }
  } else {
    ok = PltEncryptMessage(input.cryptoContext, ALGORITHM_AES_CBC, CIPHER_FLAG_PAD_TO_BLOCK_SIZE,
                           StreamConfig.remoteInputAesKey, 16, input.currentIv, 16, nullptr, 0,
                           plain, static_cast<int>(length), message + 4, &cipherLength);
    if (ok) {
      storeBe32(message, static_cast<uint32_t>(cipherLength));
      messageLength = 4 + static_cast<uint32_t>(cipherLength);
    }
  }
  if (!ok) {
    QbLog("Input: Encryption failed: %d\n", -1);
    ListenerCallbacks.connectionTerminated(-1);
    return -1;
  }

  if (hostGeneration() <= 4) {
    ssize_t sent = send(input.tcpSocket, message, messageLength, MSG_NOSIGNAL);
    if (sent < 0 || static_cast<uint32_t>(sent) != messageLength) {
      int err = LastSocketFail();
      QbLog("Input: send() failed: %d\n", err);
      ListenerCallbacks.connectionTerminated(err);
      return err;
    }
    return 0;
  }
  int err = deliver(message, static_cast<int>(messageLength), channelId, reliable, moreData);
  if (err < 0) {
    QbLog("Input: sendInputPacketOnControlStream() failed: %d\n", err);
    ListenerCallbacks.connectionTerminated(err);
    return err;
  }
  return 0;
}

int sendHolder(input_holder_t* holder, bool moreData) {
  return sendPacket(holder->packet, inputPacketLength(holder) + 4, holder->channelId,
                    holder->reliable, moreData);
}

// At least 1 ms between two motion packets of one kind.
void pace(uint64_t* lastUs) {
  uint64_t now = PltGetMicroseconds();
  if (*lastUs != 0 && now - *lastUs < motion_pacing_us) {
    flushInputOnControlStream();
    std::this_thread::sleep_for(std::chrono::microseconds(motion_pacing_us - (now - *lastUs)));
  }
  *lastUs = PltGetMicroseconds();
}

int16_t clampDelta(int32_t* total) {
  if (*total < INT16_MIN) {
    *total -= INT16_MIN;
    return INT16_MIN;
  }
  if (*total > INT16_MAX) {
    *total -= INT16_MAX;
    return INT16_MAX;
  }
  const int16_t value = static_cast<int16_t>(*total);
  *total = 0;
  return value;
}

// The whole coalesced motion, in pieces of what 16 bits hold.
int sendRelativeMotion(input_holder_t* holder) {
  pace(&input.lastMouseMotionUs);
  for (;;) {
    PltLockMutex(&input.mutex);
    if (input.relativeDeltaX == 0 && input.relativeDeltaY == 0) {
      input.relativeQueued = false;
      PltUnlockMutex(&input.mutex);
      return 0;
    }
    const int16_t dx = clampDelta(&input.relativeDeltaX);
    const int16_t dy = clampDelta(&input.relativeDeltaY);
    const bool rest = input.relativeDeltaX != 0 || input.relativeDeltaY != 0;
    PltUnlockMutex(&input.mutex);

    storeBe16(holder->packet + 8, static_cast<uint16_t>(dx));
    storeBe16(holder->packet + 10, static_cast<uint16_t>(dy));
    int err = sendHolder(holder, rest || LbqGetItemCount(&input.packetQueue) > 0);
    if (err != 0) {
      return err;
    }
  }
}

// The text split into pieces the host takes: whole characters, up to 32 bytes for the
// engine's family, one character for other hosts.
int sendText(input_holder_t* holder) {
  if (!isExtensionHost()) {
    // Other hosts apply text only after the keys sent before it.
    flushInputOnControlStream();
    while (isControlDataInTransit()) {
      PltSleepMs(text_transit_step_ms);
    }
    PltSleepMs(text_settle_ms);
  }
  const uint8_t* text = holder->packet + 8;
  const size_t length = inputPacketLength(holder) - 4;
  const size_t pieceMax = isExtensionHost() ? text_piece_max : 1;
  uint8_t piece[8 + text_piece_max];
  size_t at = 0;
  while (at < length) {
    size_t pieceLength = 0;
    bool stop = false;
    while (at + pieceLength < length) {
      const uint8_t lead = text[at + pieceLength];
      // The host counts a character's bytes by its lead byte's form alone.
      const size_t charLength = utf8::form_length(lead);
      if (charLength == 0) {
        QbLog("Invalid unicode code point starting byte: %02x\n", lead);
        stop = true;
        break;
      }
      if (at + pieceLength + charLength > length) {
        // A character cut off by the end of the text is not sent.
        stop = true;
        break;
      }
      if (pieceLength > 0 && pieceLength + charLength > pieceMax) {
        break;
      }
      pieceLength += charLength;
      if (pieceMax == 1) {
        break;
      }
    }
    if (pieceLength == 0) {
      break;
    }
    storeBe32(piece, static_cast<uint32_t>(4 + pieceLength));
    std::memcpy(piece + 4, holder->packet + 4, 4);
    std::memcpy(piece + 8, text + at, pieceLength);
    at += pieceLength;
    const bool more = !stop && at < length;
    int err = sendPacket(piece, static_cast<uint32_t>(8 + pieceLength), holder->channelId,
                         holder->reliable, more || LbqGetItemCount(&input.packetQueue) > 0);
    if (err != 0) {
      return err;
    }
    if (stop) {
      break;
    }
  }
  return 0;
}

bool isMotionOnlyPen(const input_holder_t* holder) {
  const uint8_t eventType = holder->packet[8];
  return eventType == 0x00 || eventType == 0x03;
}

// Newer pen motion with the same event and buttons replaces the one about to go.
input_holder_t* latestPenMotion(input_holder_t* holder) {
  pace(&input.lastPenMotionUs);
  for (;;) {
    void* data;
    if (LbqPeekQueueElement(&input.packetQueue, &data) != LBQ_OK) {
      return holder;
    }
    auto* next = static_cast<input_holder_t*>(data);
    if (inputPacketType(next) != INPUT_TYPE_PEN || next->packet[8] != holder->packet[8] ||
        next->packet[10] != holder->packet[10]) {
      return holder;
    }
    if (LbqPollQueueElement(&input.packetQueue, &data) != LBQ_OK) {
      return holder;
    }
    recycleInputHolder(holder);
    holder = static_cast<input_holder_t*>(data);
  }
}

void sendThreadProc(void*) {
  void* data;
  while (LbqWaitForQueueElement(&input.packetQueue, &data) == LBQ_OK) {
    auto* holder = static_cast<input_holder_t*>(data);
    const uint32_t type = inputPacketType(holder);
    int err = 0;
    bool sent = false;

    if (type == INPUT_TYPE_MULTI_CONTROLLER || type == INPUT_TYPE_MULTI_CONTROLLER_GEN4 ||
        (hostGeneration() == 3 && type == INPUT_TYPE_CONTROLLER_GEN3 &&
         holder->channelId >= CTRL_CHANNEL_GAMEPAD_BASE)) {
      PltLockMutex(&input.mutex);
      for (auto& queued : input.queuedControllerState) {
        if (queued == holder) {
          queued = nullptr;
        }
      }
      PltUnlockMutex(&input.mutex);
    } else if (type == INPUT_TYPE_REL_MOUSE_MOVE || type == INPUT_TYPE_REL_MOUSE_MOVE_GEN4) {
      err = sendRelativeMotion(holder);
      sent = true;
    } else if (type == INPUT_TYPE_ABS_MOUSE_MOVE) {
      pace(&input.lastMouseMotionUs);
      PltLockMutex(&input.mutex);
      const int16_t widthField = isExtensionHost() ? input.absoluteWidth
                                                    : static_cast<int16_t>(input.absoluteWidth - 1);
      const int16_t heightField = isExtensionHost()
                                      ? input.absoluteHeight
                                      : static_cast<int16_t>(input.absoluteHeight - 1);
      storeBe16(holder->packet + 8, static_cast<uint16_t>(input.absoluteX));
      storeBe16(holder->packet + 10, static_cast<uint16_t>(input.absoluteY));
      storeBe16(holder->packet + 12, 0);
      storeBe16(holder->packet + 14, static_cast<uint16_t>(widthField));
      storeBe16(holder->packet + 16, static_cast<uint16_t>(heightField));
      input.absoluteQueued = false;
      PltUnlockMutex(&input.mutex);
    } else if (type == INPUT_TYPE_UTF8_TEXT) {
      err = sendText(holder);
      sent = true;
    } else if (type == INPUT_TYPE_CONTROLLER_MOTION) {
      const uint8_t controller = holder->packet[8] % MAX_CONTROLLERS;
      const uint8_t motionType = holder->packet[9];
      PltLockMutex(&input.mutex);
      input_motion_slot_t& slot = input.motion[controller][motionType - 1];
      storeLeFloat(holder->packet + 12, slot.x);
      storeLeFloat(holder->packet + 16, slot.y);
      storeLeFloat(holder->packet + 20, slot.z);
      // A gyro at rest must not be lost, or the host keeps the last rotation going.
      holder->reliable = motionType == 2 && slot.x == 0 && slot.y == 0 && slot.z == 0;
      slot.queued = false;
      PltUnlockMutex(&input.mutex);
    } else if (type == INPUT_TYPE_PEN && isMotionOnlyPen(holder)) {
      holder = latestPenMotion(holder);
    }

    if (!sent) {
      err = sendHolder(holder, LbqGetItemCount(&input.packetQueue) > 0);
    }
    recycleInputHolder(holder);
    if (err != 0) {
      return;
    }
  }
}

void freeHolderList(PLINKED_BLOCKING_QUEUE_ENTRY entry) {
  while (entry != nullptr) {
    PLINKED_BLOCKING_QUEUE_ENTRY next = entry->flink;
    std::free(entry->data);
    entry = next;
  }
}

} // namespace

uint32_t inputPacketLength(const input_holder_t* holder) {
  const uint8_t* p = holder->packet;
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

uint32_t inputPacketType(const input_holder_t* holder) {
  const uint8_t* p = holder->packet + 4;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

input_holder_t* takeInputHolder(uint32_t length, uint32_t type, uint8_t channelId,
                                bool reliable) {
  input_holder_t* holder = nullptr;
  if (length <= INPUT_POOLED_LENGTH) {
    void* data;
    int err = LbqPollQueueElement(&input.holderPool, &data);
    if (err == LBQ_OK) {
      holder = static_cast<input_holder_t*>(data);
    } else if (err == LBQ_EMPTY) {
      holder = static_cast<input_holder_t*>(std::malloc(sizeof(input_holder_t)));
    }
  } else {
    const size_t size = offsetof(input_holder_t, packet) + 4 + size_t{length};
    holder = static_cast<input_holder_t*>(std::malloc(size));
  }
  if (holder == nullptr) {
    return nullptr;
  }
  holder->reliable = reliable ? 1 : 0;
  holder->channelId = channelId;
  storeBe32(holder->packet, length);
  for (int i = 0; i < 4; ++i) {
    holder->packet[4 + i] = static_cast<uint8_t>(type >> (8 * i));
  }
  return holder;
}

void recycleInputHolder(input_holder_t* holder) {
  if (inputPacketLength(holder) > INPUT_POOLED_LENGTH ||
      LbqOfferQueueItem(&input.holderPool, holder, &holder->entry) != LBQ_OK) {
    std::free(holder);
  }
}

int queueInputHolder(input_holder_t* holder) {
  int err = LbqOfferQueueItem(&input.packetQueue, holder, &holder->entry);
  if (err != LBQ_OK) {
    QbLog("Input queue reached maximum size limit\n");
    recycleInputHolder(holder);
  }
  return err;
}

void setInputPacketSender(input_packet_sender_t sender) {
  packetSender = sender;
}

extern "C" {

void initializeInputStream(void) {
  std::memcpy(input.currentIv, StreamConfig.remoteInputAesIv, sizeof(input.currentIv));
  LbqInitializeLinkedBlockingQueue(&input.packetQueue, INPUT_QUEUE_DEPTH);
  LbqInitializeLinkedBlockingQueue(&input.holderPool, INPUT_QUEUE_DEPTH);
  input.cryptoContext = PltCreateCryptoContext();
  PltCreateMutex(&input.mutex);
  input.started = false;
  input.tcpSocket = INVALID_SOCKET;
  input.plainInput = isNewHost();
  input.accumulatedScrolling = !isExtensionHost() && hostNewerThan(7, 1, 408);
  input.relativeDeltaX = 0;
  input.relativeDeltaY = 0;
  input.relativeQueued = false;
  input.absoluteX = 0;
  input.absoluteY = 0;
  input.absoluteWidth = 0;
  input.absoluteHeight = 0;
  input.absoluteQueued = false;
  input.lastNormalizedX = 0.5f;
  input.lastNormalizedY = 0.5f;
  input.scrollAccumulator = 0;
  input.lastPenButtons = 0;
  std::memset(input.motion, 0, sizeof(input.motion));
  std::memset(input.queuedControllerState, 0, sizeof(input.queuedControllerState));
  input.lastMouseMotionUs = 0;
  input.lastPenMotionUs = 0;
}

int startInputStream(void) {
  if (hostGeneration() <= 4) {
    input.tcpSocket = connectTcpSocket(&RemoteAddr, AddrLen, tcp_input_port, input_connect_timeout_s);
    if (input.tcpSocket == INVALID_SOCKET) {
      return LastSocketFail();
    }
    enableNoDelay(input.tcpSocket);
  }
  int err = PltCreateThread("InputSend", sendThreadProc, nullptr, &input.sendThread);
  if (err != 0) {
    if (input.tcpSocket != INVALID_SOCKET) {
      closeSocket(input.tcpSocket);
      input.tcpSocket = INVALID_SOCKET;
    }
    return err;
  }
  input.started = true;

  if (hostAtLeast(7, 1, 0)) {
    // Tells the host this client's input protocol is in use.
    input_holder_t* holder = takeInputHolder(6, INPUT_TYPE_STARTUP, CTRL_CHANNEL_GENERIC, true);
    if (holder != nullptr) {
      holder->packet[8] = 1;
      holder->packet[9] = 0;
      queueInputHolder(holder);
    }
  }
  return 0;
}

void stopInputStream(void) {
  input.started = false;
  LbqSignalQueueShutdown(&input.holderPool);
  LbqSignalQueueDrain(&input.packetQueue);
  PltJoinThread(&input.sendThread);
  if (input.tcpSocket != INVALID_SOCKET) {
    shutdownTcpSocket(input.tcpSocket);
    closeSocket(input.tcpSocket);
    input.tcpSocket = INVALID_SOCKET;
  }
}

void destroyInputStream(void) {
  PltDestroyCryptoContext(input.cryptoContext);
  input.cryptoContext = nullptr;
  freeHolderList(LbqDestroyLinkedBlockingQueue(&input.packetQueue));
  freeHolderList(LbqDestroyLinkedBlockingQueue(&input.holderPool));
  PltDeleteMutex(&input.mutex);
}

} // extern "C"
