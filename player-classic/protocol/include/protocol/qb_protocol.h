#pragma once
// The classic player's protocol client library: the records a session fills before a stream,
// its callback tables, and the exported functions that run one connection to a host.
//
// Plain C interface: integer results, one connection per process, every log line through the
// logMessage slot of the connection callbacks.

#include <stdbool.h>
#include <stdint.h>

#include "protocol/tf_extension.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Stream configuration

#define AUDIO_CONFIGURATION_MAGIC 0xCA
#define MAKE_AUDIO_CONFIGURATION(channelCount, channelMask)                                       \
  (((channelMask) << 16) | ((channelCount) << 8) | AUDIO_CONFIGURATION_MAGIC)
#define AUDIO_CONFIGURATION_STEREO MAKE_AUDIO_CONFIGURATION(2, 0x3)
#define AUDIO_CONFIGURATION_51_SURROUND MAKE_AUDIO_CONFIGURATION(6, 0x3F)
#define AUDIO_CONFIGURATION_71_SURROUND MAKE_AUDIO_CONFIGURATION(8, 0x63F)
#define CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(x) (((x) >> 8) & 0xFF)
#define CHANNEL_MASK_FROM_AUDIO_CONFIGURATION(x) (((x) >> 16) & 0xFFFF)

#define STREAM_CFG_LOCAL 0
#define STREAM_CFG_REMOTE 1
#define STREAM_CFG_AUTO 2

#define VIDEO_FORMAT_H264 0x0001
#define VIDEO_FORMAT_H264_HIGH8_444 0x0004
#define VIDEO_FORMAT_H265 0x0100
#define VIDEO_FORMAT_H265_MAIN10 0x0200
#define VIDEO_FORMAT_H265_REXT8_444 0x0400
#define VIDEO_FORMAT_H265_REXT10_444 0x0800
#define VIDEO_FORMAT_AV1_MAIN8 0x1000
#define VIDEO_FORMAT_AV1_MAIN10 0x2000
#define VIDEO_FORMAT_AV1_HIGH8_444 0x4000
#define VIDEO_FORMAT_AV1_HIGH10_444 0x8000
#define VIDEO_FORMAT_MASK_H264 0x000F
#define VIDEO_FORMAT_MASK_H265 0x0F00
#define VIDEO_FORMAT_MASK_AV1 0xF000
#define VIDEO_FORMAT_MASK_10BIT 0xAA00
#define VIDEO_FORMAT_MASK_YUV444 0xCC04

#define ENCFLG_AUDIO 0x01
#define ENCFLG_VIDEO 0x02

typedef struct _STREAM_CONFIGURATION {
  int32_t width;
  int32_t height; // rounded down to even by the library
  int32_t fps;
  int32_t bitrate;    // kbps
  int32_t packetSize; // maximum video payload per RTP packet in bytes
  int32_t remoteMode; // STREAM_CFG_*
  int32_t audioConfiguration;
  int32_t supportedVideoFormats;
  int32_t clientRefreshRateX100;
  int32_t colorSpace;
  int32_t colorRange;
  int32_t encryptionFlags; // ENCFLG_*
  uint8_t remoteInputAesKey[16];
  uint8_t remoteInputAesIv[16];
} STREAM_CONFIGURATION, *PSTREAM_CONFIGURATION;

void QbInitializeStreamConfiguration(PSTREAM_CONFIGURATION streamConfig);

// ---------------------------------------------------------------------------------------------
// What the session knows of the host

// Codec support bits of serverCodecModeSupport that the library reads.
#define SCM_H264_HIGH8_444 0x40000
#define SCM_HEVC_MAIN10 0x200
#define SCM_HEVC_REXT8_444 0x80000
#define SCM_HEVC_REXT10_444 0x100000
#define SCM_AV1_MAIN10 0x20000
#define SCM_AV1_HIGH8_444 0x200000
#define SCM_AV1_HIGH10_444 0x400000

typedef struct _SERVER_INFORMATION {
  const char* address;        // host name or address literal
  const char* appVersion;     // four dot-separated numbers
  const char* gfeVersion;     // not read by the library
  const char* rtspSessionUrl; // from the launch reply, or null
  int32_t serverCodecModeSupport;
} SERVER_INFORMATION, *PSERVER_INFORMATION;

