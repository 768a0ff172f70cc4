// Stage 4: OPTIONS, DESCRIBE, SETUP of the audio, video and control streams, ANNOUNCE with the
// stream description, and PLAY.

#include "rtsp_handshake.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_stream.h"
#include "connection_state.h"
#include "log.h"
#include "platform.h"
#include "platform_sockets.h"
#include "rtsp_transport.h"
#include "sdp.h"

namespace {

constexpr const char* if_modified_since = "Thu, 01 Jan 1970 00:00:00 GMT";

int currentSeqNumber;
int rtspClientVersion;
char* sessionIdString;
bool useEnet;
const char* controlStreamId;
char urlAddr[48];
char rtspTargetUrl[256];
int serverCodecModeSupport;

// A heap copy of the option, owned by the message (MSG_OWNS_OPTIONS, OPT_OWNS_STRINGS).
bool addOption(PRTSP_MESSAGE msg, const char* option, const char* content) {
  auto* item = static_cast<POPTION_ITEM>(std::calloc(1, sizeof(OPTION_ITEM)));
  if (item == nullptr) {
    return false;
  }
  item->option = strdup(option);
  item->content = strdup(content);
  item->flags = OPT_OWNS_STRINGS;
  if (item->option == nullptr || item->content == nullptr) {
    std::free(item->option);
    std::free(item->content);
    std::free(item);
    return false;
  }
  insertOption(&msg->options, item);
  msg->flags |= MSG_OWNS_OPTIONS;
  return true;
}

bool initializeRtspRequest(PRTSP_MESSAGE msg, const char* command, const char* target) {
  createRtspRequest(msg, nullptr, 0, const_cast<char*>(command), const_cast<char*>(target),
                    const_cast<char*>("RTSP/1.0"), 0, nullptr, nullptr, 0);
  char sequence[16];
  std::snprintf(sequence, sizeof(sequence), "%d", currentSeqNumber++);
  char version[16];
  std::snprintf(version, sizeof(version), "%d", rtspClientVersion);
  if (!addOption(msg, "CSeq", sequence) || !addOption(msg, "X-GS-ClientVersion", version) ||
      (!useEnet && !addOption(msg, "Host", urlAddr))) {
    freeMessage(msg);
    return false;
  }
  return true;
}

// Sends the request and checks for a 200 reply; the status code (or the transport error) when
// it fails, 0 on success.
int exchange(PRTSP_MESSAGE request, PRTSP_MESSAGE response, bool expectingPayload) {
  int error = -1;
  if (!transactRtspMessage(request, response, expectingPayload, &error)) {
    return error != 0 ? error : -1;
  }
  if (response->message.response.statusCode != 200) {
    int status = response->message.response.statusCode;
    freeMessage(response);
    return status;
  }
  return 0;
}

int requestOptions(PRTSP_MESSAGE response) {
  RTSP_MESSAGE request;
  if (!initializeRtspRequest(&request, "OPTIONS", rtspTargetUrl)) {
    return -1;
  }
  int err = exchange(&request, response, false);
  freeMessage(&request);
  return err;
}

int requestDescribe(PRTSP_MESSAGE response) {
  RTSP_MESSAGE request;
  if (!initializeRtspRequest(&request, "DESCRIBE", rtspTargetUrl)) {
    return -1;
  }
  if (!addOption(&request, "Accept", "application/sdp") ||
      !addOption(&request, "If-Modified-Since", if_modified_since)) {
    freeMessage(&request);
    return -1;
  }
  int err = exchange(&request, response, true);
  freeMessage(&request);
  return err;
}

int requestSetup(PRTSP_MESSAGE response, const char* target) {
  RTSP_MESSAGE request;
  if (!initializeRtspRequest(&request, "SETUP", target)) {
    return -1;
  }
  if ((sessionIdString != nullptr && !addOption(&request, "Session", sessionIdString)) ||
      !addOption(&request, "Transport",
                 hostGeneration() > 5 ? "unicast;X-GS-ClientPort=50000-50001" : " ") ||
      !addOption(&request, "If-Modified-Since", if_modified_since)) {
    freeMessage(&request);
    return -1;
  }
  int err = exchange(&request, response, false);
  freeMessage(&request);
  return err;
}

int requestAnnounce(PRTSP_MESSAGE response, const char* target) {
  RTSP_MESSAGE request;
  if (!initializeRtspRequest(&request, "ANNOUNCE", target)) {
    return -1;
  }
  int payloadLength = 0;
  char* payload = getSdpPayloadForStreamConfig(rtspClientVersion, &payloadLength);
  char length[16];
  std::snprintf(length, sizeof(length), "%d", payloadLength);
  if (payload == nullptr || !addOption(&request, "Session", sessionIdString ? sessionIdString : "") ||
      !addOption(&request, "Content-type", "application/sdp") ||
      !addOption(&request, "Content-length", length)) {
    std::free(payload);
    freeMessage(&request);
    return -1;
  }
  request.payload = payload;
  request.payloadLength = payloadLength;
  request.flags |= MSG_OWNS_PAYLOAD;
  int err = exchange(&request, response, false);
  freeMessage(&request);
  return err;
}

int requestPlay(PRTSP_MESSAGE response, const char* target) {
  RTSP_MESSAGE request;
  if (!initializeRtspRequest(&request, "PLAY", target)) {
    return -1;
  }
  if (!addOption(&request, "Session", sessionIdString ? sessionIdString : "")) {
    freeMessage(&request);
    return -1;
  }
  int error = -1;
  bool ok = transactRtspMessage(&request, response, false, &error);
  freeMessage(&request);
  return ok ? 0 : (error != 0 ? error : -1);
}

// The port of "server_port=" in the Transport option, or 0.
uint16_t transportPort(PRTSP_MESSAGE response) {
  const char* transport = getOptionContent(response->options, "Transport");
  if (transport == nullptr) {
    return 0;
  }
  const char* at = std::strstr(transport, "server_port=");
  if (at == nullptr) {
    return 0;
  }
  unsigned long port = std::strtoul(at + std::strlen("server_port="), nullptr, 10);
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

void readPingPayload(PRTSP_MESSAGE response, uint8_t payload[16]) {
  const char* text = getOptionContent(response->options, "X-BL-Ping-Payload");
  if (text != nullptr && std::strlen(text) == 16) {
    std::memcpy(payload, text, 16);
  } else {
    std::memset(payload, 0, 16);
  }
}

// Reads one "a=fmtp:97 surround-params=" entry: streams, coupled streams, then one mapping
// digit per channel.
int parseOpusConfiguration(const char* digits, POPUS_MULTISTREAM_CONFIGURATION opus,
                           int channelCount) {
  if (digits[0] < '0' || digits[0] > '9') {
    QbLog("Invalid stream count: %c\n", digits[0]);
    return -1;
  }
  opus->streams = digits[0] - '0';
  if (digits[1] < '0' || digits[1] > '9') {
    QbLog("Invalid coupled stream count: %c\n", digits[1]);
    return -2;
  }
  opus->coupledStreams = digits[1] - '0';
  for (int i = 0; i < channelCount; ++i) {
    char c = digits[2 + i];
    if (c < '0' || c > '9') {
      QbLog("Invalid mapping value at %d: %c\n", i, c);
      return -3;
    }
    opus->mapping[i] = static_cast<uint8_t>(c - '0');
  }
  return 0;
}

int parseOpusConfigurations(PRTSP_MESSAGE response) {
  int channelCount = CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(StreamConfig.audioConfiguration);
  std::memset(&NormalQualityOpusConfig, 0, sizeof(NormalQualityOpusConfig));
  std::memset(&HighQualityOpusConfig, 0, sizeof(HighQualityOpusConfig));
  NormalQualityOpusConfig.sampleRate = 48000;
  HighQualityOpusConfig.sampleRate = 48000;
  NormalQualityOpusConfig.channelCount = channelCount;
  HighQualityOpusConfig.channelCount = channelCount;

  if (channelCount == 2) {
    NormalQualityOpusConfig.streams = 1;
    NormalQualityOpusConfig.coupledStreams = 1;
    NormalQualityOpusConfig.mapping[0] = 0;
    NormalQualityOpusConfig.mapping[1] = 1;
    return 0;
  }

  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "a=fmtp:97 surround-params=%d", channelCount);
  const char* found = std::strstr(response->payload, prefix);
  if (found == nullptr) {
    QbLog("No surround parameters found for channel count: %d\n", channelCount);
    if (channelCount != 6) {
      return -4;
    }
    static const uint8_t mapping[] = {0, 4, 1, 5, 2, 3};
    NormalQualityOpusConfig.streams = 4;
    NormalQualityOpusConfig.coupledStreams = 2;
    std::memcpy(NormalQualityOpusConfig.mapping, mapping, sizeof(mapping));
    return 0;
  }
  if (channelCount > 8) {
    QbLog("Invalid channel count: %d\n", channelCount);
    return -1;
  }
  // The digits follow the prefix; a payload ending early fails the digit checks at its
  // terminator.
  int err = parseOpusConfiguration(found + std::strlen(prefix), &NormalQualityOpusConfig,
                                   channelCount);
  if (err != 0) {
    return err;
  }
  if (channelCount == 6 || channelCount == 8) {
    // The host lists the surround layout with the centre's entry last; the normal-quality
    // stream wants it fourth.
    uint8_t last = NormalQualityOpusConfig.mapping[channelCount - 1];
    for (int i = channelCount - 1; i > 3; --i) {
      NormalQualityOpusConfig.mapping[i] = NormalQualityOpusConfig.mapping[i - 1];
    }
    NormalQualityOpusConfig.mapping[3] = last;
  }

  const char* second = std::strstr(found + std::strlen(prefix), prefix);
  if (second != nullptr) {
    err = parseOpusConfiguration(second + std::strlen(prefix), &HighQualityOpusConfig,
                                 channelCount);
    if (err != 0) {
      return err;
    }
    HighQualitySurroundSupported = true;
  }
  return 0;
}

void negotiateVideoFormat(const char* payload) {
  int offered = StreamConfig.supportedVideoFormats;
  int codecs = serverCodecModeSupport;
  if ((offered & VIDEO_FORMAT_MASK_AV1) && std::strstr(payload, "AV1/90000") != nullptr) {
    if ((offered & VIDEO_FORMAT_AV1_HIGH10_444) && (codecs & SCM_AV1_HIGH10_444)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_AV1_HIGH10_444;
    } else if ((offered & VIDEO_FORMAT_AV1_MAIN10) && (codecs & SCM_AV1_MAIN10)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_AV1_MAIN10;
    } else if ((offered & VIDEO_FORMAT_AV1_HIGH8_444) && (codecs & SCM_AV1_HIGH8_444)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_AV1_HIGH8_444;
    } else {
      NegotiatedVideoFormat = VIDEO_FORMAT_AV1_MAIN8;
    }
  } else if ((offered & VIDEO_FORMAT_MASK_H265) &&
             std::strstr(payload, "sprop-parameter-sets=AAAAAU") != nullptr) {
    if ((offered & VIDEO_FORMAT_H265_REXT10_444) && (codecs & SCM_HEVC_REXT10_444)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_H265_REXT10_444;
    } else if ((offered & VIDEO_FORMAT_H265_MAIN10) && (codecs & SCM_HEVC_MAIN10)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_H265_MAIN10;
    } else if ((offered & VIDEO_FORMAT_H265_REXT8_444) && (codecs & SCM_HEVC_REXT8_444)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_H265_REXT8_444;
    } else {
      NegotiatedVideoFormat = VIDEO_FORMAT_H265;
    }
  } else {
    if ((offered & VIDEO_FORMAT_H264_HIGH8_444) && (codecs & SCM_H264_HIGH8_444)) {
      NegotiatedVideoFormat = VIDEO_FORMAT_H264_HIGH8_444;
    } else {
      NegotiatedVideoFormat = VIDEO_FORMAT_H264;
    }
    if (StreamConfig.width > 4096 || StreamConfig.height > 4096) {
      QbLog("WARNING: Host PC doesn't support HEVC. Streaming at resolutions above 4K using "
            "H.264 will likely fail!\n");
    }
  }
}

int readDescribePayload(PRTSP_MESSAGE response) {
  const char* payload = response->payload;
  negotiateVideoFormat(payload);

  ReferenceFrameInvalidationSupported =
      std::strstr(payload, "x-nv-video[0].refPicInvalidation") != nullptr;
  if (!ReferenceFrameInvalidationSupported) {
    QbLog("Reference frame invalidation is not supported by this host\n");
  }

  unsigned int value = 0;
  HostFeatureFlags = parseSdpAttributeToUInt(payload, "x-bl-general.featureFlags", &value) ? value : 0;
  EncryptionFeaturesSupported =
      parseSdpAttributeToUInt(payload, "x-bl-general.encryptionSupported", &value) ? value : 0;
  EncryptionFeaturesRequested =
      parseSdpAttributeToUInt(payload, "x-bl-general.encryptionRequested", &value) ? value : 0;
  EncryptionFeaturesEnabled = 0;
  HighQualitySurroundSupported = false;
  return parseOpusConfigurations(response);
}

// The address in the target URL and the target URL itself.
void buildTargetUrl(PSERVER_INFORMATION serverInfo) {
  int channelCount = CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(StreamConfig.audioConfiguration);
  if (StreamConfig.bitrate < 15000 ||
      (AudioCallbacks.capabilities & AUDIO_CAPABILITY_SLOW_OPUS_DECODER) ||
      (StreamConfig.remoteMode == STREAM_CFG_REMOTE && channelCount > 2)) {
    PltSafeStrcpy(urlAddr, sizeof(urlAddr), "0.0.0.0");
  } else {
    urlAddr[0] = '\0';
    const char* url = serverInfo->rtspSessionUrl;
    if (url != nullptr) {
      const char* host = std::strstr(url, "//");
      if (host != nullptr) {
        host += 2;
        const char* end = nullptr;
        if (*host == '[' && (end = std::strchr(host, ']')) != nullptr) {
          end += 1;
        } else if ((end = std::strrchr(host, ':')) == nullptr) {
          end = std::strchr(host, '/');
        }
        size_t length = end != nullptr ? static_cast<size_t>(end - host) : std::strlen(host);
        if (length < sizeof(urlAddr) && std::strlen(url) < sizeof(rtspTargetUrl)) {
          std::memcpy(urlAddr, host, length);
          urlAddr[length] = '\0';
          PltSafeStrcpy(rtspTargetUrl, sizeof(rtspTargetUrl), url);
          return;
        }
      }
    }
    addrToUrlSafeString(&RemoteAddr, urlAddr, sizeof(urlAddr));
  }
  std::snprintf(rtspTargetUrl, sizeof(rtspTargetUrl), "rtsp%s://%s:%u", useEnet ? "ru" : "",
                urlAddr, RtspPortNumber);
}

int handshake() {
  RTSP_MESSAGE response;
  int err;
  bool newHost = isNewHost();

  err = requestOptions(&response);
  if (err != 0) {
    QbLog("RTSP OPTIONS request failed: %d\n", err);
    return err;
  }
  freeMessage(&response);

  err = requestDescribe(&response);
  if (err != 0) {
    QbLog("RTSP DESCRIBE request failed: %d\n", err);
    return err;
  }
  if (response.payload == nullptr) {
    QbLog("RTSP DESCRIBE no content in response\n");
    freeMessage(&response);
    return -1;
  }
  err = readDescribePayload(&response);
  freeMessage(&response);
  if (err != 0) {
    return err;
  }

  err = requestSetup(&response, hostGeneration() > 4 ? "streamid=audio/0/0" : "streamid=audio");
  if (err != 0) {
    QbLog("RTSP SETUP streamid=audio request failed: %d\n", err);
    return err;
  }
  AudioPortNumber = transportPort(&response);
  if (AudioPortNumber != 0) {
    QbLog("Audio port: %u\n", AudioPortNumber);
  } else {
    AudioPortNumber = 48000;
    QbLog("Audio port: %u (RTSP parsing failed)\n", AudioPortNumber);
  }
  readPingPayload(&response, AudioPingPayload);
  err = notifyAudioPortNegotiationComplete();
  if (err != 0) {
    freeMessage(&response);
    return err;
  }
  {
    const char* session = getOptionContent(response.options, "Session");
    if (session == nullptr) {
      QbLog("RTSP SETUP streamid=audio is missing session attribute\n");
      freeMessage(&response);
      return -1;
    }
    // "ABDBCADAACDF;timeout = 90": only the first token goes back.
    size_t length = std::strcspn(session, ";");
    if (length == 0) {
      QbLog("RTSP SETUP streamid=audio has malformed session attribute\n");
      freeMessage(&response);
      return -1;
    }
    sessionIdString = strndup(session, length);
    if (sessionIdString == nullptr) {
      QbLog("Failed to duplicate session ID string\n");
      freeMessage(&response);
      return -1;
    }
  }
  freeMessage(&response);

  err = requestSetup(&response, hostGeneration() > 4 ? "streamid=video/0/0" : "streamid=video");
  if (err != 0) {
    QbLog("RTSP SETUP streamid=video request failed: %d\n", err);
    return err;
  }
  readPingPayload(&response, VideoPingPayload);
  VideoPortNumber = transportPort(&response);
  if (VideoPortNumber != 0) {
    QbLog("Video port: %u\n", VideoPortNumber);
  } else {
    VideoPortNumber = 47998;
    QbLog("Video port: %u (RTSP parsing failed)\n", VideoPortNumber);
  }
  freeMessage(&response);

  if (hostGeneration() > 4) {
    err = requestSetup(&response, controlStreamId);
    if (err != 0) {
      QbLog("RTSP SETUP streamid=control request failed: %d\n", err);
      return err;
    }
    const char* connectData = getOptionContent(response.options, "X-BL-Connect-Data");
    ControlConnectData =
        connectData != nullptr ? static_cast<uint32_t>(std::strtoul(connectData, nullptr, 0)) : 0;
    ControlPortNumber = transportPort(&response);
    if (ControlPortNumber != 0) {
      QbLog("Control port: %u\n", ControlPortNumber);
    } else {
      ControlPortNumber = 47999;
      QbLog("Control port: %u (RTSP parsing failed)\n", ControlPortNumber);
    }
    freeMessage(&response);
  }

  err = requestAnnounce(&response, newHost ? controlStreamId : "streamid=video");
  if (err != 0) {
    QbLog("RTSP ANNOUNCE request failed: %d\n", err);
    return err;
  }
  freeMessage(&response);

  struct play_t {
    const char* target;
    const char* transportFailure;
    const char* statusFailure;
  };
  static const play_t newPlay[] = {{"/", "RTSP PLAY request failed: %d\n", "RTSP PLAY failed: %d\n"}};
  static const play_t oldPlay[] = {
      {"streamid=video", "RTSP PLAY streamid=video request failed: %d\n",
       "RTSP PLAY streamid=video failed: %d\n"},
      {"streamid=audio", "RTSP PLAY streamid=audio request failed: %d\n",
       "RTSP PLAY streamid=audio failed: %d\n"}};
  const play_t* plays = newHost ? newPlay : oldPlay;
  int playCount = newHost ? 1 : 2;
  for (int i = 0; i < playCount; ++i) {
    err = requestPlay(&response, plays[i].target);
    if (err != 0) {
      QbLog(plays[i].transportFailure, err);
      return err;
    }
    int status = response.message.response.statusCode;
    freeMessage(&response);
    if (status != 200) {
      QbLog(plays[i].statusFailure, status);
      return status;
    }
  }
  return 0;
}

} // namespace

