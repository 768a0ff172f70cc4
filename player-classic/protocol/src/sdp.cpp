// The SDP body of ANNOUNCE: the stream configuration in the host's vocabulary, by generation
// and family, and the values it settles for the streams.

#include "sdp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection_state.h"
#include "control_stream.h"
#include "log.h"
#include "platform_sockets.h"

namespace {

constexpr size_t max_attribute_name = 128;
constexpr int max_header_line = 127;

struct attribute_t {
  std::string name;
  std::string value;
};

class attributes_t {
public:
  bool add(const char* name, const std::string& value) {
    if (std::strlen(name) >= max_attribute_name) {
      ok_ = false;
      return false;
    }
    list_.push_back({name, value});
    return true;
  }
  bool add(const char* name, int value) { return add(name, std::to_string(value)); }
  bool ok() const { return ok_; }
  const std::vector<attribute_t>& list() const { return list_; }

private:
  std::vector<attribute_t> list_;
  bool ok_ = true;
};

int adjustedBitrate() {
  int bitrate = static_cast<int>(StreamConfig.bitrate * 0.8);
  if (StreamConfig.remoteMode == STREAM_CFG_REMOTE && bitrate > 500) {
    bitrate -= 500;
  }
  return bitrate > 100000 ? 100000 : bitrate;
}

void addEncryptionAttributes(attributes_t& a) {
  a.add("x-fw-general.featureFlags", "3");
  EncryptionFeaturesEnabled = 0;
  if (EncryptionFeaturesSupported & SS_ENC_CONTROL_V2) {
    EncryptionFeaturesEnabled |= SS_ENC_CONTROL_V2;
  }
  if ((EncryptionFeaturesSupported & SS_ENC_VIDEO) && (StreamConfig.encryptionFlags & ENCFLG_VIDEO)) {
    EncryptionFeaturesEnabled |= SS_ENC_VIDEO;
  } else if ((EncryptionFeaturesRequested & SS_ENC_VIDEO) &&
             !(StreamConfig.encryptionFlags & ENCFLG_VIDEO)) {
    QbLog("Enabling video encryption by host request despite client opt-out. Performance may "
          "suffer!");
    EncryptionFeaturesEnabled |= SS_ENC_VIDEO;
  }
  if ((EncryptionFeaturesSupported & SS_ENC_AUDIO) && (StreamConfig.encryptionFlags & ENCFLG_AUDIO)) {
    EncryptionFeaturesEnabled |= SS_ENC_AUDIO;
  } else if ((EncryptionFeaturesRequested & SS_ENC_AUDIO) &&
             !(StreamConfig.encryptionFlags & ENCFLG_AUDIO)) {
    QbLog("Enabling audio encryption by host request despite client opt-out. Audio quality may "
          "suffer!");
    EncryptionFeaturesEnabled |= SS_ENC_AUDIO;
  }
  a.add("x-bl-general.encryptionEnabled", static_cast<int>(EncryptionFeaturesEnabled));
  a.add("x-bl-video[0].chromaSamplingType",
        (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_YUV444) ? "1" : "0");
}

void addGenerationAttributes(attributes_t& a) {
  int generation = hostGeneration();
  char urlAddr[64];
  addrToUrlSafeString(&RemoteAddr, urlAddr, sizeof(urlAddr));

  if (generation == 4) {
    char serverAddress[96];
    std::snprintf(serverAddress, sizeof(serverAddress), "rtsp://%s:%u", urlAddr, RtspPortNumber);
    a.add("x-nv-general.serverAddress", serverAddress);
  } else if (generation == 3) {
    a.add("x-nv-general.serverAddress", urlAddr);
    a.add("x-nv-general.featureFlags", "BwAA");
    a.add("x-nv-video[0].transferProtocol", "AQAA");
    a.add("x-nv-video[1].transferProtocol", "AQAA");
    a.add("x-nv-video[2].transferProtocol", "AQAA");
    a.add("x-nv-video[3].transferProtocol", "AQAA");
    a.add("x-nv-video[0].rateControlMode", "BAAA");
    a.add("x-nv-video[1].rateControlMode", "BQAA");
    a.add("x-nv-video[2].rateControlMode", "BQAA");
    a.add("x-nv-video[3].rateControlMode", "BQAA");
    a.add("x-nv-vqos[0].bw.flags", "14083");
    a.add("x-nv-vqos[0].videoQosMaxConsecutiveDrops", "0");
    a.add("x-nv-vqos[1].videoQosMaxConsecutiveDrops", "0");
    a.add("x-nv-vqos[2].videoQosMaxConsecutiveDrops", "0");
    a.add("x-nv-vqos[3].videoQosMaxConsecutiveDrops", "0");
  }
  if (generation >= 5) {
    if (isNewHost()) {
      if ((StreamConfig.encryptionFlags & ENCFLG_AUDIO) ||
          (EncryptionFeaturesEnabled & SS_ENC_AUDIO)) {
        a.add("x-nv-general.featureFlags", "167");
        AudioEncryptionEnabled = true;
      } else {
        a.add("x-nv-general.featureFlags", "135");
      }
      a.add("x-nv-general.useReliableUdp", "13");
      a.add("x-nv-vqos[0].fec.minRequiredFecPackets", "2");
      a.add("x-nv-vqos[0].bllFec.enable", "0");
    } else {
      a.add("x-nv-general.useReliableUdp", "1");
      a.add("x-nv-ri.useControlChannel", "1");
      a.add("x-nv-vqos[0].fec.repairPercent",
            StreamConfig.width >= 3840 && StreamConfig.height >= 2160 ? "5" : "20");
    }
    if (hostNewerThan(7, 1, 445) && (StreamConfig.width < 720 || StreamConfig.height < 540)) {
      a.add("x-nv-vqos[0].drc.enable", "1");
      a.add("x-nv-vqos[0].drc.tableType", "2");
    } else {
      a.add("x-nv-vqos[0].drc.enable", "0");
    }
    a.add("x-nv-general.enableRecoveryMode", "0");
  }
}

void addAudioAndCodecAttributes(attributes_t& a) {
  int generation = hostGeneration();
  if (generation < 4) {
    AudioPacketDuration = 5;
    HighQualitySurroundEnabled = false;
    return;
  }

  int slices = (VideoCallbacks.capabilities >> 24) & 0xFF;
  a.add("x-nv-video[0].videoEncoderSlicesPerFrame", slices < 1 ? 1 : slices);

  if (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_AV1) {
    a.add("x-nv-vqos[0].bitStreamFormat", "2");
  } else if (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_H265) {
    a.add("x-nv-clientSupportHevc", "1");
    a.add("x-nv-vqos[0].bitStreamFormat", "1");
    if (generation <= 7 && !hostNewerThan(7, 1, 407)) {
      QbLog("Disabling split encode for HEVC on older GFE version");
      a.add("x-nv-video[0].encoderFeatureSetting", "0");
    }
  } else {
    a.add("x-nv-clientSupportHevc", "0");
    a.add("x-nv-vqos[0].bitStreamFormat", "0");
  }

  if (generation >= 7) {
    a.add("x-nv-video[0].dynamicRangeMode",
          (NegotiatedVideoFormat & VIDEO_FORMAT_MASK_10BIT) ? "1" : "0");
    a.add("x-nv-video[0].maxNumReferenceFrames",
          isReferenceFrameInvalidationSupportedByDecoder() ? "0" : "1");
    a.add("x-nv-video[0].clientRefreshRateX100", StreamConfig.clientRefreshRateX100);
  }

  int channelCount = CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(StreamConfig.audioConfiguration);
  a.add("x-nv-audio.surround.numChannels", channelCount);
  a.add("x-nv-audio.surround.channelMask",
        CHANNEL_MASK_FROM_AUDIO_CONFIGURATION(StreamConfig.audioConfiguration));
  a.add("x-nv-audio.surround.enable", channelCount > 2 ? "1" : "0");

  if (generation < 7) {
    AudioPacketDuration = 5;
    HighQualitySurroundEnabled = false;
  } else {
    if (channelCount > 2 && StreamConfig.bitrate >= 15000 && HighQualitySurroundSupported &&
        !(AudioCallbacks.capabilities & AUDIO_CAPABILITY_SLOW_OPUS_DECODER)) {
      a.add("x-nv-audio.surround.AudioQuality", "1");
      HighQualitySurroundEnabled = true;
      AudioPacketDuration = 5;
    } else {
      a.add("x-nv-audio.surround.AudioQuality", "0");
      HighQualitySurroundEnabled = false;
      bool tenMs = (AudioCallbacks.capabilities & AUDIO_CAPABILITY_SLOW_OPUS_DECODER) ||
                   ((AudioCallbacks.capabilities & AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS) &&
                    StreamConfig.bitrate < 5000);
      AudioPacketDuration = tenMs ? 10 : 5;
    }
    a.add("x-nv-aqos.packetDuration", AudioPacketDuration);
  }

  if (generation >= 7) {
    a.add("x-nv-video[0].encoderCscMode", StreamConfig.colorSpace * 2 + StreamConfig.colorRange);
  }
}

attributes_t buildAttributes() {
  attributes_t a;
  AudioEncryptionEnabled = false;
  if (isExtensionHost()) {
    addEncryptionAttributes(a);
  } else {
    EncryptionFeaturesEnabled = 0;
  }

  a.add("x-nv-video[0].clientViewportWd", StreamConfig.width);
  a.add("x-nv-video[0].clientViewportHt", StreamConfig.height);
  a.add("x-nv-video[0].maxFPS", StreamConfig.fps);
  if (EncryptionFeaturesEnabled & SS_ENC_VIDEO) {
    // Room for the per-packet IV, frame number and tag.
    StreamConfig.packetSize -= 32;
  }
  a.add("x-nv-video[0].packetSize", StreamConfig.packetSize);
  a.add("x-nv-video[0].rateControlMode", "4");
  a.add("x-nv-video[0].timeoutLengthMs", "7000");
  a.add("x-nv-video[0].framesWithInvalidRefThreshold", "0");

  int bitrate = adjustedBitrate();
  bool remote = StreamConfig.remoteMode == STREAM_CFG_REMOTE;
  if (hostGeneration() < 5) {
    if (remote) {
      a.add("x-nv-video[0].averageBitrate", "4");
      a.add("x-nv-video[0].peakBitrate", "4");
    }
    a.add("x-nv-vqos[0].bw.minimumBitrate", bitrate);
    a.add("x-nv-vqos[0].bw.maximumBitrate", bitrate);
  } else {
    a.add("x-nv-video[0].initialBitrateKbps", bitrate);
    a.add("x-nv-video[0].initialPeakBitrateKbps", bitrate);
    a.add("x-nv-vqos[0].bw.minimumBitrateKbps", bitrate);
    a.add("x-nv-vqos[0].bw.maximumBitrateKbps", bitrate);
    if (isExtensionHost()) {
      a.add("x-fw-video.configuredBitrateKbps", StreamConfig.bitrate);
    }
  }

  a.add("x-nv-vqos[0].fec.enable", "1");
  a.add("x-nv-vqos[0].videoQualityScoreUpdateTime", "5000");
  a.add("x-nv-vqos[0].qosTrafficType", remote ? "0" : "5");
  a.add("x-nv-aqos.qosTrafficType", remote ? "0" : "4");

  addGenerationAttributes(a);
  addAudioAndCodecAttributes(a);
  return a;
}

} // namespace