void QbInitializeServerInformation(PSERVER_INFORMATION serverInfo);

// ---------------------------------------------------------------------------------------------
// Video decoder callbacks

#define CAPABILITY_DIRECT_SUBMIT 0x01
#define CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC 0x02
#define CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC 0x04
#define CAPABILITY_PULL_RENDERER 0x20
#define CAPABILITY_REFERENCE_FRAME_INVALIDATION_AV1 0x40
#define CAPABILITY_SLICES_PER_FRAME(x) (((unsigned char)(x)) << 24)

// One buffer of a decode unit: picture data or one parameter set, Annex B start code included.
#define BUFFER_TYPE_PICDATA 0x00
#define BUFFER_TYPE_SPS 0x01
#define BUFFER_TYPE_PPS 0x02
#define BUFFER_TYPE_VPS 0x03

typedef struct _LENTRY {
  struct _LENTRY* next;
  char* data;
  int length;
  int bufferType;
  void* allocPtr; // what the library frees when the unit is completed
} LENTRY, *PLENTRY;

#define FRAME_TYPE_PFRAME 0x00
#define FRAME_TYPE_IDR 0x01

// One complete video frame for the decoder (filled by the depacketizer).
typedef struct _DECODE_UNIT {
  uint32_t frameNumber;
  int frameType;                       // FRAME_TYPE_*
  uint16_t frameHostProcessingLatency; // 0.1 ms units; the engine's family only
  uint64_t receiveTimeUs;              // when the frame's first FEC block began to arrive
  uint64_t enqueueTimeUs;              // when the unit was completed
  uint64_t presentationTimeUs;
  uint32_t rtpTimestamp;
  int fullLength; // sum of the buffer lengths
  PLENTRY bufferList;
  bool hdrActive;
  uint8_t colorspace;
  uint64_t hostFrameTimeUs;  // the host's frame time on the local clock, 0 when absent
  uint32_t hostTimingValue;  // second value of the timing frame header, 0 when absent
} DECODE_UNIT, *PDECODE_UNIT;

// submitDecodeUnit results.
#define DR_OK 0
#define DR_NEED_IDR -1

typedef int (*DecoderRendererSetup)(int videoFormat, int width, int height, int redrawRate,
                                    void* context, int drFlags);
typedef void (*DecoderRendererStart)(void);
typedef void (*DecoderRendererStop)(void);
typedef void (*DecoderRendererCleanup)(void);
typedef int (*DecoderRendererSubmitDecodeUnit)(PDECODE_UNIT decodeUnit);

typedef struct _VIDEO_CALLBACKS {
  DecoderRendererSetup setup;
  DecoderRendererStart start;
  DecoderRendererStop stop;
  DecoderRendererCleanup cleanup;
  DecoderRendererSubmitDecodeUnit submitDecodeUnit;
  int capabilities;
} VIDEO_CALLBACKS, *PVIDEO_CALLBACKS;

void QbInitializeVideoCallbacks(PVIDEO_CALLBACKS callbacks);

// ---------------------------------------------------------------------------------------------
// Audio renderer callbacks

#define AUDIO_CAPABILITY_DIRECT_SUBMIT 0x01
#define AUDIO_CAPABILITY_SLOW_OPUS_DECODER 0x08
#define AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS 0x10

typedef struct _OPUS_MULTISTREAM_CONFIGURATION {
  int32_t sampleRate;
  int32_t channelCount;
  int32_t streams;
  int32_t coupledStreams;
  int32_t samplesPerFrame;
  uint8_t mapping[8];
} OPUS_MULTISTREAM_CONFIGURATION, *POPUS_MULTISTREAM_CONFIGURATION;

typedef int (*AudioRendererInit)(int audioConfiguration,
                                 const POPUS_MULTISTREAM_CONFIGURATION opusConfig, void* context,
                                 int arFlags);
typedef void (*AudioRendererStart)(void);
typedef void (*AudioRendererStop)(void);
typedef void (*AudioRendererCleanup)(void);
typedef void (*AudioRendererDecodeAndPlaySample)(char* sampleData, int sampleLength);

