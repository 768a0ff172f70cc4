#include "gs_session/rtsp_reply.h"

#include <algorithm>

#include <utf8/utf8.h>

#include "gs_session/cstr.h"

namespace gs_session::rtsp {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

std::optional<PingPayload> ping_payload(const rtsp_parser::RtspMessage& reply) {
  const auto value = reply.option("X-BL-Ping-Payload");
  if (!value || value->size() != 16) {
    return std::nullopt;
  }
  PingPayload payload;
  std::copy(value->begin(), value->end(), payload.begin());
  return payload;
}

std::optional<std::uint16_t>
parse_server_port_from_transport(const rtsp_parser::RtspMessage& reply) {
  const auto value = reply.option("Transport");
  if (!value) {
    return std::nullopt;
  }
  constexpr std::string_view key = "server_port=";
  const auto at = value->find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto number = cstr::strtol(value->substr(at + key.size()), 10);
  if (number.end == 0 || number.value < 1 || number.value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(number.value);
}

std::uint32_t parse_base0_uint32(std::string_view text) {
  const auto scan = cstr::scan(text, 0);
  if (!scan.digits) {
    return 0;
  }
  if (scan.overflow || scan.value > 0xFFFFFFFFu) {
    return 0xFFFFFFFFu;
  }
  const auto value = static_cast<std::uint32_t>(scan.value);
  return scan.negative ? 0u - value : value;
}

std::optional<std::uint32_t> parse_sdp_attribute_to_uint(std::string_view sdp,
                                                         std::string_view name) {
  const auto at = sdp.find(name);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto colon = sdp.find(':', at + name.size());
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return parse_base0_uint32(sdp.substr(colon + 1));
}

CodeResult<OpusConfiguration> parse_opus_config_from_param_string(std::string_view text,
                                                                  std::int32_t channels) {
  using Result = CodeResult<OpusConfiguration>;
  if (channels > 8 || channels < 0 || text.empty()) {
    return Result::failure(-1);
  }
  OpusConfiguration config;
  config.channel_count = channels;
  if (!is_digit(text[0])) {
    return Result::failure(-1);
  }
  config.streams = text[0] - '0';
  if (text.size() < 2 || !is_digit(text[1])) {
    return Result::failure(-2);
  }
  config.coupled_streams = text[1] - '0';
  for (std::int32_t i = 0; i < channels; ++i) {
    const auto at = static_cast<std::size_t>(2 + i);
    if (at >= text.size() || !is_digit(text[at])) {
      return Result::failure(-3);
    }
    config.mapping[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(text[at] - '0');
  }
  return config;
}

CodeResult<OpusConfigurations> parse_opus_configurations(std::string_view sdp,
                                                         std::uint32_t audio_configuration) {
  using Result = CodeResult<OpusConfigurations>;
  const auto channels = static_cast<std::int32_t>((audio_configuration >> 8) & 0xFF);
  OpusConfigurations out;
  if (channels == 2) {
    out.normal.channel_count = 2;
    out.normal.streams = 1;
    out.normal.coupled_streams = 1;
    out.normal.mapping = {0, 1};
    return out;
  }
  const std::string key = "a=fmtp:97 surround-params=" + std::to_string(channels);
  const auto first = sdp.find(key);
  if (first == std::string_view::npos) {
    if (channels != 6) {
      return Result::failure(-4);
    }
    out.normal.channel_count = 6;
    out.normal.streams = 4;
    out.normal.coupled_streams = 2;
    out.normal.mapping = {0, 4, 1, 5, 2, 3};
    return out;
  }
  auto normal = parse_opus_config_from_param_string(sdp.substr(first + key.size()), channels);
  if (!normal) {
    return Result::failure(normal.code());
  }
  out.normal = normal.value();
  if (channels == 6 || channels == 8) {
    // The host lists the low-frequency channel last; the decoder wants it fourth.
    auto& m = out.normal.mapping;
    const auto n = static_cast<std::size_t>(channels);
    const auto moved = m[n - 1];
    for (std::size_t i = n - 1; i > 3; --i) {
      m[i] = m[i - 1];
    }
    m[3] = moved;
  }
  const auto second = sdp.find(key, first + 1);
  if (second != std::string_view::npos) {
    auto high = parse_opus_config_from_param_string(sdp.substr(second + key.size()), channels);
    if (!high) {
      return Result::failure(high.code());
    }
    out.high_quality = high.value();
    out.high_quality_available = true;
  }
  return out;
}

std::uint32_t negotiate_video_format(std::string_view sdp, std::uint32_t formats,
                                     std::uint32_t codec_modes) {
  auto mode = [&](int bit) { return (codec_modes & (1u << bit)) != 0; };
  if ((formats & 0xF000) != 0 && sdp.find("AV1/90000") != std::string_view::npos) {
    if (mode(22) && (formats & 0x8000)) {
      return 0x8000;
    }
    if (mode(17) && (formats & 0x2000)) {
      return 0x2000;
    }
    if ((formats & 0x4000) && mode(21)) {
      return 0x4000;
    }
    return 0x1000;
  }
  if ((formats & 0x0F00) != 0 &&
      sdp.find("sprop-parameter-sets=AAAAAU") != std::string_view::npos) {
    if (mode(20) && (formats & 0x800)) {
      return 0x800;
    }
    if ((codec_modes & 0x200) && (formats & 0x200)) {
      return 0x200;
    }
    if ((formats & 0x400) && mode(19)) {
      return 0x400;
    }
    return 0x100;
  }
  if ((formats & 0x4) && mode(18)) {
    return 0x4;
  }
  return 0x1;
}

std::optional<std::string> parse_url_addr_from_rtsp_url_string(std::string_view url,
                                                               std::size_t limit) {
  url = url.substr(0, url.find('\0'));
  const auto slashes = url.find("//");
  if (slashes == std::string_view::npos) {
    return std::nullopt;
  }
  const auto start = slashes + 2;
  const auto bracket = url.find(']', start);
  const auto colon = url.rfind(':');
  std::size_t end;
  if (bracket != std::string_view::npos) {
    end = bracket + 1;
  } else if (colon != std::string_view::npos && colon >= start) {
    end = colon;
  } else {
    end = std::min(url.find('/', start), url.size());
  }
  const auto address = url.substr(start, end - start);
  if (address.size() >= limit) {
    return std::nullopt;
  }
  return std::string{address};
}

std::string_view sdp_text(const rtsp_parser::RtspMessage& reply) {
  if (!reply.payload) {
    return {};
  }
  const std::string_view text{reinterpret_cast<const char*>(reply.payload->data()),
                              reply.payload->size()};
  return text.substr(0, text.find('\0'));
}

std::optional<std::string> session_id_from_header(std::optional<std::string_view> value) {
  if (!value) {
    return std::nullopt;
  }
  std::string_view rest = *value;
  while (true) {
    const auto semicolon = rest.find(';');
    const auto piece = rest.substr(0, semicolon);
    if (!piece.empty()) {
      return utf8::replace_invalid(piece, utf8::replace_e::byte);
    }
    if (semicolon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(semicolon + 1);
  }
}

} // namespace gs_session::rtsp
