#include "gs_session/sdp.h"

#include <algorithm>

namespace gs_session::sdp {

namespace {

using namespace config;

std::string num(std::int64_t value) {
  return std::to_string(value);
}

// Encryption the offer enables; only extended hosts take part.
std::uint32_t enabled_encryption(const SdpRequest& r) {
  std::uint32_t e = r.initial_enabled_encryption;
  if (!r.version.extended()) {
    return e;
  }
  const auto flags = r.stream.encryption_flags;
  const bool wants_video = (flags & 0x2) != 0;
  const bool wants_audio = (flags & 0x1) != 0;
  if (r.host_encryption_supported & encryption::control) {
    e |= encryption::control;
  }
  if (((r.host_encryption_supported & encryption::video) && wants_video) ||
      ((r.host_encryption_requested & encryption::video) && !wants_video)) {
    e |= encryption::video;
  }
  if (((r.host_encryption_supported & encryption::audio) && wants_audio) ||
      ((r.host_encryption_requested & encryption::audio) && !wants_audio)) {
    e |= encryption::audio;
  }
  return e;
}

bool invalidates_reference_frames(std::uint32_t caps, std::uint32_t format) {
  return ((caps & video_capability::reference_frame_invalidation_avc) &&
          (format & video_format::mask_h264)) ||
         ((caps & video_capability::reference_frame_invalidation_hevc) &&
          (format & video_format::mask_h265)) ||
         ((caps & video_capability::reference_frame_invalidation_av1) &&
          (format & video_format::mask_av1));
}

} // namespace

SdpOffer sdp_payload_for_stream_config(const SdpRequest& r) {
  SdpOffer offer;
  const auto& s = r.stream;
  const auto& v = r.version;
  const bool remote = s.streaming_remotely == 1;
  const auto format = r.negotiated_video_format;
  const auto channels = s.audio_channel_count();
  const std::string address = platform::addr_to_url_safe_string(r.remote_address);

  offer.enabled_encryption = enabled_encryption(r);
  offer.packet_size = s.packet_size - ((offer.enabled_encryption & encryption::video) ? 32 : 0);

  std::int64_t video_bitrate = static_cast<std::int64_t>(s.bitrate * 0.8);
  if (remote && video_bitrate > 500) {
    video_bitrate -= 500;
  }
  video_bitrate = std::min<std::int64_t>(video_bitrate, 100000);

  Attrs a;
  if (v.extended()) {
    a.add("x-fw-general.featureFlags", "3");
    a.add("x-bl-general.encryptionEnabled", num(offer.enabled_encryption));
    a.add("x-bl-video[0].chromaSamplingType", (format & video_format::mask_yuv444) ? "1" : "0");
  }
  a.add("x-nv-video[0].clientViewportWd", num(s.width));
  a.add("x-nv-video[0].clientViewportHt", num(s.height));
  a.add("x-nv-video[0].maxFPS", num(s.fps));
  a.add("x-nv-video[0].packetSize", num(offer.packet_size));
  a.add("x-nv-video[0].rateControlMode", "4");
  a.add("x-nv-video[0].timeoutLengthMs", "7000");
  a.add("x-nv-video[0].framesWithInvalidRefThreshold", "0");

  if (v.major() >= 5) {
    a.add("x-nv-video[0].initialBitrateKbps", num(video_bitrate));
    a.add("x-nv-video[0].initialPeakBitrateKbps", num(video_bitrate));
    a.add("x-nv-vqos[0].bw.minimumBitrateKbps", num(video_bitrate));
    a.add("x-nv-vqos[0].bw.maximumBitrateKbps", num(video_bitrate));
    if (v.extended()) {
      a.add("x-fw-video.configuredBitrateKbps", num(s.bitrate));
    }
  } else {
    if (remote) {
      a.add("x-nv-video[0].averageBitrate", "4");
      a.add("x-nv-video[0].peakBitrate", "4");
    }
    a.add("x-nv-vqos[0].bw.minimumBitrate", num(video_bitrate));
    a.add("x-nv-vqos[0].bw.maximumBitrate", num(video_bitrate));
  }

  a.add("x-nv-vqos[0].fec.enable", "1");
  a.add("x-nv-vqos[0].videoQualityScoreUpdateTime", "5000");
  a.add("x-nv-vqos[0].qosTrafficType", remote ? "0" : "5");
  a.add("x-nv-aqos.qosTrafficType", remote ? "0" : "4");

  bool ends_here = false;
  if (v.major() == 3) {
    a.add("x-nv-general.serverAddress", address);
    a.add("x-nv-general.featureFlags", "BwAA");
    for (int i = 0; i < 4; ++i) {
      a.add("x-nv-video[" + num(i) + "].transferProtocol", "AQAA");
    }
    a.add("x-nv-video[0].rateControlMode", "BAAA");
    for (int i = 1; i < 4; ++i) {
      a.add("x-nv-video[" + num(i) + "].rateControlMode", "BQAA");
    }
    a.add("x-nv-vqos[0].bw.flags", "14083");
    for (int i = 0; i < 4; ++i) {
      a.add("x-nv-vqos[" + num(i) + "].videoQosMaxConsecutiveDrops", "0");
    }
    ends_here = true;
  } else if (v.major() == 4) {
    std::string server = "rtsp://" + address + ":" + num(r.rtsp_port);
    if (server.size() > 91) {
      server.resize(91);
    }
    a.add("x-nv-general.serverAddress", server);
  } else if (v.major() >= 5) {
    if (v.at_least(7, 1, 431)) {
      offer.audio_encryption =
          (s.encryption_flags & 0x1) != 0 || (offer.enabled_encryption & encryption::audio) != 0;
      a.add("x-nv-general.featureFlags", offer.audio_encryption ? "167" : "135");
      a.add("x-nv-general.useReliableUdp", "13");
      a.add("x-nv-vqos[0].fec.minRequiredFecPackets", "2");
      a.add("x-nv-vqos[0].bllFec.enable", "0");
    } else {
      a.add("x-nv-general.useReliableUdp", "1");
      a.add("x-nv-ri.useControlChannel", "1");
      a.add("x-nv-vqos[0].fec.repairPercent", (s.width >= 3840 && s.height >= 2160) ? "5" : "20");
    }
    if (v.above(7, 1, 445) && (s.width < 720 || s.height < 540)) {
      a.add("x-nv-vqos[0].drc.enable", "1");
      a.add("x-nv-vqos[0].drc.tableType", "2");
    } else {
      a.add("x-nv-vqos[0].drc.enable", "0");
    }
    a.add("x-nv-general.enableRecoveryMode", "0");
  }

  if (!ends_here) {
    const auto slices = (r.video_capabilities >> 24) & 0xFF;
    a.add("x-nv-video[0].videoEncoderSlicesPerFrame", num(slices ? slices : 1));

    if (format & video_format::mask_av1) {
      a.add("x-nv-vqos[0].bitStreamFormat", "2");
    } else if (format & video_format::mask_h265) {
      a.add("x-nv-clientSupportHevc", "1");
      a.add("x-nv-vqos[0].bitStreamFormat", "1");
      if (!v.at_least(7, 1, 408)) {
        a.add("x-nv-video[0].encoderFeatureSetting", "0");
      }
    } else {
      a.add("x-nv-clientSupportHevc", "0");
      a.add("x-nv-vqos[0].bitStreamFormat", "0");
    }

    if (v.major() >= 7) {
      a.add("x-nv-video[0].dynamicRangeMode", (format & video_format::mask_10bit) ? "1" : "0");
      a.add("x-nv-video[0].maxNumReferenceFrames",
            invalidates_reference_frames(r.video_capabilities, format) ? "0" : "1");
      a.add("x-nv-video[0].clientRefreshRateX100", num(s.client_refresh_rate_x100));
    }

    a.add("x-nv-audio.surround.numChannels", num(channels));
    a.add("x-nv-audio.surround.channelMask", num(s.audio_channel_mask()));
    a.add("x-nv-audio.surround.enable", channels >= 3 ? "1" : "0");

    if (v.major() >= 7) {
      if (s.bitrate < 15000 || channels < 3 || !r.high_quality_opus_available ||
          (r.audio_capabilities & audio_capability::slow_opus_decoder)) {
        a.add("x-nv-audio.surround.AudioQuality", "0");
        const bool slow = (r.audio_capabilities & audio_capability::slow_opus_decoder) != 0;
        const bool arbitrary =
            (r.audio_capabilities & audio_capability::arbitrary_audio_duration) != 0;
        offer.audio_packet_duration = (slow || (arbitrary && s.bitrate < 5000)) ? 10 : 5;
      } else {
        a.add("x-nv-audio.surround.AudioQuality", "1");
        offer.audio_packet_duration = 5;
        offer.high_quality_audio = true;
      }
      a.add("x-nv-aqos.packetDuration", num(offer.audio_packet_duration));
      a.add("x-nv-video[0].encoderCscMode", num(s.color_range + 2 * s.color_space));
    }
  }

  std::string& t = offer.text;
  t += "v=0\r\n";
  t += "o=android 0 " + num(r.client_version) + " IN " +
       (r.remote_address.is_v4() ? "IPv4" : "IPv6") + " " + address + "\r\n";
  t += "s=Tallowfen Streaming Client\r\n";
  for (const auto& [name, value] : a.list()) {
    t += "a=" + name + ":" + value + " \r\n";
  }
  t += "t=0 0\r\n";
  t += "m=video " + num(v.major() < 4 ? 47996 : r.video_port) + "  \r\n";
  return offer;
}

} // namespace gs_session::sdp