typedef struct _AUDIO_CALLBACKS {
  AudioRendererInit init;
  AudioRendererStart start;
  AudioRendererStop stop;
  AudioRendererCleanup cleanup;
  AudioRendererDecodeAndPlaySample decodeAndPlaySample;
  int capabilities;
} AUDIO_CALLBACKS, *PAUDIO_CALLBACKS;

void QbInitializeAudioCallbacks(PAUDIO_CALLBACKS callbacks);

// ---------------------------------------------------------------------------------------------
// Connection callbacks

#define STAGE_NONE 0
#define STAGE_PLATFORM_INIT 1
#define STAGE_NAME_RESOLUTION 2
#define STAGE_AUDIO_STREAM_INIT 3
#define STAGE_RTSP_HANDSHAKE 4
#define STAGE_CONTROL_STREAM_INIT 5
#define STAGE_VIDEO_STREAM_INIT 6
#define STAGE_INPUT_STREAM_INIT 7
#define STAGE_CONTROL_STREAM_START 8
#define STAGE_VIDEO_STREAM_START 9
#define STAGE_AUDIO_STREAM_START 10
#define STAGE_INPUT_STREAM_START 11
#define STAGE_MAX 12

#define CONN_STATUS_OKAY 0
#define CONN_STATUS_POOR 1

// Termination codes besides 0 (a normal end) and system error numbers.
#define ML_ERROR_GRACEFUL_TERMINATION 0
#define ML_ERROR_NO_VIDEO_TRAFFIC -100
#define ML_ERROR_NO_VIDEO_FRAME -101
#define ML_ERROR_UNEXPECTED_EARLY_TERMINATION -102
#define ML_ERROR_PROTECTED_CONTENT -103
#define ML_ERROR_FRAME_CONVERSION -104
// Nothing came from the host for the control stream's time-out: it stopped answering.
#define ML_ERROR_HOST_STOPPED_ANSWERING -105

typedef void (*ConnListenerStageStarting)(int stage);
typedef void (*ConnListenerStageComplete)(int stage);
typedef void (*ConnListenerStageFailed)(int stage, int errorCode);
typedef void (*ConnListenerConnectionStarted)(void);
typedef void (*ConnListenerConnectionTerminated)(int errorCode);
typedef void (*ConnListenerLogMessage)(const char* format, ...);
typedef void (*ConnListenerRumble)(unsigned short controllerNumber, unsigned short lowFreqMotor,
                                   unsigned short highFreqMotor);
typedef void (*ConnListenerConnectionStatusUpdate)(int connectionStatus);
typedef void (*ConnListenerSetHdrMode)(bool hdrEnabled);
typedef void (*ConnListenerRumbleTriggers)(uint16_t controllerNumber, uint16_t leftTriggerMotor,
                                           uint16_t rightTriggerMotor);
typedef void (*ConnListenerSetMotionEventState)(uint16_t controllerNumber, uint8_t motionType,
                                                uint16_t reportRateHz);
typedef void (*ConnListenerSetControllerLED)(uint16_t controllerNumber, uint8_t r, uint8_t g,
                                             uint8_t b);
typedef void (*ConnListenerSetAdaptiveTriggers)(uint16_t controllerNumber, uint8_t eventFlags,
                                                uint8_t typeLeft, uint8_t typeRight,
                                                uint8_t* left, uint8_t* right);
typedef void (*ConnListenerCoachRoster)(const TF_COACH_ROSTER* roster);
typedef void (*ConnListenerCoachPointers)(const TF_COACH_POINTERS* pointers);
typedef void (*ConnListenerCoachInkRelay)(const TF_COACH_INK_RELAY* ink);
typedef void (*ConnListenerCoachClear)(const TF_COACH_CLEAR* clear);

