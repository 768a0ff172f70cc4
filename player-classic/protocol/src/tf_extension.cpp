// The engine extension at run time: the settings the session makes before a stream, the
// per-session clock, timing and budget records, the senders, the dispatch of the host's
// extension messages and the "TfTiming" thread.

#include <cstring>

#include "connection_state.h"
#include "control_stream.h"
#include "log.h"
#include "platform.h"
#include "tf_internal.h"

namespace {

constexpr int timing_tick_ms = 20;
constexpr uint64_t fast_ping_interval_us = 100000;
constexpr uint64_t slow_ping_interval_us = 500000;
constexpr uint32_t fast_pings = 9;
constexpr uint16_t max_control_message = 32767;

// Settings: written by the session's thread before a stream, read by the library's threads.
int hostKind;
uint32_t hostCapsGiven;
uint32_t clientCaps;
uint32_t effectiveCaps;
int initialViewMode = TF_VIEW_NONE;
int streamGoal;
TfMessageHandler messageHandler;

// Per-session records behind the extension mutex, which is made on first use and kept.
std::atomic<bool> mutexCreated;
PLT_MUTEX extensionMutex;
pthread_once_t mutexOnce = PTHREAD_ONCE_INIT;
TF_CLOCK clockEstimate;
TF_HOST_TIMING hostTiming;
bool hostTimingReceived;
TF_BUDGET budget;
bool budgetReceived;
uint32_t clockReplies;
char launchQuery[TF_LAUNCH_QUERY_SIZE];

PLT_THREAD timingThread;
bool timingThreadStarted;

void create_mutex() {
  PltCreateMutex(&extensionMutex);
  mutexCreated = true;
}

void lock() {
  pthread_once(&mutexOnce, create_mutex);
  PltLockMutex(&extensionMutex);
}

void unlock() {
  PltUnlockMutex(&extensionMutex);
}

uint32_t host_bits() {
  switch (hostKind) {
  case TF_HOST_ENGINE_WITH_CAPS:
    return hostCapsGiven;
  case TF_HOST_ENGINE:
    return TF_CAP_HOST_DEFAULT;
  default:
    return 0;
  }
}

void recompute() {
  effectiveCaps = clientCaps & host_bits() & TF_CAP_KNOWN;
}

bool feature(uint32_t bit) {
  return (effectiveCaps & bit) != 0;
}

void timingThreadProc(void*) {
  uint32_t pingsSent = 0;
  uint64_t nextPingUs = 0;
  while (!PltIsThreadInterrupted(&timingThread)) {
    uint64_t now = PltGetMicroseconds();
    if (now >= nextPingUs) {
      lock();
      uint32_t replies = clockReplies;
      unlock();
      if (!TfShouldPing(hostKind, pingsSent, replies)) {
        return;
      }
      uint8_t ping[16];
      TfSerializeClockPing(ping, static_cast<uint16_t>(pingsSent), PltGetMicroseconds());
      tfSendControlMessage(TF_MSG_CLOCK_PING, ping, sizeof(ping), false);
      pingsSent++;
      nextPingUs = now + (pingsSent <= fast_pings ? fast_ping_interval_us : slow_ping_interval_us);
    }
    PltSleepMsInterruptible(&timingThread, timing_tick_ms);
  }
}

} // namespace

