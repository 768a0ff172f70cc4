#pragma once
// The input stream's shared state: the holders packets travel in, the two queues, the pending
// (coalesced) state behind the input mutex, and the host switches fixed at initialisation.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lbq.h"
#include "platform.h"
#include "platform_sockets.h"

// Packet types (little-endian on the wire, after the big-endian length).
#define INPUT_TYPE_STARTUP 13
#define INPUT_TYPE_KEY_DOWN 3
#define INPUT_TYPE_ABS_MOUSE_MOVE 5
#define INPUT_TYPE_REL_MOUSE_MOVE 7
#define INPUT_TYPE_REL_MOUSE_MOVE_GEN4 6
#define INPUT_TYPE_UTF8_TEXT 23
#define INPUT_TYPE_MULTI_CONTROLLER 12
#define INPUT_TYPE_MULTI_CONTROLLER_GEN4 13
#define INPUT_TYPE_CONTROLLER_GEN3 10
#define INPUT_TYPE_SCROLL 10
#define INPUT_TYPE_SCROLL_GEN4 9
#define INPUT_TYPE_HSCROLL 0x55000001u
#define INPUT_TYPE_TOUCH 0x55000002u
#define INPUT_TYPE_PEN 0x55000003u
#define INPUT_TYPE_CONTROLLER_ARRIVAL 0x55000004u
#define INPUT_TYPE_CONTROLLER_TOUCH 0x55000005u
#define INPUT_TYPE_CONTROLLER_MOTION 0x55000006u
#define INPUT_TYPE_CONTROLLER_BATTERY 0x55000007u

#define CTRL_CHANNEL_GENERIC 0
#define CTRL_CHANNEL_KEYBOARD 2
#define CTRL_CHANNEL_MOUSE 3
#define CTRL_CHANNEL_PEN 4
#define CTRL_CHANNEL_TOUCH 5
#define CTRL_CHANNEL_GAMEPAD_BASE 16
#define CTRL_CHANNEL_SENSOR_BASE 32

// Holders whose length field is at most this go back to the pool; a standard holder has room
// for that much (every fixed packet and short texts).
#define INPUT_POOLED_LENGTH 68
#define INPUT_QUEUE_DEPTH 150
#define MAX_CONTROLLERS 16

struct input_holder_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  uint32_t reliable;
  uint8_t channelId;
  uint8_t packet[4 + INPUT_POOLED_LENGTH]; // longer in text holders
};

struct input_motion_slot_t {
  float x, y, z;
  bool queued;
};

struct input_state_t {
  std::atomic<bool> started;
  bool plainInput;          // hosts newer than 7.1.430: the control stream protects input
  bool accumulatedScrolling;

  LINKED_BLOCKING_QUEUE packetQueue;
  LINKED_BLOCKING_QUEUE holderPool;
  PLT_MUTEX mutex;
  PLT_THREAD sendThread;
  SOCKET tcpSocket;
  PPLT_CRYPTO_CONTEXT cryptoContext;
  uint8_t currentIv[16];

  // Behind the mutex.
  int32_t relativeDeltaX;
  int32_t relativeDeltaY;
  bool relativeQueued;
  int16_t absoluteX;
  int16_t absoluteY;
  int16_t absoluteWidth;
  int16_t absoluteHeight;
  bool absoluteQueued;
  float lastNormalizedX;
  float lastNormalizedY;
  int32_t scrollAccumulator;
  uint8_t lastPenButtons;
  input_motion_slot_t motion[MAX_CONTROLLERS][2];
  input_holder_t* queuedControllerState[MAX_CONTROLLERS];

  // The sender's own.
  uint64_t lastMouseMotionUs;
  uint64_t lastPenMotionUs;
};

extern input_state_t input;

uint32_t inputPacketLength(const input_holder_t* holder); // the big-endian length field
uint32_t inputPacketType(const input_holder_t* holder);
// A holder from the pool (or new) with room for `length` bytes after the length field and the
// header filled; null when none can be had.
input_holder_t* takeInputHolder(uint32_t length, uint32_t type, uint8_t channelId,
                                bool reliable);
void recycleInputHolder(input_holder_t* holder);
// Queues a holder: 0, or the queue's refusal (logged, holder recycled).
int queueInputHolder(input_holder_t* holder);
