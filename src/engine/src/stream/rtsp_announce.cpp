// ANNOUNCE: the player's SDP attributes become one checked stream configuration, and a
// stream session is made from it and the pending launch session.

#include "stream/rtsp_announce.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include <boost/asio/ip/address.hpp>

#include "app_lease/app_lease.h"
#include "config/config.h"
#include "core/logging.h"
#include "net/network.h"
#include "stream/rtsp_server.h"
#include "stream/stream.h"
#include "video/video_status.h"

namespace rtsp_stream {

namespace {

constexpr int packetsize_min = 200;
constexpr int packetsize_max = 65459;
// Bounds that keep a player's request away from divisions by zero and from values no
// encoder or audio layout can take.
constexpr int dimension_max = 16384;
constexpr int framerate_max = 1000;
constexpr int channels_max = 8;
constexpr int packet_durations[] = {5, 10, 20, 40, 60};

// A decimal integer with an optional leading "-"; empty reads as 0. Anything else (or a value
// beyond 64 bits) gives nothing.
std::optional<std::int64_t> parse_int(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  std::int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr != last) {
    return std::nullopt;
  }
  return value;
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Reads the attributes in the documented order; a missing required one or an unreadable
// number ends the reading.
class reader_t {
public:
  explicit reader_t(std::map<std::string_view, std::string_view>& attrs) : attrs_{attrs} {}

  std::optional<std::int64_t> get(std::string_view name) {
    if (failed_) {
      return std::nullopt;
    }
    auto it = attrs_.find(name);
    if (it == attrs_.end()) {
      failed_ = true;
      return std::nullopt;
    }
    auto value = parse_int(it->second);
    if (!value) {
      TF_LOG(warning) << "Rejecting client attribute " << name << ": not a number [" << it->second
                      << "]";
      failed_ = true;
    }
    return value;
  }

  // Into 32 bits; values outside the 32-bit range are refused rather than wrapped.
  void read32(std::string_view name, int& out) {
    auto v = get(name);
    if (!v) {
      return;
    }
    if (*v < INT32_MIN || *v > INT32_MAX) {
      TF_LOG(warning) << "Rejecting client attribute " << name << ": out of range [" << *v << "]";
      failed_ = true;
      return;
    }
    out = static_cast<int>(*v);
  }

  bool failed() const { return failed_; }

private:
  std::map<std::string_view, std::string_view>& attrs_;
  bool failed_ = false;
};

// Values that nothing downstream can take. Logged; the caller answers 400.
bool values_usable(const stream::config_t& config) {
  const auto& v = config.video;
  if (v.width < 1 || v.width > dimension_max || v.height < 1 || v.height > dimension_max) {
    TF_LOG(warning) << "Rejecting client video size " << v.width << "x" << v.height
                    << " (accepted 1-" << dimension_max << ")";
    return false;
  }
  if (v.framerate < 1 || v.framerate > framerate_max) {
    TF_LOG(warning) << "Rejecting client frame rate " << v.framerate << " (accepted 1-"
                    << framerate_max << ")";
    return false;
  }
  if (v.slices_per_frame < 0 || v.num_ref_frames < 0) {
    TF_LOG(warning) << "Rejecting client slices " << v.slices_per_frame << " / reference frames "
                    << v.num_ref_frames;
    return false;
  }
  const auto& a = config.audio;
  if (a.channels < 1 || a.channels > channels_max) {
    TF_LOG(warning) << "Rejecting client audio channel count " << a.channels << " (accepted 1-"
                    << channels_max << ")";
    return false;
  }
  if (std::find(std::begin(packet_durations), std::end(packet_durations), a.packet_duration) ==
      std::end(packet_durations)) {
    TF_LOG(warning) << "Rejecting client audio packet duration " << a.packet_duration << " ms";
    return false;
  }
  if (auto why = audio::check_config(a)) {
    TF_LOG(warning) << "Rejecting client audio parameters: " << *why;
    return false;
  }
  return true;
}

void apply_surround_params(audio::config_t& audio, const std::string& s) {
  audio.flags[audio::config_t::CUSTOM_SURROUND_PARAMS] = false;
  if (s.size() < 4) {
    return;
  }
  const int channels = s[0] - '0';
  if ((s[0] != '6' && s[0] != '8') || channels != audio.channels) {
    return;
  }
  const int streams = s[1] - '0';
  const int coupled = s[2] - '0';
  if (streams < 0 || streams > 9 || coupled < 0 || coupled > 9 || streams + coupled != channels ||
      s.size() != static_cast<std::size_t>(channels) + 3) {
    return;
  }
  audio.custom_params.channel_count = channels;
  audio.custom_params.streams = streams;
  audio.custom_params.coupled_streams = coupled;
  bool valid = true;
  for (int i = 0; i < channels; ++i) {
    const int digit = s[3 + i] - '0';
    if (digit < 0 || digit >= channels) {
      valid = false;
    }
    audio.custom_params.mapping[i] = static_cast<std::uint8_t>(digit);
  }
  audio.flags[audio::config_t::CUSTOM_SURROUND_PARAMS] = valid;
}

} // namespace

std::map<std::string_view, std::string_view> parse_announce_attributes(std::string_view body) {
  std::map<std::string_view, std::string_view> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t end = body.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      break; // an unterminated last line is not taken
    }
    std::string_view line = body.substr(pos, end - pos);
    pos = body.find_first_not_of("\r\n", end);
    if (pos == std::string_view::npos) {
      pos = body.size();
    }
    if (line.size() < 2 || !line.starts_with("a=")) {
      continue;
    }
    line.remove_prefix(2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    if (value.ends_with(' ')) {
      value.remove_suffix(1);
    }
    out.emplace(line.substr(0, colon), value);
  }
  return out;
}

