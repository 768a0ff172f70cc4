// The connection's front door: the session's records, the eleven stages in order with their
// reports, the unwinding of completed stages, and the one asynchronous termination report.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_stream.h"
#include "connection_state.h"
#include "control_stream.h"
#include "helpers.h"
#include "input_stream.h"
#include "log.h"
#include "platform.h"
#include "platform_sockets.h"
#include "rtsp_handshake.h"
#include "tf_internal.h"
#include "video_stream.h"

extern "C" {

STREAM_CONFIGURATION StreamConfig;
CONNECTION_CALLBACKS ListenerCallbacks;
VIDEO_CALLBACKS VideoCallbacks;
AUDIO_CALLBACKS AudioCallbacks;

char* RemoteAddrString;
struct sockaddr_storage RemoteAddr;
socklen_t AddrLen;
struct sockaddr_storage LocalAddr;
socklen_t LocalAddrLen;

uint16_t RtspPortNumber;
uint16_t AudioPortNumber;
uint16_t VideoPortNumber;
uint16_t ControlPortNumber;
uint32_t ControlConnectData;

int AppVersionQuad[4];
std::atomic<bool> ConnectionInterrupted;

int NegotiatedVideoFormat;
bool ReferenceFrameInvalidationSupported;
uint32_t HostFeatureFlags;
uint32_t EncryptionFeaturesSupported;
uint32_t EncryptionFeaturesRequested;
uint32_t EncryptionFeaturesEnabled;
bool AudioEncryptionEnabled;
bool HighQualitySurroundSupported;
bool HighQualitySurroundEnabled;
OPUS_MULTISTREAM_CONFIGURATION NormalQualityOpusConfig;
OPUS_MULTISTREAM_CONFIGURATION HighQualityOpusConfig;
uint8_t AudioPingPayload[16];
uint8_t VideoPingPayload[16];
int AudioPacketDuration;

} // extern "C"

