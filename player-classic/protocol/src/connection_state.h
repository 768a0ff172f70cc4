#pragma once
// The connection's process-wide state: the copies of the session's records made by
// QbStartConnection, the host's version, the addresses and ports, and the values the RTSP
// handshake and the stream description settle for the streams.

#include <atomic>
#include <cstdint>

#include <sys/socket.h>

#include "protocol/qb_protocol.h"

extern "C" {

extern STREAM_CONFIGURATION StreamConfig;
extern CONNECTION_CALLBACKS ListenerCallbacks;
extern VIDEO_CALLBACKS VideoCallbacks;
extern AUDIO_CALLBACKS AudioCallbacks;

extern char* RemoteAddrString;
extern struct sockaddr_storage RemoteAddr;
extern socklen_t AddrLen;
extern struct sockaddr_storage LocalAddr;
extern socklen_t LocalAddrLen;

extern uint16_t RtspPortNumber;
extern uint16_t AudioPortNumber;
extern uint16_t VideoPortNumber;
extern uint16_t ControlPortNumber;
extern uint32_t ControlConnectData;

// major, minor, build, fourth (negative for the engine's family)
extern int AppVersionQuad[4];

extern std::atomic<bool> ConnectionInterrupted;

// Settled by the RTSP handshake and the stream description.
#define SS_ENC_CONTROL_V2 0x01
#define SS_ENC_VIDEO 0x02
#define SS_ENC_AUDIO 0x04

extern int NegotiatedVideoFormat;
extern bool ReferenceFrameInvalidationSupported;
extern uint32_t HostFeatureFlags;
extern uint32_t EncryptionFeaturesSupported;
extern uint32_t EncryptionFeaturesRequested;
extern uint32_t EncryptionFeaturesEnabled;
extern bool AudioEncryptionEnabled;
extern bool HighQualitySurroundSupported;
extern bool HighQualitySurroundEnabled;
extern OPUS_MULTISTREAM_CONFIGURATION NormalQualityOpusConfig;
extern OPUS_MULTISTREAM_CONFIGURATION HighQualityOpusConfig;
extern uint8_t AudioPingPayload[16];
extern uint8_t VideoPingPayload[16];
extern int AudioPacketDuration;

} // extern "C"

// Host version tests.
inline int hostGeneration() {
  return AppVersionQuad[0];
}
// The engine's family: a negative fourth version number.
inline bool isExtensionHost() {
  return AppVersionQuad[3] < 0;
}
inline int compareHostVersion(int major, int minor, int build) {
  const int want[3] = {major, minor, build};
  for (int i = 0; i < 3; ++i) {
    if (AppVersionQuad[i] != want[i]) {
      return AppVersionQuad[i] < want[i] ? -1 : 1;
    }
  }
  return 0;
}
inline bool hostAtLeast(int major, int minor, int build) {
  return compareHostVersion(major, minor, build) >= 0;
}
inline bool hostNewerThan(int major, int minor, int build) {
  return compareHostVersion(major, minor, build) > 0;
}
// Hosts newer than 7.1.430 speak the newest variant (encrypted control stream, new tables).
inline bool isNewHost() {
  return hostNewerThan(7, 1, 430);
}