bool sanitize_client_video_config(stream::config_t& config) {
  if (config.packetsize < packetsize_min || config.packetsize > packetsize_max) {
    TF_LOG(warning) << "Rejecting client video packet size " << config.packetsize << " (accepted "
                    << packetsize_min << "-" << packetsize_max << ")";
    return false;
  }
  if (const int fec = std::clamp(config.min_required_fec_packets, 0, 4);
      fec != config.min_required_fec_packets) {
    TF_LOG(warning) << "Client minimum FEC packets " << config.min_required_fec_packets
                    << " clamped to " << fec;
    config.min_required_fec_packets = fec;
  }
  if (const int bitrate = std::clamp(config.video.bitrate, 500, 1000000);
      bitrate != config.video.bitrate) {
    TF_LOG(info) << "Client video bitrate " << config.video.bitrate << " kbps clamped to "
                 << bitrate << " kbps";
    config.video.bitrate = bitrate;
  }
  return values_usable(config);
}

std::int64_t adjust_configured_bitrate_kbps(std::int64_t configured_kbps, int fec_percentage,
                                            bool high_quality_audio, int audio_channels) {
  std::int64_t b = std::clamp<std::int64_t>(configured_kbps, 0, INT32_MAX);
  if (fec_percentage <= 80) {
    b = b * (100 - fec_percentage) / 100;
  }
  const std::int64_t a =
      std::clamp(audio_channels, 0, 8) * static_cast<std::int64_t>(high_quality_audio ? 256 : 96);
  std::int64_t v = b - std::min(b / 5, a);
  v -= std::min<std::int64_t>(v / 10, 500);
  return v;
}

std::int64_t client_video_bitrate_kbps(std::int64_t configured_kbps, bool exact, int fec_percentage,
                                       bool high_quality_audio, int audio_channels) {
  if (exact) {
    return std::clamp<std::int64_t>(configured_kbps, 0, INT32_MAX);
  }
  return adjust_configured_bitrate_kbps(configured_kbps, fec_percentage, high_quality_audio,
                                        audio_channels);
}

