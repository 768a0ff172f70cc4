#pragma once
// The control stream's state, shared by its files (stages, sending, receiving, the worker
// threads and the video path's reports).

#include <atomic>
#include <cstdint>

#include "enet/enet.h"
#include "lbq.h"
#include "platform.h"
#include "platform_sockets.h"
#include "protocol/qb_protocol.h"

// Indexes of the message tables.
#define IDX_START_A 0
#define IDX_REQUEST_IDR_FRAME 0
#define IDX_START_B 1
#define IDX_INVALIDATE_REF_FRAMES 2
#define IDX_LOSS_STATS 3
#define IDX_FRAME_STATS 4
#define IDX_INPUT_DATA 5
#define IDX_RUMBLE_DATA 6
#define IDX_TERMINATION 7
#define IDX_SET_HDR_MODE 8
#define IDX_RUMBLE_TRIGGER_DATA 9
#define IDX_SET_MOTION_EVENT 10
#define IDX_SET_RGB_LED 11
#define IDX_SET_ADAPTIVE_TRIGGERS 12
#define CONTROL_MESSAGE_TYPES 13

#define CONTROL_TYPE_NONE 0xFFFF
#define CONTROL_TYPE_ENCRYPTED 0x0001
#define CONTROL_TYPE_PERIODIC_PING 0x0200
#define CONTROL_TYPE_LTR_ACK 0x0350
#define CONTROL_TYPE_FRAME_FEC_STATUS 0x5502

#define CTRL_CHANNEL_COUNT 48
#define CONTROL_ENVELOPE_OVERHEAD 28 // u16 type, u16 length, u32 sequence, tag, u16, u16
#define FRAME_FEC_STATUS_SIZE 21

// The transport gives up on a host that acknowledged nothing for this long.
inline constexpr uint32_t control_timeout_ms = 10000;

// One generation's message table.
struct control_table_t {
  uint16_t types[CONTROL_MESSAGE_TYPES];
  uint16_t payloadLengths[5];
  uint8_t startA[2];
  uint8_t startB[16];
};
// The table for the current host version (AppVersionQuad).
const control_table_t* selectControlTable();

// Items of the queues (each embeds its queue entry).
struct invalidation_item_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  int32_t firstFrame;
  int32_t lastFrame;
  uint8_t kind; // 1 range to invalidate, 0 LTR acknowledgement of firstFrame
};

struct fec_status_item_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  uint8_t status[FRAME_FEC_STATUS_SIZE];
};

struct async_callback_item_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  int kind; // the callback's slot (IDX_RUMBLE_DATA ... IDX_SET_ADAPTIVE_TRIGGERS)
  uint16_t controller;
  uint16_t low;  // low-frequency motor, left trigger or report rate
  uint16_t high; // high-frequency motor or right trigger
  uint8_t motionType;
  uint8_t r, g, b;
  uint8_t eventFlags;
  uint8_t typeLeft;
  uint8_t typeRight;
  uint8_t left[10];
  uint8_t right[10];
};

struct control_state_t {
  const control_table_t* table;
  bool encrypted;       // hosts newer than 7.1.430
  bool idrWithIndex0;   // generations 3, 4 and hosts newer than 7.1.430
  bool periodicPing;    // hosts at 7.1.415 or newer
  std::atomic<bool> stopping;

  ENetHost* client;
  ENetPeer* peer;
  SOCKET ctlSock;
  PLT_MUTEX enetMutex; // every use of client and peer

  PLT_EVENT idrFrameRequired;
  LINKED_BLOCKING_QUEUE invalidationQueue;
  LINKED_BLOCKING_QUEUE fecStatusQueue;
  LINKED_BLOCKING_QUEUE asyncCallbackQueue;

  PPLT_CRYPTO_CONTEXT encryptionCtx;
  PPLT_CRYPTO_CONTEXT decryptionCtx;
  uint32_t sendSequence;

  std::atomic<uint32_t> lastGoodFrame;
  std::atomic<uint32_t> lastSeenFrame;
  std::atomic<bool> sawFrame;
  std::atomic<uint32_t> intervalGoodFrames;
  std::atomic<uint32_t> intervalTotalFrames;
  uint64_t intervalStartTimeMs;
  int lastIntervalLossPercentage;
  uint64_t firstFrameTimeMs;
  bool connectionPoor;

  std::atomic<bool> disconnectPending;
  bool interceptorRemoved;
  std::atomic<bool> hdrEnabled;
  HDR_METADATA hdrMetadata;
  PLT_MUTEX hdrMutex;

  PLT_THREAD receiveThread;
  PLT_THREAD lossStatsThread;
  PLT_THREAD requestIdrThread;
  PLT_THREAD asyncCallbackThread;
  PLT_THREAD invalidateRefFramesThread;
  bool invalidateThreadStarted;
};

extern control_state_t ctl;

// Ends the connection through the termination wrapper of the connection callbacks.
void controlTerminate(int error);
// The transport's received-datagram hook: swallows the host's first disconnect so the
// messages queued before it (the termination reason) are still read.
int controlDisconnectInterceptor(ENetHost* host, ENetEvent* event);

// Thread bodies.
void controlReceiveThreadProc(void* context);
void asyncCallbackThreadProc(void* context);
void lossStatsThreadProc(void* context);
void requestIdrFrameThreadProc(void* context);
void invalidateRefFramesThreadProc(void* context);

// Frees every item of a list taken from a queue.
void freeQueueItems(PLINKED_BLOCKING_QUEUE_ENTRY entry);

// The envelope of an encrypted control message (exposed for the tests and the benchmark):
// seal writes 28 + length bytes, open gives the inner type and payload. `twelveByteIv` is the
// scheme of encryption feature 0x01; sender is 'C' (player) or 'H' (host).
bool sealControlEnvelope(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], bool twelveByteIv,
                         char sender, uint32_t sequence, uint16_t type, const uint8_t* payload,
                         uint16_t length, uint8_t* out);
// The ciphertext and its length come from the envelope's header; the plaintext (inner type,
// inner length, payload) goes to out, which needs (length of the envelope - 24) bytes.
bool openControlEnvelope(PPLT_CRYPTO_CONTEXT ctx, const uint8_t key[16], bool twelveByteIv,
                         char sender, const uint8_t* envelope, uint32_t envelopeLength,
                         uint8_t* out, int* outLength);