typedef struct _CONNECTION_CALLBACKS {
  ConnListenerStageStarting stageStarting;
  ConnListenerStageComplete stageComplete;
  ConnListenerStageFailed stageFailed;
  ConnListenerConnectionStarted connectionStarted;
  ConnListenerConnectionTerminated connectionTerminated;
  ConnListenerLogMessage logMessage;
  ConnListenerRumble rumble;
  ConnListenerConnectionStatusUpdate connectionStatusUpdate;
  ConnListenerSetHdrMode setHdrMode;
  ConnListenerRumbleTriggers rumbleTriggers;
  ConnListenerSetMotionEventState setMotionEventState;
  ConnListenerSetControllerLED setControllerLED;
  ConnListenerSetAdaptiveTriggers setAdaptiveTriggers;
  ConnListenerCoachRoster coachRoster;
  ConnListenerCoachPointers coachPointers;
  ConnListenerCoachInkRelay coachInkRelay;
  ConnListenerCoachClear coachClear;
} CONNECTION_CALLBACKS, *PCONNECTION_CALLBACKS;

void QbInitializeConnectionCallbacks(PCONNECTION_CALLBACKS callbacks);

// ---------------------------------------------------------------------------------------------
// The connection

// 0 on success, -1 on bad input, otherwise the failing stage's error. Blocks until every stage
// has run. The three table pointers may be null.
int QbStartConnection(PSERVER_INFORMATION serverInfo, PSTREAM_CONFIGURATION streamConfig,
                      PCONNECTION_CALLBACKS clCallbacks, PVIDEO_CALLBACKS drCallbacks,
                      PAUDIO_CALLBACKS arCallbacks, void* renderContext, int drFlags,
                      void* audioContext, int arFlags);
// Tears down whatever stages completed; not on one of the library's threads.
void QbStopConnection(void);
// A running start gives up at its next wait; no termination is reported after it.
void QbInterruptConnection(void);
const char* QbGetStageName(int stage);

// The library's clock (monotonic, from its first use).
uint64_t QbGetMillis(void);
uint64_t QbGetMicroseconds(void);
// The host feature flags from the RTSP handshake (pen and touch support).
uint32_t QbGetHostFeatureFlags(void);
#define LI_FF_PEN_TOUCH_EVENTS 0x01
#define LI_FF_CONTROLLER_TOUCH_EVENTS 0x02

void QbRequestIdrFrame(void);
bool QbGetEstimatedRttInfo(uint32_t* estimatedRtt, uint32_t* estimatedRttVariance);
bool QbGetCurrentHostDisplayHdrMode(void);

typedef struct _HDR_METADATA {
  struct {
    uint16_t x;
    uint16_t y;
  } displayPrimaries[3];
  struct {
    uint16_t x;
    uint16_t y;
  } whitePoint;
  uint16_t maxDisplayLuminance;
  uint16_t minDisplayLuminance;
  uint16_t maxContentLightLevel;
  uint16_t maxFrameAverageLightLevel;
  uint16_t maxFullFrameLuminance;
} HDR_METADATA, *PHDR_METADATA;
bool QbGetHdrMetadata(PHDR_METADATA metadata);

// ---------------------------------------------------------------------------------------------
// Video frames for the decoder: pulled by the decoder's thread (CAPABILITY_PULL_RENDERER) or
// handed to submitDecodeUnit; every unit goes back through QbCompleteVideoFrame.

typedef void* VIDEO_FRAME_HANDLE;

// Blocks for the next unit; false when the queue was shut down or woken.
bool QbWaitForNextVideoFrame(VIDEO_FRAME_HANDLE* frameHandle, PDECODE_UNIT* decodeUnit);
bool QbPollNextVideoFrame(VIDEO_FRAME_HANDLE* frameHandle, PDECODE_UNIT* decodeUnit);
bool QbPeekNextVideoFrame(PDECODE_UNIT* decodeUnit);
void QbWakeWaitForVideoFrame(void);
// drStatus: DR_OK, DR_NEED_IDR (drops what is queued and asks the host for a key frame) or
// any other value (nothing more).
void QbCompleteVideoFrame(VIDEO_FRAME_HANDLE frameHandle, int drStatus);
int QbGetPendingVideoFrames(void);
// Drops what is queued and asks the host for a key frame.
void requestDecoderRefresh(void);
void validateDecodeUnitForPlayback(PDECODE_UNIT decodeUnit);