announce_result_t read_announce(std::string_view body, const std::vector<std::string>& hosts,
                                const launch_session_t& launch) {
  using flag = audio::config_t;
  announce_result_t result;
  auto& config = result.config;

  auto attrs = parse_announce_attributes(body);
  const std::pair<std::string_view, std::string_view> defaults[] = {
      {"x-nv-aqos.packetDuration", "5"},
      {"x-nv-general.useReliableUdp", "1"},
      {"x-nv-vqos[0].fec.minRequiredFecPackets", "0"},
      {"x-fw-general.featureFlags", "0"},
      {"x-nv-aqos.qosTrafficType", "4"},
      {"x-nv-vqos[0].qosTrafficType", "5"},
      {"x-bl-general.encryptionEnabled", "0"},
      {"x-nv-general.featureFlags", "135"},
      {"x-nv-video[0].clientRefreshRateX100", "0"},
      {"x-nv-video[0].encoderCscMode", "0"},
      {"x-nv-vqos[0].bitStreamFormat", "0"},
      {"x-nv-video[0].dynamicRangeMode", "0"},
      {"x-bl-video[0].chromaSamplingType", "0"},
      {"x-bl-video[0].intraRefresh", "0"},
      {"x-fw-video.configuredBitrateKbps", "0"},
  };
  for (const auto& [name, value] : defaults) {
    attrs.emplace(name, value);
  }

  config.audio.flags[flag::HOST_AUDIO] = launch.host_audio;

  reader_t r{attrs};
  r.read32("x-nv-audio.surround.numChannels", config.audio.channels);
  r.read32("x-nv-audio.surround.channelMask", config.audio.channel_mask);
  r.read32("x-nv-aqos.packetDuration", config.audio.packet_duration);
  if (auto q = r.get("x-nv-audio.surround.AudioQuality")) {
    config.audio.flags[flag::HIGH_QUALITY] = *q != 0;
  }
  r.read32("x-nv-general.useReliableUdp", config.control_protocol_type);
  r.read32("x-nv-video[0].packetSize", config.packetsize);
  r.read32("x-nv-vqos[0].fec.minRequiredFecPackets", config.min_required_fec_packets);
  r.read32("x-fw-general.featureFlags", config.fw_feature_flags);
  r.read32("x-nv-aqos.qosTrafficType", config.audio_qos_type);
  r.read32("x-nv-vqos[0].qosTrafficType", config.video_qos_type);
  int encryption = 0;
  r.read32("x-bl-general.encryptionEnabled", encryption);
  config.encryption_flags_enabled = static_cast<std::uint32_t>(encryption);
  if (auto ff = r.get("x-nv-general.featureFlags")) {
    const auto low8 = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*ff) & 0xff);
    if (low8 & 0x20) {
      config.encryption_flags_enabled |= stream::encryption_audio;
    }
  }
  if (r.failed()) {
    result.status = 400;
    return result;
  }

  // The host may cap the packet size below what the client offers.
  const int limit = config::stream.packetsize;
  if (limit != 0 && limit < config.packetsize) {
    if (limit >= 200 && limit <= 65535) {
      if (limit < 500) {
        TF_LOG(info) << "packetsize is small < " << 500
                     << " bytes, reduce bitrate if the stream breaks";
      } else if (limit > 1456) {
        TF_LOG(info) << "packetsize is large > " << 1456 << " bytes, jumbo frames may be used";
      }
      TF_LOG(info) << "packetsize limit: " << config.packetsize << " -> " << limit << " bytes";
      config.packetsize = limit;
    } else {
      TF_LOG(warning) << "packetsize range: [" << 200 << "-" << 65535
                      << "] invalid value: " << limit;
    }
  }

  auto& v = config.video;
  r.read32("x-nv-video[0].clientViewportHt", v.height);
  r.read32("x-nv-video[0].clientViewportWd", v.width);
  r.read32("x-nv-video[0].maxFPS", v.framerate);
  r.read32("x-nv-video[0].clientRefreshRateX100", v.framerate_x100);
  if (auto max_bitrate = r.get("x-nv-vqos[0].bw.maximumBitrateKbps")) {
    v.bitrate = clamp32(*max_bitrate);
  }
  r.read32("x-nv-video[0].videoEncoderSlicesPerFrame", v.slices_per_frame);
  r.read32("x-nv-video[0].maxNumReferenceFrames", v.num_ref_frames);
  r.read32("x-nv-video[0].encoderCscMode", v.encoder_csc_mode);
  r.read32("x-nv-vqos[0].bitStreamFormat", v.video_format);
  r.read32("x-nv-video[0].dynamicRangeMode", v.dynamic_range);
  r.read32("x-bl-video[0].chromaSamplingType", v.chroma_sampling_type);
  r.read32("x-bl-video[0].intraRefresh", v.intra_refresh);
  const auto configured = r.get("x-fw-video.configuredBitrateKbps");
  if (r.failed()) {
    result.status = 400;
    return result;
  }
  v.reserved_flag = 1;
  v.keyframe_interval = 0;
  v.recording = false;

  // A refresh rate that does not match the frame rate is not used. A frame rate of 0 is
  // refused below; it must not divide here first.
  if (v.framerate_x100 > 0) {
    const double ratio = v.framerate > 0 ? v.framerate_x100 / 100.0 / v.framerate : 0.0;
    if (ratio < 0.99 || ratio > 1.01) {
      v.framerate_x100 = 0;
    }
  }

  if (config.audio.channels == 2) {
    for (const auto& host : hosts) {
      TF_LOG(debug) << "Found Host: " << host;
      config.audio.flags[flag::HIGH_QUALITY] = host.find("0.0.0.0") == std::string::npos;
    }
  } else {
    apply_surround_params(config.audio, launch.surround_params);
  }

  if (launch.continuous_audio) {
    TF_LOG(info) << "Client requested continuous audio";
    config.audio.flags[flag::CONTINUOUS_AUDIO] = true;
  }

  if (*configured != 0) {
    TF_LOG(debug) << "Client configured bitrate is " << *configured << " Kbps";
    const auto kbps = client_video_bitrate_kbps(
        *configured, (launch.agreed_caps & 0x40) != 0, config::stream.fec_percentage,
        config.audio.flags[flag::HIGH_QUALITY], config.audio.channels);
    v.bitrate = clamp32(kbps);
    TF_LOG(info) << "Client asked for " << v.width << "x" << v.height << " at " << *configured
                 << " kbps; video bitrate " << kbps << " kbps";
  }

  if (!sanitize_client_video_config(config)) {
    result.status = 400;
    return result;
  }

  if (v.video_format == 1 && video::active_hevc_mode == 1) {
    TF_LOG(warning) << "HEVC is disabled, yet the client requested HEVC";
    result.status = 400;
    return result;
  }
  if (v.video_format == 2 && video::active_av1_mode == 1) {
    TF_LOG(warning) << "AV1 is disabled, yet the client requested AV1";
    result.status = 400;
    return result;
  }
  if (v.video_format < 0 || v.video_format > 2) {
    TF_LOG(warning) << "Rejecting client video format " << v.video_format;
    result.status = 400;
    return result;
  }
  return result;
}