extern "C" char* getSdpPayloadForStreamConfig(int rtspClientVersion, int* length) {
  attributes_t attributes = buildAttributes();
  if (!attributes.ok()) {
    return nullptr;
  }

  char urlAddr[64];
  addrToUrlSafeString(&RemoteAddr, urlAddr, sizeof(urlAddr));
  char header[256];
  int headerLength = std::snprintf(header, sizeof(header),
                                   "v=0\r\no=android 0 %d IN %s %s\r\ns=Tallowfen Streaming Client\r\n",
                                   rtspClientVersion, RemoteAddr.ss_family == AF_INET6 ? "IPv6" : "IPv4",
                                   urlAddr);
  // Three lines of at most 127 characters each.
  if (headerLength < 0 || headerLength > 3 * (max_header_line + 2)) {
    return nullptr;
  }
  char media[128];
  int mediaLength = std::snprintf(media, sizeof(media), "t=0 0\r\nm=video %d  \r\n",
                                  hostGeneration() < 4 ? 47996 : VideoPortNumber);
  if (mediaLength < 0 || mediaLength > max_header_line) {
    return nullptr;
  }

  std::string text(header, static_cast<size_t>(headerLength));
  for (const auto& attribute : attributes.list()) {
    text += "a=" + attribute.name + ":" + attribute.value + " \r\n";
  }
  text.append(media, static_cast<size_t>(mediaLength));

  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    return nullptr;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  *length = static_cast<int>(text.size());
  return out;
}