namespace {

constexpr uint16_t default_rtsp_port = 48010;

// Completed stages; QbStopConnection walks it back to 0.
int stage = STAGE_NONE;
std::atomic<bool> alreadyTerminated;
ConnListenerConnectionTerminated originalTerminationCallback;
PLT_THREAD terminationThread;
int terminationErrorCode;

const char* const stageNames[STAGE_MAX] = {
    "none",
    "platform initialization",
    "name resolution",
    "audio stream initialization",
    "RTSP handshake",
    "control stream initialization",
    "video stream initialization",
    "input stream initialization",
    "control stream establishment",
    "video stream establishment",
    "audio stream establishment",
    "input stream establishment",
};

// No-op fill-ins for the slots a caller leaves empty.
int fakeDrSetup(int, int, int, int, void*, int) {
  return 0;
}
void fakeDrVoid(void) {}
int fakeDrSubmitDecodeUnit(PDECODE_UNIT) {
  return 0;
}
int fakeArInit(int, const POPUS_MULTISTREAM_CONFIGURATION, void*, int) {
  return 0;
}
void fakeArVoid(void) {}
void fakeArDecodeAndPlaySample(char*, int) {}
void fakeClStage(int) {}
void fakeClStageFailed(int, int) {}
void fakeClVoid(void) {}
void fakeClTerminated(int) {}
void fakeClLogMessage(const char*, ...) {}
void fakeClRumble(unsigned short, unsigned short, unsigned short) {}
void fakeClConnectionStatusUpdate(int) {}
void fakeClSetHdrMode(bool) {}
void fakeClRumbleTriggers(uint16_t, uint16_t, uint16_t) {}
void fakeClSetMotionEventState(uint16_t, uint8_t, uint16_t) {}
void fakeClSetControllerLED(uint16_t, uint8_t, uint8_t, uint8_t) {}
void fakeClSetAdaptiveTriggers(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t*, uint8_t*) {}

VIDEO_CALLBACKS fakeDrCallbacks = {fakeDrSetup, fakeDrVoid, fakeDrVoid, fakeDrVoid,
                                   fakeDrSubmitDecodeUnit, 0};
AUDIO_CALLBACKS fakeArCallbacks = {fakeArInit, fakeArVoid, fakeArVoid, fakeArVoid,
                                   fakeArDecodeAndPlaySample, 0};
CONNECTION_CALLBACKS fakeClCallbacks = {
    fakeClStage,         fakeClStage,
    fakeClStageFailed,   fakeClVoid,
    fakeClTerminated,    fakeClLogMessage,
    fakeClRumble,        fakeClConnectionStatusUpdate,
    fakeClSetHdrMode,    fakeClRumbleTriggers,
    fakeClSetMotionEventState, fakeClSetControllerLED,
    fakeClSetAdaptiveTriggers, nullptr,
    nullptr,             nullptr,
    nullptr};

// Null tables become the static no-op tables; null slots in the copies get no-ops. The four
// coach slots stay as given: they are called only when set.
void fixupMissingCallbacks(PVIDEO_CALLBACKS* drCallbacks, PAUDIO_CALLBACKS* arCallbacks,
                           PCONNECTION_CALLBACKS* clCallbacks) {
  if (*drCallbacks == nullptr) {
    *drCallbacks = &fakeDrCallbacks;
  }
  if (*arCallbacks == nullptr) {
    *arCallbacks = &fakeArCallbacks;
  }
  if (*clCallbacks == nullptr) {
    *clCallbacks = &fakeClCallbacks;
  }
}

void fixupSlots() {
  auto* dr = &VideoCallbacks;
  if (dr->setup == nullptr) dr->setup = fakeDrSetup;
  if (dr->start == nullptr) dr->start = fakeDrVoid;
  if (dr->stop == nullptr) dr->stop = fakeDrVoid;
  if (dr->cleanup == nullptr) dr->cleanup = fakeDrVoid;
  // Checked against the pull capability before this: a puller's units never reach it.
  if (dr->submitDecodeUnit == nullptr) dr->submitDecodeUnit = fakeDrSubmitDecodeUnit;
  auto* ar = &AudioCallbacks;
  if (ar->init == nullptr) ar->init = fakeArInit;
  if (ar->start == nullptr) ar->start = fakeArVoid;
  if (ar->stop == nullptr) ar->stop = fakeArVoid;
  if (ar->cleanup == nullptr) ar->cleanup = fakeArVoid;
  if (ar->decodeAndPlaySample == nullptr) ar->decodeAndPlaySample = fakeArDecodeAndPlaySample;
  auto* cl = &ListenerCallbacks;
  if (cl->stageStarting == nullptr) cl->stageStarting = fakeClStage;
  if (cl->stageComplete == nullptr) cl->stageComplete = fakeClStage;
  if (cl->stageFailed == nullptr) cl->stageFailed = fakeClStageFailed;
  if (cl->connectionStarted == nullptr) cl->connectionStarted = fakeClVoid;
  if (cl->connectionTerminated == nullptr) cl->connectionTerminated = fakeClTerminated;
  if (cl->logMessage == nullptr) cl->logMessage = fakeClLogMessage;
  if (cl->rumble == nullptr) cl->rumble = fakeClRumble;
  if (cl->connectionStatusUpdate == nullptr) cl->connectionStatusUpdate = fakeClConnectionStatusUpdate;
  if (cl->setHdrMode == nullptr) cl->setHdrMode = fakeClSetHdrMode;
  if (cl->rumbleTriggers == nullptr) cl->rumbleTriggers = fakeClRumbleTriggers;
  if (cl->setMotionEventState == nullptr) cl->setMotionEventState = fakeClSetMotionEventState;
  if (cl->setControllerLED == nullptr) cl->setControllerLED = fakeClSetControllerLED;
  if (cl->setAdaptiveTriggers == nullptr) cl->setAdaptiveTriggers = fakeClSetAdaptiveTriggers;
}

void terminationThreadProc(void*) {
  originalTerminationCallback(terminationErrorCode);
}

// Slot 4 of the copied table: at most one report per connection, none after an interrupt or
// a stop, delivered on a thread of its own so the listener may call QbStopConnection.
void ClInternalConnectionTerminated(int errorCode) {
  if (ConnectionInterrupted) {
    return;
  }
  bool expected = false;
  if (!alreadyTerminated.compare_exchange_strong(expected, true)) {
    return;
  }
  terminationErrorCode = errorCode;
  int err = PltCreateThread("AsyncTerm", terminationThreadProc, nullptr, &terminationThread);
  if (err != 0) {
    QbLog("Failed to create termination thread: %d\n", err);
    return;
  }
  PltDetachThread(&terminationThread);
}

// The port of an RTSP session URL: the decimal number after its last ':' (digits up to the end
// or a '/'), or 0 when there is none or it is out of range.
uint16_t parseRtspPort(const char* url) {
  const char* colon = std::strrchr(url, ':');
  if (colon == nullptr) {
    return 0;
  }
  const char* digits = colon + 1;
  unsigned long value = 0;
  const char* p = digits;
  for (; *p >= '0' && *p <= '9' && p - digits < 6; ++p) {
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (p == digits || (*p != '\0' && *p != '/') || value == 0 || value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

// Stage 2: the host's address, the local address that reaches it, and the remote mode.
int resolveHost(bool* localAddressFailed) {
  int err;
  if (RtspPortNumber != default_rtsp_port) {
    err = resolveHostName(RemoteAddrString, AF_UNSPEC, RtspPortNumber, &RemoteAddr, &AddrLen);
    if (err != 0) {
      PltSleepMs(1000);
      err = resolveHostName(RemoteAddrString, AF_UNSPEC, RtspPortNumber, &RemoteAddr, &AddrLen);
    }
  } else {
    // The probe only connects when the name has several addresses.
    err = resolveHostName(RemoteAddrString, AF_UNSPEC, 47984, &RemoteAddr, &AddrLen);
    if (err != 0) {
      err = resolveHostName(RemoteAddrString, AF_UNSPEC, 47989, &RemoteAddr, &AddrLen);
    }
    if (err != 0) {
      err = resolveHostName(RemoteAddrString, AF_UNSPEC, 48010, &RemoteAddr, &AddrLen);
    }
  }
  if (err != 0) {
    return err;
  }

  err = getLocalAddressByUdpConnect(&RemoteAddr, AddrLen, RtspPortNumber, &LocalAddr,
                                    &LocalAddrLen);
  if (err != 0) {
    *localAddressFailed = true;
    return err;
  }

  if (StreamConfig.remoteMode == STREAM_CFG_AUTO) {
    if (isNat64SynthesizedAddress(&RemoteAddr)) {
      StreamConfig.remoteMode = STREAM_CFG_REMOTE;
      StreamConfig.packetSize = 1024;
      QbLog("Packet size capped at 1024 bytes for remote IPv4 streaming\n");
    } else if (isPrivateNetworkAddress(&RemoteAddr)) {
      StreamConfig.remoteMode = STREAM_CFG_LOCAL;
    } else {
      StreamConfig.remoteMode = STREAM_CFG_REMOTE;
      if (RemoteAddr.ss_family == AF_INET) {
        StreamConfig.packetSize = 1024;
        QbLog("Packet size capped at 1024 bytes for remote IPv4 streaming\n");
      } else {
        StreamConfig.packetSize = 1184;
        QbLog("Packet size capped at 1184 bytes for remote IPv6 streaming\n");
      }
    }
  }
  return 0;
}

// Runs stage n, with its reports; false (after unwinding) when it failed.
template <typename Step>
bool runStage(int n, const char* startText, Step step, int* errorOut) {
  QbLog("%s", startText);
  ListenerCallbacks.stageStarting(n);
  int err = step();
  if (err != 0) {
    *errorOut = err;
    return false;
  }
  stage++;
  ListenerCallbacks.stageComplete(n);
  QbLog("done\n");
  return true;
}

void failStage(int n, const char* failureFormat, int err) {
  QbLog(failureFormat, err);
  ListenerCallbacks.stageFailed(n, err);
  QbStopConnection();
}

} // namespace

extern "C" {

void QbLog(const char* format, ...) {
  auto logMessage = ListenerCallbacks.logMessage;
  if (logMessage == nullptr) {
    return;
  }
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  logMessage("%s", text);
}

void QbInitializeStreamConfiguration(PSTREAM_CONFIGURATION streamConfig) {
  std::memset(streamConfig, 0, sizeof(*streamConfig));
}

void QbInitializeVideoCallbacks(PVIDEO_CALLBACKS callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
}

void QbInitializeAudioCallbacks(PAUDIO_CALLBACKS callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
}

void QbInitializeConnectionCallbacks(PCONNECTION_CALLBACKS callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
}

void QbInitializeServerInformation(PSERVER_INFORMATION serverInfo) {
  std::memset(serverInfo, 0, sizeof(*serverInfo));
}

const char* QbGetStageName(int stageIndex) {
  if (stageIndex < 0 || stageIndex >= STAGE_MAX) {
    return "unknown";
  }
  return stageNames[stageIndex];
}

void QbInterruptConnection(void) {
  ConnectionInterrupted = true;
}

void QbStopConnection(void) {
  alreadyTerminated = true;
  ConnectionInterrupted = true;

  if (stage == STAGE_INPUT_STREAM_START) {
    QbLog("Stopping input stream...");
    stopInputStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_AUDIO_STREAM_START) {
    QbLog("Stopping audio stream...");
    stopAudioStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_VIDEO_STREAM_START) {
    QbLog("Stopping video stream...");
    stopVideoStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_CONTROL_STREAM_START) {
    QbLog("Stopping control stream...");
    stopControlStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_INPUT_STREAM_INIT) {
    QbLog("Cleaning up input stream...");
    destroyInputStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_VIDEO_STREAM_INIT) {
    QbLog("Cleaning up video stream...");
    destroyVideoStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_CONTROL_STREAM_INIT) {
    QbLog("Cleaning up control stream...");
    destroyControlStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_RTSP_HANDSHAKE) {
    stage--;
  }
  if (stage == STAGE_AUDIO_STREAM_INIT) {
    QbLog("Cleaning up audio stream...");
    destroyAudioStream();
    stage--;
    QbLog("done\n");
  }
  if (stage == STAGE_NAME_RESOLUTION) {
    stage--;
  }
  if (stage == STAGE_PLATFORM_INIT) {
    QbLog("Cleaning up platform...");
    cleanupPlatform();
    stage--;
    QbLog("done\n");
  }

  std::free(RemoteAddrString);
  RemoteAddrString = nullptr;
  tfResetConfiguration();
}

int QbStartConnection(PSERVER_INFORMATION serverInfo, PSTREAM_CONFIGURATION streamConfig,
                      PCONNECTION_CALLBACKS clCallbacks, PVIDEO_CALLBACKS drCallbacks,
                      PAUDIO_CALLBACKS arCallbacks, void* renderContext, int drFlags,
                      void* audioContext, int arFlags) {
  int err = -1;

  if (drCallbacks != nullptr && (drCallbacks->capabilities & CAPABILITY_PULL_RENDERER) &&
      drCallbacks->submitDecodeUnit != nullptr) {
    QbLog("CAPABILITY_PULL_RENDERER cannot be set with a submitDecodeUnit callback\n");
    QbStopConnection();
    return -1;
  }
  if (drCallbacks != nullptr && (drCallbacks->capabilities & CAPABILITY_PULL_RENDERER) &&
      (drCallbacks->capabilities & CAPABILITY_DIRECT_SUBMIT)) {
    QbLog("CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n");
    QbStopConnection();
    return -1;
  }
  if (serverInfo == nullptr || streamConfig == nullptr || serverInfo->address == nullptr ||
      serverInfo->appVersion == nullptr) {
    QbLog("SERVER_INFORMATION needs an address and an appVersion\n");
    QbStopConnection();
    return -1;
  }
  if (serverInfo->serverCodecModeSupport == 0) {
    QbLog("serverCodecModeSupport field in SERVER_INFORMATION must be set!\n");
    QbStopConnection();
    return -1;
  }

  extractVersionQuadFromString(serverInfo->appVersion, AppVersionQuad);

  fixupMissingCallbacks(&drCallbacks, &arCallbacks, &clCallbacks);
  std::memcpy(&VideoCallbacks, drCallbacks, sizeof(VideoCallbacks));
  std::memcpy(&AudioCallbacks, arCallbacks, sizeof(AudioCallbacks));
  std::memcpy(&ListenerCallbacks, clCallbacks, sizeof(ListenerCallbacks));
  fixupSlots();
  originalTerminationCallback = ListenerCallbacks.connectionTerminated;
  ListenerCallbacks.connectionTerminated = ClInternalConnectionTerminated;

  std::memset(&LocalAddr, 0, sizeof(LocalAddr));
  LocalAddrLen = 0;
  std::memcpy(&StreamConfig, streamConfig, sizeof(StreamConfig));
  RemoteAddrString = strdup(serverInfo->address);
  AudioPortNumber = 0;
  VideoPortNumber = 0;
  ControlPortNumber = 0;
  ControlConnectData = 0;
  std::memset(AudioPingPayload, 0, sizeof(AudioPingPayload));
  std::memset(VideoPingPayload, 0, sizeof(VideoPingPayload));

  RtspPortNumber = serverInfo->rtspSessionUrl ? parseRtspPort(serverInfo->rtspSessionUrl) : 0;
  if (RtspPortNumber != 0) {
    QbLog("RTSP port: %u\n", RtspPortNumber);
  } else {
    RtspPortNumber = default_rtsp_port;
    QbLog("RTSP port: %u (RTSP URL parsing failed)\n", RtspPortNumber);
  }

  alreadyTerminated = false;
  ConnectionInterrupted = false;

  if ((StreamConfig.audioConfiguration & 0xFF) != AUDIO_CONFIGURATION_MAGIC ||
      CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(StreamConfig.audioConfiguration) > 8) {
    QbLog("Invalid audio configuration specified\n");
    QbStopConnection();
    return -1;
  }
  StreamConfig.packetSize &= ~15;
  if (StreamConfig.packetSize <= 0) {
    QbLog("Invalid packet size specified\n");
    QbStopConnection();
    return -1;
  }
  if (RemoteAddrString == nullptr) {
    QbStopConnection();
    return -1;
  }

  if (StreamConfig.height & 1) {
    QbLog("Encoder height must not be odd. Rounding %d to %d\n", StreamConfig.height,
          StreamConfig.height & ~1);
    StreamConfig.height &= ~1;
  }
  if (StreamConfig.supportedVideoFormats <= VIDEO_FORMAT_MASK_H264 &&
      (StreamConfig.width > 4096 || StreamConfig.height > 4096)) {
    QbLog("WARNING: Streaming at resolutions above 4K using H.264 will likely fail! Trying "
          "anyway!\n");
  } else if (StreamConfig.width > 8192 || StreamConfig.height > 8192) {
    QbLog("WARNING: Streaming at resolutions above 8K will likely fail! Trying anyway!\n");
  }
  if (StreamConfig.width == 3840 && StreamConfig.height == 2160 &&
      (VideoCallbacks.capabilities & CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC) &&
      !isExtensionHost()) {
    QbLog("Disabling reference frame invalidation for 4K streaming with GFE\n");
    VideoCallbacks.capabilities &= ~CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC;
  }

  if (!runStage(STAGE_PLATFORM_INIT, "Initializing platform...", [] { return initializePlatform(); },
                &err)) {
    failStage(STAGE_PLATFORM_INIT, "failed: %d\n", err);
    return err;
  }

  bool localAddressFailed = false;
  if (!runStage(STAGE_NAME_RESOLUTION, "Resolving host name...",
                [&] { return resolveHost(&localAddressFailed); }, &err)) {
    failStage(STAGE_NAME_RESOLUTION,
              localAddressFailed ? "failed to resolve local addr: %d\n" : "failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_AUDIO_STREAM_INIT, "Initializing audio stream...",
                [] { return initializeAudioStream(); }, &err)) {
    failStage(STAGE_AUDIO_STREAM_INIT, "failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_RTSP_HANDSHAKE, "Starting RTSP handshake...",
                [&] { return performRtspHandshake(serverInfo); }, &err)) {
    failStage(STAGE_RTSP_HANDSHAKE, "failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_CONTROL_STREAM_INIT, "Initializing control stream...",
                [] { return initializeControlStream(); }, &err)) {
    failStage(STAGE_CONTROL_STREAM_INIT, "failed: %d\n", err);
    return err;
  }

  runStage(STAGE_VIDEO_STREAM_INIT, "Initializing video stream...",
           [] {
             initializeVideoStream();
             return 0;
           },
           &err);

  runStage(STAGE_INPUT_STREAM_INIT, "Initializing input stream...",
           [] {
             initializeInputStream();
             return 0;
           },
           &err);

  if (!runStage(STAGE_CONTROL_STREAM_START, "Starting control stream...",
                [] { return startControlStream(); }, &err)) {
    failStage(STAGE_CONTROL_STREAM_START, "failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_VIDEO_STREAM_START, "Starting video stream...",
                [&] { return startVideoStream(renderContext, drFlags); }, &err)) {
    failStage(STAGE_VIDEO_STREAM_START, "Video stream start failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_AUDIO_STREAM_START, "Starting audio stream...",
                [&] { return startAudioStream(audioContext, arFlags); }, &err)) {
    failStage(STAGE_AUDIO_STREAM_START, "Audio stream start failed: %d\n", err);
    return err;
  }

  if (!runStage(STAGE_INPUT_STREAM_START, "Starting input stream...",
                [] { return startInputStream(); }, &err)) {
    failStage(STAGE_INPUT_STREAM_START, "Input stream start failed: %d\n", err);
    return err;
  }

  // A small relative move wakes hosts that wait for input before they draw a cursor.
  QbSendMouseMoveEvent(1, 1);
  PltSleepMs(10);
  QbSendMouseMoveEvent(-1, -1);
  PltSleepMs(10);

  ListenerCallbacks.connectionStarted();
  return 0;
}

} // extern "C"