void cmd_announce(rtsp_server_t* server, tcp::socket& sock, launch_session_t& launch, msg_t&& req) {
  const int seqn = req->sequenceNumber;
  const std::string cseq = std::to_string(seqn);
  OPTION_ITEM cseq_item{0, const_cast<char*>("CSeq"), const_cast<char*>(cseq.c_str()), nullptr};
  auto reply = [&](int code, const char* text) {
    respond(sock, launch, &cseq_item, code, text, seqn, {});
  };

  std::vector<std::string> hosts;
  for (POPTION_ITEM o = req->options; o; o = o->next) {
    if (o->option && o->content && std::string_view(o->option) == "Host") {
      hosts.emplace_back(o->content);
    }
  }
  const std::string_view body{req->payload ? req->payload : "",
                              req->payload ? static_cast<std::size_t>(req->payloadLength) : 0};

  auto result = read_announce(body, hosts, launch);
  if (result.status != 200) {
    reply(400, "BAD REQUEST");
    return;
  }
  auto& config = result.config;

  const auto peer = peer_address(sock);
  if (!peer) {
    return;
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(*peer, ec);
  if (!ec && net::encryption_mode_for_address(address) == 2 &&
      (config.encryption_flags_enabled & (stream::encryption_video | stream::encryption_audio)) !=
          (stream::encryption_video | stream::encryption_audio)) {
    TF_LOG(error) << "Rejecting client that cannot comply with mandatory encryption requirement";
    reply(403, "Forbidden");
    return;
  }

  if (!app_lease::present()) {
    TF_LOG(warning) << "Refusing stream: " << lease_missing;
    reply(503, "Service Unavailable");
    return;
  }

  auto session = stream::session::alloc(config, launch);
  server->insert(session);
  if (stream::session::start(*session, *peer)) {
    TF_LOG(error) << "Failed to start a streaming session";
    server->remove(session);
    reply(500, "Internal Server Error");
    return;
  }
  reply(200, "OK");
}

} // namespace rtsp_stream
