#pragma once
// The engine's extension of the stream protocol as this library speaks it: capability
// settings, the launch query, the host clock, frame timing and budget records, the coach
// records, and the message serialisers and parsers (pure functions over byte buffers).
//
// Message bodies are little-endian and begin with a version byte (1 when written, non-zero
// required when read). The coach and budget fields are copied unchanged; their meaning is the
// engine's.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message types (0x5600 to 0x56FF travel on the control stream).
#define TF_MSG_VIEW 0x5600
#define TF_MSG_VISIBILITY 0x5601
#define TF_MSG_PREFS 0x5602
#define TF_MSG_BUDGET 0x5603
#define TF_MSG_CLOCK_PING 0x5630
#define TF_MSG_CLOCK_PONG 0x5631
#define TF_MSG_HOST_TIMING 0x5632
#define TF_MSG_COACH_ROSTER 0x5660
#define TF_MSG_COACH_POINTER 0x5661
#define TF_MSG_COACH_POINTERS 0x5662
#define TF_MSG_COACH_INK 0x5663
#define TF_MSG_COACH_INK_RELAY 0x5664
#define TF_MSG_COACH_CLEAR 0x5665
#define TF_MSG_COACH_MODE 0x5666
#define TF_MSG_COACH_REQUEST 0x5667

// Capability bits.
#define TF_CAP_CLOCK 0x001
#define TF_CAP_MICROPHONE 0x008
#define TF_CAP_INPUT_SEQ 0x010
#define TF_CAP_BUDGET 0x040
#define TF_CAP_CURSOR 0x080
#define TF_CAP_REWIND 0x100
#define TF_CAP_COACH 0x200
#define TF_CAP_INPUT_RIGHTS 0x400
#define TF_CAP_KNOWN 0x7D9
// What an engine that sends no capability list supports.
#define TF_CAP_HOST_DEFAULT 0x009

// Host kinds for QbSetTallowfenHost.
#define TF_HOST_NONE 0
#define TF_HOST_ENGINE 1
#define TF_HOST_ENGINE_WITH_CAPS 2

#define TF_VIEW_NONE -1
#define TF_VIEW_FIT 0
#define TF_VIEW_FILL 1

#define TF_GOAL_NONE 0
#define TF_GOAL_PERFORMANCE 1
#define TF_GOAL_BALANCED 2
#define TF_GOAL_QUALITY 3

#define TF_COACH_MAX_ENTRIES 32
#define TF_COACH_MAX_NAME 32
#define TF_COACH_MAX_POINTERS 16
#define TF_COACH_MAX_POINTS 32
#define TF_COACH_INK_MAX_SIZE 156
#define TF_LAUNCH_QUERY_SIZE 96

// ---------------------------------------------------------------------------------------------
// Records

typedef struct _TF_CAPABILITIES {
  uint32_t client;
  uint32_t host;
  uint32_t effective;
} TF_CAPABILITIES;

typedef struct _TF_STAGE_TIMING {
  uint32_t averageUs;
  uint32_t maximumUs;
} TF_STAGE_TIMING;

// The host's frame-timing summary (0x5632).
typedef struct _TF_HOST_TIMING {
  uint32_t periodMs;
  uint16_t frames;
  TF_STAGE_TIMING captureToEncode;
  TF_STAGE_TIMING encode;
  TF_STAGE_TIMING packetize;
  TF_STAGE_TIMING send;
  uint64_t receivedUs; // local receive time
} TF_HOST_TIMING;

// The host's stream budget (0x5603): small codes of the engine's planner and its figures.
typedef struct _TF_BUDGET {
  uint8_t path;
  uint8_t goal;
  uint8_t limit;
  uint32_t value1;
  uint16_t value2;
  uint16_t value3;
  uint32_t value4;
  uint32_t value5;
  uint64_t receivedUs; // local receive time
} TF_BUDGET;