// The video receive queue's counters: data and parity shards announced by every FEC block.
typedef struct _RTP_VIDEO_STATS {
  uint32_t totalDataShards;
  uint32_t totalParityShards;
} RTP_VIDEO_STATS, *PRTP_VIDEO_STATS;
const RTP_VIDEO_STATS* QbGetRTPVideoStats(void);
int readFirstFrame(void);

// ---------------------------------------------------------------------------------------------
// Audio

int QbGetPendingAudioFrames(void);
// Queued audio in milliseconds.
int QbGetPendingAudioDuration(void);

typedef struct _RTP_AUDIO_STATS {
  uint32_t packetCountAudio;
  uint32_t packetCountFec;
  uint32_t packetCountFecRecovered;
  uint32_t packetCountFecFailed;
  uint32_t packetCountOOS;
  uint32_t packetCountInvalid;
  uint32_t packetCountFecInvalid;
} RTP_AUDIO_STATS, *PRTP_AUDIO_STATS;
const RTP_AUDIO_STATS* QbGetRTPAudioStats(void);

// ---------------------------------------------------------------------------------------------
// Input. Every send returns 0 when queued (or merged into a queued packet), -2 before the
// input stream starts or while it stops, -1 when no packet buffer could be had, -5501 when
// the host lacks the feature, -3 for an invalid argument, or the queue's refusal.

#define LI_ERR_UNSUPPORTED -5501

#define KEY_ACTION_DOWN 0x03
#define KEY_ACTION_UP 0x04
#define MODIFIER_SHIFT 0x01
#define MODIFIER_CTRL 0x02
#define MODIFIER_ALT 0x04
#define MODIFIER_META 0x08
#define SS_KBE_FLAG_NON_NORMALIZED 0x01

#define BUTTON_ACTION_PRESS 0x07
#define BUTTON_ACTION_RELEASE 0x08
#define BUTTON_LEFT 0x01
#define BUTTON_MIDDLE 0x02
#define BUTTON_RIGHT 0x03
#define BUTTON_X1 0x04
#define BUTTON_X2 0x05

// Controller button flags (the low 16 bits travel in every state packet, the upper 16 only to
// the engine's family).
#define A_FLAG 0x1000
#define B_FLAG 0x2000
#define X_FLAG 0x4000
#define Y_FLAG 0x8000
#define UP_FLAG 0x0001
#define DOWN_FLAG 0x0002
#define LEFT_FLAG 0x0004
#define RIGHT_FLAG 0x0008
#define LB_FLAG 0x0100
#define RB_FLAG 0x0200
#define PLAY_FLAG 0x0010
#define BACK_FLAG 0x0020
#define LS_CLK_FLAG 0x0040
#define RS_CLK_FLAG 0x0080
#define SPECIAL_FLAG 0x0400
#define PADDLE1_FLAG 0x010000
#define PADDLE2_FLAG 0x020000
#define PADDLE3_FLAG 0x040000
#define PADDLE4_FLAG 0x080000
#define TOUCHPAD_FLAG 0x100000
#define MISC_FLAG 0x200000

#define LI_CTYPE_UNKNOWN 0x00
#define LI_CTYPE_XBOX 0x01
#define LI_CTYPE_PS 0x02
#define LI_CTYPE_NINTENDO 0x03

#define LI_CCAP_ANALOG_TRIGGERS 0x01
#define LI_CCAP_RUMBLE 0x02
#define LI_CCAP_TRIGGER_RUMBLE 0x04
#define LI_CCAP_TOUCHPAD 0x08
#define LI_CCAP_ACCEL 0x10
#define LI_CCAP_GYRO 0x20
#define LI_CCAP_BATTERY_STATE 0x40
#define LI_CCAP_RGB_LED 0x80

#define LI_TOUCH_EVENT_HOVER 0x00
#define LI_TOUCH_EVENT_DOWN 0x01
#define LI_TOUCH_EVENT_UP 0x02
#define LI_TOUCH_EVENT_MOVE 0x03
#define LI_TOUCH_EVENT_CANCEL 0x04

#define LI_MOTION_TYPE_ACCEL 0x01
#define LI_MOTION_TYPE_GYRO 0x02