extern "C" {

bool parseSdpAttributeToUInt(const char* payload, const char* name, unsigned int* val) {
  const char* at = std::strstr(payload, name);
  if (at == nullptr) {
    return false;
  }
  at = std::strchr(at + std::strlen(name), ':');
  if (at == nullptr) {
    return false;
  }
  *val = static_cast<unsigned int>(std::strtoul(at + 1, nullptr, 0));
  return true;
}

bool parseSdpAttributeToInt(const char* payload, const char* name, int* val) {
  const char* at = std::strstr(payload, name);
  if (at == nullptr) {
    return false;
  }
  at = std::strchr(at + std::strlen(name), ':');
  if (at == nullptr) {
    return false;
  }
  *val = static_cast<int>(std::strtol(at + 1, nullptr, 0));
  return true;
}

int performRtspHandshake(PSERVER_INFORMATION serverInfo) {
  int generation = hostGeneration();
  useEnet = generation >= 5 && generation <= 7 && AppVersionQuad[2] < 404;
  currentSeqNumber = 1;
  sessionIdString = nullptr;
  controlStreamId = isNewHost() ? "streamid=control/13/0" : "streamid=control/1/0";
  serverCodecModeSupport = serverInfo->serverCodecModeSupport;
  switch (generation) {
  case 3:
    rtspClientVersion = 10;
    break;
  case 4:
    rtspClientVersion = 11;
    break;
  case 5:
    rtspClientVersion = 12;
    break;
  case 6:
    rtspClientVersion = 13;
    break;
  default:
    rtspClientVersion = 14;
    break;
  }
  bool encrypted = serverInfo->rtspSessionUrl != nullptr &&
                   std::strstr(serverInfo->rtspSessionUrl, "rtspenc://") != nullptr;

  buildTargetUrl(serverInfo);

  int err = rtspTransportOpen(useEnet, encrypted);
  if (err == 0) {
    err = handshake();
  }
  rtspTransportClose();
  std::free(sessionIdString);
  sessionIdString = nullptr;
  return err;
}

} // extern "C"