typedef struct _TF_COACH_ROSTER_ENTRY {
  uint8_t values[4];
  uint8_t nameLength; // up to the first zero byte
  char name[TF_COACH_MAX_NAME + 1];
} TF_COACH_ROSTER_ENTRY;

typedef struct _TF_COACH_ROSTER {
  uint8_t value1;
  uint8_t value2;
  uint16_t value3;
  uint32_t value4;
  uint8_t entryCount;
  TF_COACH_ROSTER_ENTRY entries[TF_COACH_MAX_ENTRIES];
} TF_COACH_ROSTER;

typedef struct _TF_COACH_POINTER_ENTRY {
  uint8_t value1;
  uint8_t value2;
  uint16_t value3;
  uint16_t value4;
  uint16_t value5;
  uint64_t value6;
} TF_COACH_POINTER_ENTRY;

typedef struct _TF_COACH_POINTERS {
  uint32_t value1;
  uint8_t count; // 1 to 16
  TF_COACH_POINTER_ENTRY entries[TF_COACH_MAX_POINTERS];
} TF_COACH_POINTERS;

typedef struct _TF_COACH_RELAY_POINT {
  int16_t x;
  int16_t y;
} TF_COACH_RELAY_POINT;

typedef struct _TF_COACH_INK_RELAY {
  uint8_t value1;
  uint8_t value2;
  uint8_t value3;
  uint16_t value4;
  uint16_t value5;
  uint8_t value6;
  uint16_t value7;
  uint32_t value8;
  uint64_t value9;
  uint8_t pointCount; // at most 32
  TF_COACH_RELAY_POINT points[TF_COACH_MAX_POINTS];
} TF_COACH_INK_RELAY;

typedef struct _TF_COACH_CLEAR {
  uint8_t value1;
  uint8_t value2;
  uint8_t value3;
} TF_COACH_CLEAR;

typedef struct _TF_COACH_INK_POINT {
  uint16_t x;
  uint16_t y;
} TF_COACH_INK_POINT;

// A stroke piece the player sends (0x5663). Phase 0 starts, 1 carries exactly one point,
// 2 ends without points.
typedef struct _TF_COACH_INK {
  uint8_t phase;
  uint8_t value1;
  uint8_t value2;
  uint16_t value3;
  uint16_t value4;
  uint32_t value5;
  uint64_t value6;
  uint32_t value7;
  uint8_t pointCount;
  TF_COACH_INK_POINT points[TF_COACH_MAX_POINTS];
} TF_COACH_INK;

// The clock estimate: host clock minus local clock, from the fastest of the last 8 probes.
#define TF_CLOCK_SAMPLES 8
typedef struct _TF_CLOCK {
  int64_t sampleOffsetUs[TF_CLOCK_SAMPLES];
  uint64_t sampleRoundTripUs[TF_CLOCK_SAMPLES];
  int32_t sampleCount;
  int32_t nextSlot;
  bool synced;
  int64_t offsetUs;
  uint64_t uncertaintyUs;
} TF_CLOCK;

// Clock ping and reply.
typedef struct _TF_CLOCK_PONG {
  uint16_t pingNumber;
  uint64_t localSendUs;
  uint64_t hostReceiveUs;
  uint64_t hostSendUs;
} TF_CLOCK_PONG;

// The timing header at the front of a video frame.
typedef struct _TF_FRAME_TIMING_HEADER {
  uint64_t hostFrameUs;
  uint32_t value;
} TF_FRAME_TIMING_HEADER;

// ---------------------------------------------------------------------------------------------
// Settings (before a stream; QbStopConnection clears them all)

void QbSetTallowfenHost(int kind, uint32_t hostCaps);
void QbSetTallowfenCapabilities(uint32_t clientCaps);
TF_CAPABILITIES QbGetTallowfenCapabilities(void);
void QbSetTallowfenInitialViewMode(int mode);
void QbSetTallowfenGoal(int goal);
typedef void (*TfMessageHandler)(uint16_t type, const uint8_t* payload, uint16_t length);
void QbSetTallowfenMessageHandler(TfMessageHandler handler);
// The text to append to the launch request's query.
const char* QbGetLaunchUrlQueryParameters(void);
// "&corever=1" and the engine's parameters; the length written, or -1 when it does not fit.
int TfBuildLaunchQuery(char* out, size_t size, int viewMode, uint32_t effectiveCaps, int goal);