int QbSendMouseMoveEvent(short deltaX, short deltaY);
int QbSendMousePositionEvent(short x, short y, short referenceWidth, short referenceHeight);
int QbSendMouseMoveAsMousePositionEvent(short deltaX, short deltaY, short referenceWidth,
                                        short referenceHeight);
int QbSendMouseButtonEvent(char action, int button);
int QbSendKeyboardEvent(short keyCode, char keyAction, char modifiers);
int QbSendKeyboardEvent2(short keyCode, char keyAction, char modifiers, char flags);
int QbSendUtf8TextEvent(const char* text, unsigned int length);
int QbSendControllerEvent(int buttonFlags, unsigned char leftTrigger, unsigned char rightTrigger,
                          short leftStickX, short leftStickY, short rightStickX,
                          short rightStickY);
int QbSendMultiControllerEvent(short controllerNumber, short activeGamepadMask, int buttonFlags,
                               unsigned char leftTrigger, unsigned char rightTrigger,
                               short leftStickX, short leftStickY, short rightStickX,
                               short rightStickY);
int QbSendScrollEvent(signed char scrollClicks);
int QbSendHighResScrollEvent(short scrollAmount);
int QbSendHScrollEvent(signed char scrollClicks);
int QbSendHighResHScrollEvent(short scrollAmount);
// Touch and pen need host feature LI_FF_PEN_TOUCH_EVENTS.
int QbSendTouchEvent(uint8_t eventType, uint32_t pointerId, uint16_t rotation, float x, float y,
                     float pressureOrDistance, float contactAreaMajor, float contactAreaMinor);
int QbSendPenEvent(uint8_t eventType, uint8_t toolType, uint8_t penButtons, uint16_t rotation,
                   uint8_t tilt, float x, float y, float pressureOrDistance,
                   float contactAreaMajor, float contactAreaMinor);
int QbSendControllerArrivalEvent(uint8_t controllerNumber, uint16_t activeGamepadMask,
                                 uint8_t type, uint32_t supportedButtonFlags,
                                 uint16_t capabilities);
int QbSendControllerTouchEvent(uint8_t controllerNumber, uint8_t eventType, uint32_t pointerId,
                               float x, float y, float pressure);
int QbSendControllerTouchEvent2(uint8_t controllerNumber, uint8_t eventType,
                                uint8_t touchpadIndex, uint32_t pointerId, float x, float y,
                                float pressure);
int QbSendControllerMotionEvent(uint8_t controllerNumber, uint8_t motionType, float x, float y,
                                float z);
int QbSendControllerBatteryEvent(uint8_t controllerNumber, uint8_t batteryState,
                                 uint8_t batteryPercentage);

// ---------------------------------------------------------------------------------------------
// Port flags and the connectivity test

#define ML_PORT_INDEX_TCP_47984 0
#define ML_PORT_INDEX_TCP_47989 1
#define ML_PORT_INDEX_TCP_48010 2
#define ML_PORT_INDEX_UDP_47998 8
#define ML_PORT_INDEX_UDP_47999 9
#define ML_PORT_INDEX_UDP_48000 10
#define ML_PORT_INDEX_UDP_48010 11
#define ML_PORT_FLAG_ALL 0xFFFFFFFF

unsigned int QbGetPortFlagsFromStage(int stage);
unsigned int QbGetPortFlagsFromTerminationErrorCode(int errorCode);
int QbGetProtocolFromPortFlagIndex(int portFlagIndex);
unsigned short QbGetPortFromPortFlagIndex(int portFlagIndex);
void QbStringifyPortFlags(unsigned int portFlags, const char* separator, char* outputBuffer,
                          int outputBufferLength);
// -1 when the test could not run, else the requested testable flags that could not be reached.
int QbTestClientConnectivity(const char* testServer, unsigned short referencePort,
                             unsigned int testPortFlags);

// ---------------------------------------------------------------------------------------------
// External address discovery

// 0 with the address in network byte order, or a negative code (see the log line).
int QbFindExternalAddressIP4(const char* stunServer, unsigned short stunPort,
                             unsigned int* wanAddr);

#ifdef __cplusplus
}
#endif