extern "C" {

void QbSetTallowfenHost(int kind, uint32_t hostCaps) {
  hostKind = kind == TF_HOST_ENGINE || kind == TF_HOST_ENGINE_WITH_CAPS ? kind : TF_HOST_NONE;
  hostCapsGiven = hostCaps;
  recompute();
}

void QbSetTallowfenCapabilities(uint32_t caps) {
  clientCaps = caps;
  recompute();
}

TF_CAPABILITIES QbGetTallowfenCapabilities(void) {
  return TF_CAPABILITIES{clientCaps, host_bits(), effectiveCaps};
}

void QbSetTallowfenInitialViewMode(int mode) {
  initialViewMode = mode;
}

void QbSetTallowfenGoal(int goal) {
  if (goal >= 0 && goal <= 3) {
    streamGoal = goal;
  }
}

void QbSetTallowfenMessageHandler(TfMessageHandler handler) {
  messageHandler = handler;
}

const char* QbGetLaunchUrlQueryParameters(void) {
  if (hostKind == TF_HOST_NONE) {
    return "&corever=1";
  }
  lock();
  TfBuildLaunchQuery(launchQuery, sizeof(launchQuery), initialViewMode, effectiveCaps, streamGoal);
  unlock();
  return launchQuery;
}

bool QbGetTallowfenClockOffset(int64_t* offsetUs, int32_t* uncertaintyUs) {
  if (!mutexCreated) {
    return false;
  }
  lock();
  *offsetUs = clockEstimate.offsetUs;
  *uncertaintyUs = static_cast<int32_t>(clockEstimate.uncertaintyUs);
  bool synced = clockEstimate.synced;
  unlock();
  return synced;
}

bool QbGetTallowfenHostTiming(TF_HOST_TIMING* timing) {
  lock();
  *timing = hostTiming;
  bool received = hostTimingReceived;
  unlock();
  return received;
}

bool QbGetTallowfenBudget(TF_BUDGET* record) {
  lock();
  *record = budget;
  bool received = budgetReceived;
  unlock();
  return received;
}

uint64_t tfHostToLocalUs(uint64_t hostUs) {
  lock();
  bool synced = clockEstimate.synced;
  int64_t offset = clockEstimate.offsetUs;
  unlock();
  if (!synced) {
    return 0;
  }
  int64_t local = static_cast<int64_t>(hostUs) - offset;
  return local < 0 ? 0 : static_cast<uint64_t>(local);
}

bool tfFrameTimingEnabled(void) {
  return feature(TF_CAP_CLOCK);
}

bool tfCoachEnabled(void) {
  return feature(TF_CAP_COACH);
}

bool tfIsTallowfenHost(void) {
  return hostKind != TF_HOST_NONE;
}

int tfGetGoal(void) {
  return streamGoal;
}

void tfResetConfiguration(void) {
  hostKind = TF_HOST_NONE;
  hostCapsGiven = 0;
  clientCaps = 0;
  effectiveCaps = 0;
  initialViewMode = TF_VIEW_NONE;
  streamGoal = TF_GOAL_NONE;
  messageHandler = nullptr;
}

void tfInitializeSession(void) {
  lock();
  TfClockInit(&clockEstimate);
  std::memset(&hostTiming, 0, sizeof(hostTiming));
  hostTimingReceived = false;
  std::memset(&budget, 0, sizeof(budget));
  budgetReceived = false;
  clockReplies = 0;
  unlock();
}

void tfHandleControlMessage(uint16_t type, const uint8_t* payload, uint16_t length,
                            uint64_t nowUs) {
  if (hostKind == TF_HOST_NONE) {
    return;
  }
  switch (type) {
  case TF_MSG_BUDGET: {
    TF_BUDGET parsed;
    if (feature(TF_CAP_BUDGET) && TfParseBudget(payload, length, &parsed)) {
      parsed.receivedUs = nowUs;
      lock();
      budget = parsed;
      budgetReceived = true;
      unlock();
    }
    return;
  }
  case TF_MSG_CLOCK_PONG: {
    TF_CLOCK_PONG pong;
    if (feature(TF_CAP_CLOCK) && TfParseClockPong(payload, length, &pong)) {
      lock();
      clockReplies++;
      TfClockAddSample(&clockEstimate, pong.localSendUs, pong.hostReceiveUs, pong.hostSendUs,
                       nowUs);
      unlock();
    }
    return;
  }
  case TF_MSG_HOST_TIMING: {
    TF_HOST_TIMING parsed;
    if (feature(TF_CAP_CLOCK) && TfParseHostTiming(payload, length, &parsed)) {
      parsed.receivedUs = nowUs;
      lock();
      hostTiming = parsed;
      hostTimingReceived = true;
      unlock();
    }
    return;
  }
  case TF_MSG_COACH_ROSTER: {
    TF_COACH_ROSTER roster;
    if (feature(TF_CAP_COACH) && ListenerCallbacks.coachRoster != nullptr &&
        TfParseCoachRoster(payload, length, &roster)) {
      ListenerCallbacks.coachRoster(&roster);
    }
    return;
  }
  case TF_MSG_COACH_POINTERS: {
    TF_COACH_POINTERS pointers;
    if (feature(TF_CAP_COACH) && ListenerCallbacks.coachPointers != nullptr &&
        TfParseCoachPointers(payload, length, &pointers)) {
      ListenerCallbacks.coachPointers(&pointers);
    }
    return;
  }
  case TF_MSG_COACH_INK_RELAY: {
    TF_COACH_INK_RELAY ink;
    if (feature(TF_CAP_COACH) && ListenerCallbacks.coachInkRelay != nullptr &&
        TfParseCoachInkRelay(payload, length, &ink)) {
      ListenerCallbacks.coachInkRelay(&ink);
    }
    return;
  }
  case TF_MSG_COACH_CLEAR: {
    TF_COACH_CLEAR clear;
    if (feature(TF_CAP_COACH) && ListenerCallbacks.coachClear != nullptr &&
        TfParseCoachClear(payload, length, &clear)) {
      ListenerCallbacks.coachClear(&clear);
    }
    return;
  }
  default:
    if (messageHandler != nullptr) {
      messageHandler(type, payload, length);
    }
    return;
  }
}

int tfStartTimingThread(void) {
  timingThreadStarted = false;
  if (!feature(TF_CAP_CLOCK)) {
    return 0;
  }
  int err = PltCreateThread("TfTiming", timingThreadProc, nullptr, &timingThread);
  if (err == 0) {
    timingThreadStarted = true;
  }
  return err;
}

void tfStopTimingThread(void) {
  if (timingThreadStarted) {
    PltInterruptThread(&timingThread);
    PltJoinThread(&timingThread);
    timingThreadStarted = false;
  }
}

int tfSendControlMessage(uint16_t type, const void* payload, uint16_t length, bool unreliable) {
  if (!isExtensionHost() || hostKind == TF_HOST_NONE || hostGeneration() < 5 ||
      !isControlPeerConnected()) {
    return -1;
  }
  if (length > max_control_message || (length > 0 && payload == nullptr)) {
    return -3;
  }
  uint32_t flags = unreliable ? ENET_PACKET_FLAG_UNSEQUENCED : ENET_PACKET_FLAG_RELIABLE;
  return sendControlOneWay(type, length, payload, 0, flags, false) ? 0 : -2;
}

int QbSendTallowfenMessage(uint16_t type, const void* payload, uint16_t length, bool unreliable) {
  if (type < 0x5600 || type > 0x56FF) {
    return -3;
  }
  return tfSendControlMessage(type, payload, length, unreliable);
}

int QbSendTallowfenView(int mode, float left, float top, float width, float height) {
  uint8_t message[20];
  TfSerializeView(message, mode, left, top, width, height);
  return tfSendControlMessage(TF_MSG_VIEW, message, sizeof(message), false);
}

int QbSendTallowfenVisibility(bool visible) {
  uint8_t message[2];
  TfSerializeVisibility(message, visible);
  return tfSendControlMessage(TF_MSG_VISIBILITY, message, sizeof(message), false);
}

int QbSendTallowfenPrefs(bool saverFlag, uint16_t maxFps, uint32_t maxKbps, uint32_t fourth) {
  uint8_t message[13];
  TfSerializePrefs(message, saverFlag, maxFps, maxKbps, streamGoal, fourth);
  return tfSendControlMessage(TF_MSG_PREFS, message, sizeof(message), false);
}

int QbSendCoachPointer(uint8_t value1, uint16_t value2, uint16_t value3, uint16_t value4,
                       uint32_t value5, uint64_t value6, uint32_t value7) {
  if (!tfCoachEnabled()) {
    return -1;
  }
  uint8_t message[24];
  TfSerializeCoachPointer(message, value1, value2, value3, value4, value5, value6, value7);
  return tfSendControlMessage(TF_MSG_COACH_POINTER, message, sizeof(message), true);
}

int QbSendCoachInk(const TF_COACH_INK* ink) {
  if (!tfCoachEnabled()) {
    return -1;
  }
  uint8_t message[TF_COACH_INK_MAX_SIZE];
  int length = TfSerializeCoachInk(message, sizeof(message), ink);
  if (length < 0) {
    return -3;
  }
  return tfSendControlMessage(TF_MSG_COACH_INK, message, static_cast<uint16_t>(length), false);
}

int QbSendCoachMode(uint8_t mode) {
  if (!tfCoachEnabled()) {
    return -1;
  }
  uint8_t message[4];
  TfSerializeCoachMode(message, mode);
  return tfSendControlMessage(TF_MSG_COACH_MODE, message, sizeof(message), false);
}

int QbSendCoachRequest(uint8_t kind) {
  if (!tfCoachEnabled()) {
    return -1;
  }
  if (kind != 2) {
    return -3;
  }
  uint8_t message[4];
  TfSerializeCoachRequest(message, kind);
  return tfSendControlMessage(TF_MSG_COACH_REQUEST, message, sizeof(message), false);
}

} // extern "C"