// ---------------------------------------------------------------------------------------------
// Queries (any thread)

bool QbGetTallowfenClockOffset(int64_t* offsetUs, int32_t* uncertaintyUs);
bool QbGetTallowfenHostTiming(TF_HOST_TIMING* timing);
bool QbGetTallowfenBudget(TF_BUDGET* budget);

// ---------------------------------------------------------------------------------------------
// Senders: 0 sent, -1 not possible now (no engine host, no control stream, feature not agreed),
// -2 the control send failed, -3 invalid input.

int QbSendTallowfenMessage(uint16_t type, const void* payload, uint16_t length, bool unreliable);
int QbSendTallowfenView(int mode, float left, float top, float width, float height);
int QbSendTallowfenVisibility(bool visible);
int QbSendTallowfenPrefs(bool saverFlag, uint16_t maxFps, uint32_t maxKbps, uint32_t fourth);
int QbSendCoachPointer(uint8_t value1, uint16_t value2, uint16_t value3, uint16_t value4,
                       uint32_t value5, uint64_t value6, uint32_t value7);
int QbSendCoachInk(const TF_COACH_INK* ink);
int QbSendCoachMode(uint8_t mode);
int QbSendCoachRequest(uint8_t kind);

// ---------------------------------------------------------------------------------------------
// Serialisers (the length written) and parsers (false for null, short or version-0 input)

int TfSerializeView(uint8_t out[20], int mode, float left, float top, float width, float height);
int TfSerializeVisibility(uint8_t out[2], bool visible);
int TfSerializePrefs(uint8_t out[13], bool saverFlag, uint16_t maxFps, uint32_t maxKbps,
                     int goal, uint32_t fourth);
int TfSerializeClockPing(uint8_t out[16], uint16_t pingNumber, uint64_t localSendUs);
int TfSerializeCoachPointer(uint8_t out[24], uint8_t value1, uint16_t value2, uint16_t value3,
                            uint16_t value4, uint32_t value5, uint64_t value6, uint32_t value7);
// The length written, or -1 for an invalid ink record or a buffer too small.
int TfSerializeCoachInk(uint8_t* out, size_t size, const TF_COACH_INK* ink);
int TfSerializeCoachMode(uint8_t out[4], uint8_t mode);
int TfSerializeCoachRequest(uint8_t out[4], uint8_t kind);

bool TfParseClockPong(const uint8_t* data, size_t length, TF_CLOCK_PONG* out);
bool TfParseHostTiming(const uint8_t* data, size_t length, TF_HOST_TIMING* out);
bool TfParseBudget(const uint8_t* data, size_t length, TF_BUDGET* out);
bool TfParseCoachRoster(const uint8_t* data, size_t length, TF_COACH_ROSTER* out);
bool TfParseCoachPointers(const uint8_t* data, size_t length, TF_COACH_POINTERS* out);
bool TfParseCoachInkRelay(const uint8_t* data, size_t length, TF_COACH_INK_RELAY* out);
bool TfParseCoachClear(const uint8_t* data, size_t length, TF_COACH_CLEAR* out);
bool TfParseTimingFrameHeader(const uint8_t* data, size_t length, TF_FRAME_TIMING_HEADER* out);

// The clock estimator.
void TfClockInit(TF_CLOCK* clock);
// t0 local send, t1 host receive, t2 host send, t3 local receive (µs); false when rejected.
bool TfClockAddSample(TF_CLOCK* clock, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3);
// Whether the timing thread sends another clock ping.
bool TfShouldPing(int hostKind, uint32_t pingsSent, uint32_t repliesReceived);

#ifdef __cplusplus
}
#endif
